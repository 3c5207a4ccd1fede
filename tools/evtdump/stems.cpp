/*
 * Fans one stream of events out to a renderer, a fade and a WAV file for each selected voice.
 * open() fills the slots of `stems_`; a slot left null is a voice not selected, which the loops
 * skip. Each renderer hands its blocks to its own Stem, whose write() passes them through the fade
 * into the file. complete() then ends and closes the files before prepare() and commit() put them
 * in place, while finish_stopped() ends a stopped run.
 */
#include "evtdump/stems.h"

#include <algorithm>

#include "evtdump/outputs.h"

namespace evtdump {

std::string Stems::file_name(const std::string& folder, int voice) {
  const bool separated = !folder.empty() && folder.back() == '/';
  return folder + (separated ? "" : "/") + "voice-" + std::to_string(voice) + ".wav";
}

bool Stems::open(const std::string& folder, logtoevt::RunFiles& run, bool force,
                 const logtoevt::PreviewSettings& settings, const std::atomic<bool>* stop) {
  for (int v = 1; v <= logtoevt::kVoices; ++v) {
    // Voice v is bit v - 1: a mask of 5 (binary 101) opens voices 1 and 3.
    if ((settings.voices >> (v - 1) & 1) == 0) continue;
    // Held by pointer because the sound may keep the address of its file handle, which the move
    // into `stems_` must leave valid.
    auto stem = std::make_unique<Stem>();
    stem->voice = v;
    stem->name = file_name(folder, v);
    if (!open_output(stem->out, stem->name, run, force, kSound)) return false;
    logtoevt::PreviewSettings alone = settings;
    alone.voices = 1u << (v - 1);
    stem->renderer.emplace(alone);
    stem->fade.emplace(settings);
    stem->renderer->stop_on(stop);
    stem->sound.emplace(stem->out.file(), stem->name, settings.sample_rate);
    if (stem->sound->failed()) return false;
    stem->sound->stop_on(stop);
    stems_[static_cast<std::size_t>(v - 1)] = std::move(stem);
  }
  return true;
}

void Stems::Stem::write(std::span<const float> block) {
  // Length and audibility are judged on what the fade lets through, so they match what the file is
  // given.
  fade->pass(block, [this](std::span<const float> part) {
    samples += part.size();
    if (!plays) plays = std::any_of(part.begin(), part.end(), [](float s) { return s != 0; });
    sound->write(part);
  });
}

void Stems::fade_between(std::uint64_t start, std::uint64_t end) {
  for (const auto& stem : stems_)
    if (stem) stem->fade->between(start, end);
}

void Stems::add(const logtoevt::StreamEvent& event) {
  for (const auto& stem : stems_)
    if (stem) stem->renderer->add(event, *stem);
}

bool Stems::done() const {
  return std::all_of(stems_.begin(), stems_.end(), [](const auto& stem) { return !stem || stem->renderer->done(); });
}

bool Stems::broken() const {
  return std::any_of(stems_.begin(), stems_.end(), [](const auto& stem) { return stem && stem->sound->broken(); });
}

void Stems::pad_to_the_mix() {
  std::uint64_t longest = 0;
  for (const auto& stem : stems_)
    if (stem) longest = std::max(longest, stem->samples);
  static constexpr std::array<float, 4096> kSilence{};
  for (const auto& stem : stems_) {
    // A silent stem counts towards the longest but is not padded, as its file is dropped.
    if (!stem || !stem->plays) continue;
    while (stem->samples < longest && !stem->sound->broken()) {
      // With 9000 samples missing, the turns write 4096, 4096 and 808.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(longest - stem->samples, kSilence.size()));
      stem->samples += n;
      stem->sound->write(std::span(kSilence).first(n));
    }
  }
}

SoundEnd Stems::complete(std::uint64_t last_frame) {
  // The renderers finish before the padding, as their last blocks can change which stem is
  // longest.
  for (const auto& stem : stems_)
    if (stem) stem->renderer->finish(last_frame, *stem);
  pad_to_the_mix();
  // the worst of the files' ends: they stand in that order
  SoundEnd all = SoundEnd::kWhole;
  for (const auto& stem : stems_) {
    if (!stem) continue;
    SoundEnd end = close_sound(*stem->sound);
    if (!stem->plays) {
      stem->out.abandon();
      // A full file normally keeps what fits, but this one is dropped, so nothing of it is kept.
      if (end != SoundEnd::kWhole) end = SoundEnd::kFailed;
    }
    all = std::max(all, end);
  }
  return all;
}

bool Stems::prepare() {
  for (const auto& stem : stems_)
    if (stem && stem->plays && !prepare_output(stem->out, stem->name)) return false;
  return true;
}

bool Stems::commit(bool verbose) {
  bool ok = true;
  // finish_output() stands before `ok`, so that one failure does not keep the later files from
  // being put in place.
  for (const auto& stem : stems_)
    if (stem && stem->plays) ok = finish_output(stem->out, stem->name, true, verbose) && ok;
  return ok;
}

void Stems::abandon() {
  for (const auto& stem : stems_)
    if (stem) stem->out.abandon();
}

void Stems::finish_stopped(bool verbose) {
  pad_to_the_mix();
  for (const auto& stem : stems_) {
    if (!stem) continue;
    if (!stem->plays) {
      stem->sound->close();
      stem->out.abandon();
      continue;
    }
    finish_sound(stem->out, stem->name, *stem->sound, true, verbose, true);
  }
}

}  // namespace evtdump
