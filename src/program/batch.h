// logtoevt [options] -o DIR FILE...: many logs, one output folder, several
// conversions at once in one process. Each file goes through the command
// line's conversion of one file, so every rule of that holds for each (the
// old output kept unless its conversion completes, its failure line), and
// one file's failure does not stop the others.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "program/convert_file.h"
#include "program/reports.h"

namespace logtoevt {

struct BatchRequest {
  std::vector<std::string> inputs;
  std::string folder;
  unsigned jobs = 0;          // conversions at once; 0: the usable processors
  ConversionRequest options;  // input and output are set for each file
  RunFiles others;            // the run's other outputs (the report's file)
};

// Why the names cannot make a batch: "-" among the inputs, an input without
// a file name, two inputs that would write one output; "" when they can.
std::string refuse_batch_names(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

// Why the batch cannot start, checked before anything is written: the
// names, an input that is also an output, the folder; "" when it can.
std::string refuse_batch(FileSystem& fs, const BatchRequest& request);

// Conversions at once: `jobs` (0: the usable processors), no more than
// there are files, and no more than the threads whose temporary files a
// signal removes.
std::size_t conversions_at_once(unsigned jobs, std::size_t files);

// Runs a batch that refuse_batch let through; returns the exit status (0
// all converted, 1 any failed, kExitInterrupted).
int run_batch(FileSystem& fs, const BatchRequest& request, FileReporter& reporter, const std::atomic<bool>* stop);

}  // namespace logtoevt
