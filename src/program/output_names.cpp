#include "program/output_names.h"

#include "platform/file_system.h"

namespace logtoevt {

namespace {

// NAME.evt for a file NAME.EXT or NAME: only the last extension goes, and
// a leading dot is part of the name.
std::string stream_name(std::string name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name + ".evt";
}

}  // namespace

std::string base_name(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string batch_output_name(const std::string& folder, const std::string& input) {
  const bool slash = !folder.empty() && folder.back() == '/';
  return folder + (slash ? "" : "/") + stream_name(base_name(input));
}

std::string output_name_beside(const std::string& input) {
  if (input == kStandardStream) return input;
  return input.substr(0, input.size() - base_name(input).size()) + stream_name(base_name(input));
}

}  // namespace logtoevt
