// What the start of a file says about its format: a file that is plainly
// of another kind (a sound, a compressed file, an archive, text, a file
// that starts with a four-letter signature) is no register log and is not
// converted on the command line; and a file that starts as a register log
// does is never replaced by an event stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace logtoevt {

// The bytes of a file's start that the checks look at.
inline constexpr std::size_t kFormatStartBytes = 512;

// What the start looks like when it is plainly not a register log, naming
// its signature ("a RIFF file of WAVE sound (signature \"RIFF\")"); none
// when it may be one. A register log starts with a kind byte of 0 to 3;
// none of these formats does.
std::optional<std::string> other_format(std::span<const std::uint8_t> start);

// True when the start reads as a register log's records: a frame tick, a
// write or a PSG byte first, a few records at least, and few bytes of kinds
// that no record uses.
// An event stream starts with a delay event (32 to 63), and its bytes read
// as records are mostly of unused kinds.
bool starts_as_register_log(std::span<const std::uint8_t> start);

}  // namespace logtoevt
