// logtoevt INPUT OUTPUT and its options: conversion without a dialogue.
#pragma once

namespace logtoevt {

// Runs the command-line form; returns the exit status.
int run_command_line(int argc, char** argv);

}  // namespace logtoevt
