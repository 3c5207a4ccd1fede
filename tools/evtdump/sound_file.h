// A sound file that the audio preview is written into, through libsndfile:
// WAV or FLAC of 16-bit samples, or Ogg Vorbis, by the name's extension;
// "-" writes WAV to standard output. WAV and Ogg Vorbis also go into a
// pipe (standard output or a named one); FLAC does not.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "evtdump/ogg_serial.h"
#include "evtdump/sndfile_library.h"
#include "platform/file_system.h"
#include "preview/audio_renderer.h"

namespace evtdump {

// The libsndfile format of a file name's extension, if it is one we write.
std::optional<int> sound_format(const std::string& name);

// The highest sample rate that a format takes: Vorbis's encoder stops at
// 200000 Hz, the others take all that the preview renders.
int highest_sample_rate(int format);

class SoundFile final : public logtoevt::SampleSink {
 public:
  // The most samples of 16 bits that a WAV file holds: its sizes are of 32
  // bits, and the 44 bytes of the header count in the first.
  static constexpr std::int64_t kWavSamples = (std::int64_t{0xFFFFFFFF} - 44) / 2;

  // Starts the sound named `name` ("-": standard output; the name gives the
  // format) in `file`, which stays open and the caller's to put in place;
  // failed() tells whether it worked. A WAV file that can be gone back in
  // takes at most `wav_samples` samples; one that cannot (a pipe, a file
  // opened for appending) gets a header whose sizes say unknown.
  SoundFile(logtoevt::FileHandle& file, const std::string& name, int sample_rate,
            std::int64_t wav_samples = kWavSamples);
  ~SoundFile() override;
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  void write(std::span<const float> samples) override;
  // Completes the file; false, with the reason printed, when any write failed.
  bool close();
  // Opening failed; the reason is printed.
  bool failed() const { return file_ == nullptr; }
  // A write failed, the file is full or the run was stopped: more samples
  // change nothing.
  bool broken() const { return failed_write_ || stopped(); }
  // A WAV file took all the samples it holds: what it took is a sound all
  // the same, which close() completes.
  bool full() const { return full_; }
  // The serial number of an Ogg stream, derived by the caller from what
  // it renders, so that the same sound gives the same bytes; the pages
  // wait for it. Nothing for other formats.
  void name_stream(std::uint32_t serial);
  // Whether the caller has still to name the stream.
  bool awaits_name() const { return vorbis_ && file_ != nullptr && !ogg_.known(); }
  // Samples stop going into the file once `stop` is set (Ctrl-C), so that
  // close() completes a file of the sound so far.
  // A pipe whose reader has stalled keeps the file waiting no longer.
  void stop_on(const std::atomic<bool>* stop);
  bool stopped() const { return stop_ != nullptr && stop_->load(); }

  // Bytes that a pipe has been given, and the header sizes filled in as
  // unknown, for libsndfile's virtual I/O; an Ogg stream's pages, which
  // take their serial number on the way.
  struct Pipe {
    std::int64_t sent = 0;
    std::int64_t position = 0;
    int error = 0;  // or kWriteStopped: a signal ended the wait, which says nothing
    logtoevt::FileHandle* file = nullptr;
    const std::atomic<bool>* stop = nullptr;
    bool may_wait = false;  // its writes may wait for the reader: writes_may_wait()
    OggSerial* ogg = nullptr;
    std::vector<std::uint8_t> bytes;  // those of the write under way
  };

 private:
  // Opens the sound on the file: through the pipe's writes where it
  // cannot seek back to complete the header.
  void open_on(logtoevt::FileHandle& file, SF_INFO& info, std::int64_t wav_samples);
  // Prints the file's name and the reason of a failure, once.
  void report(const char* reason);
  // The pipe's write failed, or a signal ended its wait.
  void report_pipe();
  // Hands the samples to libsndfile, as 16 bits but for Vorbis.
  void write_samples(std::span<const float> samples);
  // The WAV file has all that it can hold.
  void report_full();

  std::string name_;
  const SndfileCalls* sf_ = nullptr;
  SNDFILE* file_ = nullptr;
  OggSerial ogg_;
  Pipe pipe_;
  bool vorbis_ = false;
  std::int64_t room_ = -1;  // samples the file still takes; below 0 without a limit
  int sample_rate_;
  bool failed_write_ = false;
  bool full_ = false;
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<short> pcm_;
};

}  // namespace evtdump
