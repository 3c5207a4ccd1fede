#include "evtdump/sound_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/shown_name.h"
#include "platform/stoppable_write.h"

namespace evtdump {

namespace {

constexpr int kPcm16 = SF_FORMAT_PCM_16;

// Ends with the extension, letters in any case.
bool has_extension(const std::string& name, std::string_view extension) {
  if (name.size() <= extension.size()) return false;
  return std::equal(extension.begin(), extension.end(), name.end() - static_cast<std::ptrdiff_t>(extension.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The sizes in a WAV header written into a pipe cannot be filled in at
// the end: they say 0xFFFFFFFF, unknown, as streaming programs write them.
void mark_sizes_unknown(std::uint8_t* header, std::size_t size) {
  if (size < 12 || std::memcmp(header, "RIFF", 4) != 0) return;
  std::memset(header + 4, 0xFF, 4);
  for (std::size_t at = 12; at + 8 <= size;) {
    std::uint32_t chunk = 0;
    std::memcpy(&chunk, header + at + 4, 4);  // little-endian, as the machine
    if (std::memcmp(header + at, "data", 4) == 0) {
      std::memset(header + at + 4, 0xFF, 4);
      return;
    }
    at += 8 + chunk;
  }
}

// libsndfile's virtual I/O on a pipe (standard output or a named one): bytes go
// out once, in order; the rewrite of the header at the end is dropped.
sf_count_t pipe_length(void* user) { return static_cast<SoundFile::Pipe*>(user)->sent; }

sf_count_t pipe_seek(sf_count_t offset, int whence, void* user) {
  auto* pipe = static_cast<SoundFile::Pipe*>(user);
  if (whence == SEEK_SET) pipe->position = offset;
  if (whence == SEEK_CUR) pipe->position += offset;
  if (whence == SEEK_END) pipe->position = pipe->sent + offset;
  return pipe->position;
}

sf_count_t pipe_read(void*, sf_count_t, void*) { return 0; }

// Sends all of the bytes; false, with the error kept, when they cannot go.
bool send(SoundFile::Pipe& pipe, std::span<const std::uint8_t> bytes) {
  pipe.error = logtoevt::write_until_stopped(*pipe.file, bytes, pipe.stop, pipe.may_wait);
  return pipe.error == 0;
}

sf_count_t pipe_write(const void* data, sf_count_t count, void* user) {
  auto* pipe = static_cast<SoundFile::Pipe*>(user);
  if (pipe->position < pipe->sent || pipe->error != 0) {
    pipe->position += count;
    return count;
  }
  const std::span<const std::uint8_t> written(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
  pipe->bytes.clear();
  if (pipe->ogg != nullptr) {
    pipe->ogg->add(written, pipe->bytes);
  } else {
    pipe->bytes.assign(written.begin(), written.end());
    if (pipe->sent == 0) mark_sizes_unknown(pipe->bytes.data(), pipe->bytes.size());
  }
  if (!send(*pipe, pipe->bytes)) return 0;
  pipe->sent += count;
  pipe->position += count;
  return count;
}

sf_count_t pipe_tell(void* user) { return static_cast<SoundFile::Pipe*>(user)->position; }

// Why libsndfile could not open a file: the system's reason where there is
// one (writing the header failed), else libsndfile's.
const char* open_reason(const SndfileCalls& sf) { return errno != 0 ? std::strerror(errno) : sf.strerror(nullptr); }

}  // namespace

std::optional<int> sound_format(const std::string& name) {
  if (name == logtoevt::kStandardStream || has_extension(name, ".wav")) return SF_FORMAT_WAV | kPcm16;
  if (has_extension(name, ".flac")) return SF_FORMAT_FLAC | kPcm16;
  if (has_extension(name, ".ogg")) return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  return std::nullopt;
}

int highest_sample_rate(int format) { return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ? 200000 : 384000; }

SoundFile::SoundFile(logtoevt::FileHandle& file, const std::string& name, int sample_rate, std::int64_t wav_samples)
    : name_(name == logtoevt::kStandardStream ? "standard output" : name), sample_rate_(sample_rate) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = sound_format(name).value_or(SF_FORMAT_WAV | kPcm16);
  vorbis_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
  const char* not_loaded = nullptr;
  sf_ = sndfile_calls(&not_loaded);
  if (sf_ == nullptr) {
    report((std::string("the sound library cannot be loaded: ") + not_loaded).c_str());
    return;
  }
  open_on(file, info, wav_samples);
}

void SoundFile::open_on(logtoevt::FileHandle& file, SF_INFO& info, std::int64_t wav_samples) {
  static SF_VIRTUAL_IO io = {pipe_length, pipe_seek, pipe_read, pipe_write, pipe_tell};
  const int type = info.format & SF_FORMAT_TYPEMASK;
  const int fd = file.descriptor();
  errno = 0;
  if (vorbis_) {
    // Ogg is written in order, into a file or a pipe alike; its pages go
    // through here to take their serial number
    pipe_.file = &file;
    pipe_.ogg = &ogg_;
    file_ = sf_->open_virtual(&io, SFM_WRITE, &info, &pipe_);
  } else if (file.seekable() && fd >= 0) {
    if (type == SF_FORMAT_WAV) room_ = wav_samples;
    file_ = sf_->open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  } else if (type == SF_FORMAT_WAV) {
    // a pipe's header gives its sizes as unknown, so it has no limit; so
    // does a file that takes every write at its end (>>)
    pipe_.file = &file;
    file_ = sf_->open_virtual(&io, SFM_WRITE, &info, &pipe_);
  } else {
    // FLAC's header, written last, would land after the samples
    report("FLAC is not written into a pipe: .wav and .ogg are");
    return;
  }
  if (file_ == nullptr) report(open_reason(*sf_));
}

SoundFile::~SoundFile() {
  if (file_ != nullptr) sf_->close(file_);
}

void SoundFile::stop_on(const std::atomic<bool>* stop) {
  stop_ = stop;
  pipe_.stop = stop;
  // a file's kind stays as it is while it is open: asked once, not at each
  // of libsndfile's writes
  pipe_.may_wait = pipe_.file != nullptr && logtoevt::writes_may_wait(*pipe_.file, stop);
}

void SoundFile::report(const char* reason) {
  if (failed_write_) return;
  failed_write_ = true;
  std::fprintf(stderr, "evtdump: %s: %s\n", logtoevt::shown_file_name(name_, true).c_str(), reason);
}

void SoundFile::report_pipe() {
  // a stop is the signal's to tell, by the exit status
  if (pipe_.error == logtoevt::kWriteStopped)
    failed_write_ = true;
  else
    report(std::strerror(pipe_.error));
}

void SoundFile::write(std::span<const float> samples) {
  if (file_ == nullptr || broken()) return;
  const bool overflows = room_ >= 0 && static_cast<std::int64_t>(samples.size()) > room_;
  if (overflows) samples = samples.first(static_cast<std::size_t>(room_));
  if (room_ >= 0) room_ -= static_cast<std::int64_t>(samples.size());
  write_samples(samples);
  if (overflows) report_full();
}

void SoundFile::report_full() {
  full_ = true;
  char reason[160];
  const double hours = static_cast<double>(kWavSamples) / sample_rate_ / 3600;
  std::snprintf(reason, sizeof reason,
                "more sound than a WAV file holds (4 GiB, %.1f hours at %d Hz); it keeps what fits; "
                ".flac and .ogg hold any length",
                hours, sample_rate_);
  report(reason);
}

void SoundFile::write_samples(std::span<const float> samples) {
  if (samples.empty()) return;
  const auto count = static_cast<sf_count_t>(samples.size());
  errno = 0;
  sf_count_t written = 0;
  if (vorbis_) {
    written = sf_->write_float(file_, samples.data(), count);
  } else {
    // 16 bits by rounding, the same for every format that takes them
    pcm_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), pcm_.begin(),
                   [](float s) { return static_cast<short>(std::lrint(std::clamp(s, -1.0f, 1.0f) * 32767.0f)); });
    written = sf_->write_short(file_, pcm_.data(), count);
  }
  if (pipe_.error != 0) {
    report_pipe();
  } else if (written != count) {
    report(errno != 0 ? std::strerror(errno) : sf_->strerror(file_));
  }
}

void SoundFile::name_stream(std::uint32_t serial) {
  if (!vorbis_ || ogg_.known() || pipe_.error != 0) return;
  pipe_.bytes.clear();
  ogg_.set(serial, pipe_.bytes);
  if (!send(pipe_, pipe_.bytes)) report_pipe();
}

bool SoundFile::close() {
  if (file_ == nullptr) return false;
  errno = 0;
  const int status = sf_->close(file_);
  file_ = nullptr;
  if (status != 0 && !failed_write_ && pipe_.error == 0)
    report(errno != 0 ? std::strerror(errno) : sf_->error_number(status));
  if (vorbis_ && pipe_.error == 0) {
    // the pages still waiting: a run stopped before it named the stream
    pipe_.bytes.clear();
    ogg_.finish(pipe_.bytes);
    send(pipe_, pipe_.bytes);
  }
  if (pipe_.error != 0) report_pipe();
  return !failed_write_;
}

}  // namespace evtdump
