#include "evtdump/sound_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/output_file.h"

namespace evtdump {
namespace {

// The samples that a sound file holds, as libsndfile reads them back.
std::vector<short> read_back(const std::string& name) {
  SF_INFO info{};
  SNDFILE* file = sf_open(name.c_str(), SFM_READ, &info);
  // A file that cannot be opened reads as no samples, so the size check fails.
  if (file == nullptr) return {};
  std::vector<short> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

TEST(SoundFile, AWavFileThatIsFullKeepsWhatFitsAndFails) {
  // a limit of 10000 samples stands for the 4 GiB of the sizes; FLAC has none
  const struct {
    const char* extension;
    std::size_t kept;
    bool fails;
  } cases[] = {{".wav", 10000, true}, {".flac", 12288, false}};
  for (const auto& c : cases) {
    // of this process alone: other builds run this test at the same time
    const std::string name = ::testing::TempDir() + "full-" + std::to_string(getpid()) + c.extension;
    const std::vector<float> block(4096, 0.5f);
    {
      logtoevt::RunFiles run;
      logtoevt::Output out;
      ASSERT_FALSE(out.open(logtoevt::posix_file_system(), name, run, {true, true}));
      SoundFile sound(out.file(), name, 8000, 10000);
      ASSERT_FALSE(sound.failed());
      ::testing::internal::CaptureStderr();
      for (int i = 0; i < 3; ++i) sound.write(block);
      EXPECT_EQ(sound.broken(), c.fails) << c.extension;
      EXPECT_EQ(sound.close(), !c.fails) << c.extension;
      EXPECT_FALSE(out.commit()) << c.extension;  // the part that fits is kept
      const std::string message = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(message.find(name + ": more sound than a WAV file holds") != std::string::npos, c.fails) << message;
    }
    const std::vector<short> samples = read_back(name);
    EXPECT_EQ(samples.size(), c.kept) << c.extension;
    EXPECT_EQ(samples.empty() ? 0 : samples.back(), 16384) << c.extension;
    std::remove(name.c_str());
  }
}

}  // namespace
}  // namespace evtdump
