/*
 * Opens the input and takes an output through its stages: open, write, an optional prepare, then
 * commit or abandon. The state lives in the caller's Output, and the RunFiles handed to
 * open_output is what lets a name that is already the run's input or another of its outputs be
 * refused. Failures become a line on standard error and a false or null result, so a caller need
 * not word them. A sound has one more step: its SoundFile is closed before its Output is
 * committed.
 */
#include "evtdump/outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/output_notes.h"
#include "cli/shown_name.h"
#include "evtdump/arguments.h"
#include "evtdump/sound_file.h"
#include "platform/stoppable_write.h"

namespace evtdump {

// A pipe that this program writes itself (/dev/stdout into a pipe) would
// be read for ever: its writer never goes.
std::unique_ptr<logtoevt::FileHandle> open_input(const std::string& name) {
  logtoevt::FileSystem& fs = logtoevt::posix_file_system();
  const bool standard = name == kStandardStream;
  logtoevt::OpenResult opened = standard ? fs.open_descriptor(0) : fs.open(name, logtoevt::Access::kReadOnly, false);
  // Assigning over the result drops the handle, and EDEADLK then takes the same message path as a
  // failed open.
  if (opened.file && logtoevt::RunFiles::is_own_pipe(fs, opened.file->identity())) opened = {nullptr, EDEADLK};
  if (!opened.file)
    std::fprintf(stderr, "evtdump: %s: %s\n", logtoevt::shown_file_name(name, false).c_str(),
                 std::strerror(opened.error));
  // The move is needed: a member of a local is not moved implicitly on return, and a unique_ptr
  // cannot be copied.
  return std::move(opened.file);
}

bool open_output(logtoevt::Output& out, const std::string& name, logtoevt::RunFiles& run, bool force, OutputKind kind) {
  using logtoevt::OutputRefusal;
  // The refusal text doubles as the flag: kText is empty and so not binary, kSound and kMidi are.
  const bool binary = !kind.refused_terminal.empty();
  const logtoevt::OutputProblem p = out.open(logtoevt::posix_file_system(), name, run, {force, binary});
  // Printed before the result is looked at, so these lines appear for a refused output too.
  std::fputs(logtoevt::stale_temporary_lines("evtdump", out).c_str(), stderr);
  if (!p) return true;
  const std::string shown = logtoevt::shown_file_name(name, true);
  switch (p.refusal) {
    case OutputRefusal::kIsInput:
      std::fprintf(stderr, "evtdump: %s: is the input; it is not replaced by the output\n", shown.c_str());
      break;
    case OutputRefusal::kIsOutput:
      std::fprintf(stderr, "evtdump: %s: is also the output %s\n", shown.c_str(),
                   logtoevt::shown_file_name(p.other, true).c_str());
      break;
    case OutputRefusal::kExists:
      std::fprintf(stderr, "evtdump: %s: %s (use -f or --force to replace it)\n", shown.c_str(), std::strerror(EEXIST));
      break;
    case OutputRefusal::kTerminal:
      // A string_view need not end in a null byte, so its length goes along as the precision.
      std::fprintf(stderr, "evtdump: %s is a terminal: %.*s\n", shown.c_str(),
                   static_cast<int>(kind.refused_terminal.size()), kind.refused_terminal.data());
      break;
    default:
      // An error of 0 would be worded as a success, so EIO stands in for it.
      std::fprintf(stderr, "evtdump: %s: %s\n", shown.c_str(), std::strerror(p.error != 0 ? p.error : EIO));
      break;
  }
  return false;
}

bool write_all(logtoevt::Output& out, const std::string& name, std::span<const std::uint8_t> bytes,
               const std::atomic<bool>* stop) {
  const int e = logtoevt::write_whole(out.file(), bytes, stop);
  if (e == 0) return true;
  if (e != logtoevt::kWriteStopped)
    std::fprintf(stderr, "evtdump: %s: %s\n", logtoevt::shown_file_name(name, true).c_str(), std::strerror(e));
  return false;
}

bool finish_output(logtoevt::Output& out, const std::string& name, bool complete, bool verbose, bool stopped) {
  // Nothing is printed on this path; the caller passes false after a failure that has had its own
  // message.
  if (!complete) {
    out.abandon();
    return false;
  }
  const logtoevt::OutputProblem p = stopped ? out.commit_unfinished() : out.commit();
  if (!p) {
    if (stopped && out.replaces()) return true;  // the old file stays: nothing was put in place
    std::string notes = logtoevt::copied_in_place_line("evtdump", name, out);
    if (verbose) notes += logtoevt::placement_line("evtdump", name, out);
    std::fputs(notes.c_str(), stderr);
    return true;
  }
  std::fprintf(stderr, "evtdump: %s: %s\n", logtoevt::shown_file_name(name, true).c_str(),
               std::strerror(p.error != 0 ? p.error : EIO));
  return false;
}

bool prepare_output(logtoevt::Output& out, const std::string& name) {
  const logtoevt::OutputProblem p = out.prepare();
  if (!p) return true;
  std::fprintf(stderr, "evtdump: %s: %s\n", logtoevt::shown_file_name(name, true).c_str(),
               std::strerror(p.error != 0 ? p.error : EIO));
  return false;
}

SoundEnd close_sound(SoundFile& sound) {
  const bool written = sound.close();
  // full() is asked only after close() reports failure, which is how a full file is told from one
  // that could not be written.
  return written ? SoundEnd::kWhole : sound.full() ? SoundEnd::kFull : SoundEnd::kFailed;
}

SoundEnd finish_sound(logtoevt::Output& out, const std::string& name, SoundFile& sound, bool complete, bool verbose,
                      bool stopped) {
  // Closing comes first because it completes the file that is then committed. kFull still commits:
  // with a limit of 10000 samples and 12288 written, 10000 stay under the name and kFull is
  // returned. With `complete` false the result is kFailed, whatever the sound's own end.
  const SoundEnd end = close_sound(sound);
  if (!finish_output(out, name, complete && end != SoundEnd::kFailed, verbose, stopped)) return SoundEnd::kFailed;
  return end;
}

bool finish_stdout() {
  // The flush brings out errors in what was still buffered; ferror remembers a write that failed
  // earlier, which a later successful flush would hide.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "evtdump: standard output: %s\n", std::strerror(errno));
  return false;
}

}  // namespace evtdump
