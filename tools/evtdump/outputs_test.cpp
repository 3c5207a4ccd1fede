#include "evtdump/outputs.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "evtdump/sound_file.h"

namespace evtdump {
namespace {

// The samples of a sound file as libsndfile reads them back; -1 when
// there is no such file.
sf_count_t frames_of(const std::string& name) {
  SF_INFO info{};
  SNDFILE* file = sf_open(name.c_str(), SFM_READ, &info);
  if (file == nullptr) return -1;
  sf_close(file);
  return info.frames;
}

TEST(FinishSound, AFullWavFileKeepsWhatFitsUnderItsNameAndFails) {
  // a limit of 10000 samples stands for the 4 GiB of a WAV file's sizes;
  // an existing file of that name is replaced, as -f asks
  const struct {
    const char* extension;
    bool complete;  // the rest of the run went well
    SoundEnd end;
    sf_count_t kept;  // -1: the old file stays
  } cases[] = {{".wav", true, SoundEnd::kFull, 10000},
               {".flac", true, SoundEnd::kWhole, 12288},
               {".wav", false, SoundEnd::kFailed, -1}};
  for (const auto& c : cases) {
    const std::string name = ::testing::TempDir() + "finished-" + std::to_string(getpid()) + c.extension;
    if (std::FILE* old = std::fopen(name.c_str(), "wb")) std::fclose(old);
    const std::vector<float> block(4096, 0.5f);
    {
      logtoevt::RunFiles run;
      logtoevt::Output out;
      ASSERT_FALSE(out.open(logtoevt::posix_file_system(), name, run, {true, true}));
      SoundFile sound(out.file(), name, 8000, 10000);
      ASSERT_FALSE(sound.failed());
      ::testing::internal::CaptureStderr();
      for (int i = 0; i < 3; ++i) sound.write(block);
      EXPECT_EQ(finish_sound(out, name, sound, c.complete, false), c.end) << c.extension;
      ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(frames_of(name), c.kept) << c.extension << " " << c.complete;
    std::remove(name.c_str());
  }
}

}  // namespace
}  // namespace evtdump
