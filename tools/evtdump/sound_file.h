// A sound file that the audio preview is written into, through libsndfile:
// WAV or FLAC of 16-bit samples, or Ogg Vorbis, by the name's extension;
// "-" writes WAV to standard output, also into a pipe.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "preview/audio_renderer.h"

namespace evtdump {

// The libsndfile format of a file name's extension, if it is one we write.
std::optional<int> sound_format(const std::string& name);

class SoundFile final : public logtoevt::SampleSink {
 public:
  // Opens (creates or empties) the file; failed() tells whether it worked.
  SoundFile(const std::string& name, int sample_rate);
  ~SoundFile() override;
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  void write(std::span<const float> samples) override;
  // Completes the file; false, with the reason printed, when any write failed.
  bool close();
  // Opening failed; the reason is printed.
  bool failed() const { return file_ == nullptr; }

  // Bytes that a pipe has been given, and the header sizes filled in as
  // unknown, for libsndfile's virtual I/O.
  struct Pipe {
    std::int64_t sent = 0;
    std::int64_t position = 0;
    int error = 0;
  };

 private:
  // Prints the file's name and the reason of a failure, once.
  void report(const char* reason);

  std::string name_;
  SNDFILE* file_ = nullptr;
  Pipe pipe_;
  bool vorbis_ = false;
  bool failed_write_ = false;
  std::vector<short> pcm_;
};

}  // namespace evtdump
