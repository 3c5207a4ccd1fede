// The stems: the sound of each voice alone, one WAV file per voice that
// plays (voice-N.wav in a folder), for a DAW to line up and mix. Each voice
// is rendered as the mix renders it, at its fifth of full scale, and every
// file is as long as the mix: a voice that rings out for less is padded
// with silence to the mix's end, which is where the last voice heard falls
// silent.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "evtdump/loop.h"
#include "evtdump/outputs.h"
#include "evtdump/sound_file.h"
#include "logtoevt/event_stream.h"
#include "platform/output_file.h"
#include "preview/audio_renderer.h"

namespace evtdump {

class Stems {
 public:
  // "DIR/voice-3.wav".
  static std::string file_name(const std::string& folder, int voice);

  // Opens the file of each voice heard (--voices) by the rule of every
  // output; false with the reason printed. Samples stop going into the
  // files once `stop` is set.
  bool open(const std::string& folder, logtoevt::RunFiles& run, bool force, const logtoevt::PreviewSettings& settings,
            const std::atomic<bool>* stop);

  void add(const logtoevt::StreamEvent& event);
  // The sound fades out from sample `start` to `end` and ends there.
  void fade_between(std::uint64_t start, std::uint64_t end);
  // Every voice has all that it asked for (--to), or was stopped.
  bool done() const;
  // A file cannot take more: the reading may stop.
  bool broken() const;

  // Renders the end of the stream at `last_frame` and completes the files,
  // short of putting them in place: the voices that never played leave no
  // file. How the files ended: kFailed when one failed, kFull when one is
  // a full WAV file (which keeps what fits), the reason printed.
  SoundEnd complete(std::uint64_t last_frame);
  // Each file of a voice that plays made ready to take its name (see
  // prepare_output); false, with the reason printed, when one cannot be.
  bool prepare();
  // The files of the voices that play take their names; with `verbose`,
  // how each took its bytes is said. False, with the reason printed, when
  // one could not.
  bool commit(bool verbose);
  // The run failed: no file takes its name, every old one stays.
  void abandon();
  // A signal ended the run: each file holds the sound so
  // far, and takes its name only where no file had it.
  void finish_stopped(bool verbose);

 private:
  // One voice's renderer and file; it plays once a sample is not silence.
  struct Stem final : logtoevt::SampleSink {
    int voice = 0;
    std::string name;
    logtoevt::Output out;
    std::optional<logtoevt::AudioRenderer> renderer;
    std::optional<SoundFile> sound;
    std::optional<Fade> fade;
    std::uint64_t samples = 0;
    bool plays = false;
    void write(std::span<const float> block) override;
  };

  // Writes silence into each stem that plays up to the longest one.
  void pad_to_the_mix();

  std::array<std::unique_ptr<Stem>, logtoevt::kVoices> stems_;
};

}  // namespace evtdump
