// Microbenchmarks of the record loop (RecordLoop::feed over generated logs,
// fast and plain path), of one frame evaluation and of the budget's
// counting of a stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "conversion/record_loop.h"
#include "log_generator.h"
#include "logtoevt/converter.h"
#include "logtoevt/report.h"
#include "stream/stream_budget.h"

namespace {

using logtoevt::Conversion;
using logtoevt::EventWriter;
using logtoevt::FramePath;
using logtoevt::RecordLoop;
using logtoevt::testing::LogGenerator;
using logtoevt::testing::LogKind;

// Takes the event bytes and forgets them.
class NullSink final : public logtoevt::ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

std::vector<std::uint8_t> generated_log(LogKind kind, std::size_t size) {
  std::vector<std::uint8_t> log(size);
  LogGenerator(kind, 1).fill(log);
  return log;
}

// The whole log fed in 64 KiB chunks, as the program reads its input.
void feed_log(benchmark::State& state, LogKind kind, FramePath path) {
  const std::vector<std::uint8_t> log = generated_log(kind, static_cast<std::size_t>(state.range(0)));
  NullSink sink;
  for (auto _ : state) {
    Conversion conv;
    EventWriter out(sink);
    RecordLoop loop(path);
    for (std::size_t at = 0; at < log.size(); at += 64 * 1024) {
      const std::size_t n = std::min<std::size_t>(64 * 1024, log.size() - at);
      loop.feed(std::span<const std::uint8_t>(log.data() + at, n), conv, out);
    }
    out.flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_FeedMusic(benchmark::State& s) { feed_log(s, LogKind::kMusic, FramePath::kFast); }
void BM_FeedTicks(benchmark::State& s) { feed_log(s, LogKind::kTicks, FramePath::kFast); }
void BM_FeedRandom(benchmark::State& s) { feed_log(s, LogKind::kRandom, FramePath::kFast); }
void BM_FeedFm(benchmark::State& s) { feed_log(s, LogKind::kFm, FramePath::kFast); }
void BM_FeedMusicPlain(benchmark::State& s) { feed_log(s, LogKind::kMusic, FramePath::kPlain); }
void BM_FeedTicksPlain(benchmark::State& s) { feed_log(s, LogKind::kTicks, FramePath::kPlain); }
void BM_FeedRandomPlain(benchmark::State& s) { feed_log(s, LogKind::kRandom, FramePath::kPlain); }

constexpr std::int64_t kBig = 16 << 20;
constexpr std::int64_t kSmall = 64 << 10;
BENCHMARK(BM_FeedMusic)->Arg(kBig)->Name("BM_FeedMusic/Big");
BENCHMARK(BM_FeedTicks)->Arg(kBig)->Name("BM_FeedTicks/Big");
BENCHMARK(BM_FeedRandom)->Arg(kBig)->Name("BM_FeedRandom/Big");
BENCHMARK(BM_FeedFm)->Arg(kBig)->Name("BM_FeedFm/Big");
BENCHMARK(BM_FeedMusicPlain)->Arg(kBig)->Name("BM_FeedMusicPlain/Big");
BENCHMARK(BM_FeedTicksPlain)->Arg(kBig / 16)->Name("BM_FeedTicksPlain/Big");
BENCHMARK(BM_FeedRandomPlain)->Arg(kBig)->Name("BM_FeedRandomPlain/Big");
BENCHMARK(BM_FeedMusic)->Arg(kSmall)->Name("BM_FeedMusic/Small");
// Throughput over input sizes, 1 MiB to 1 GiB (the last needs 1 GiB of memory).
BENCHMARK(BM_FeedMusic)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Arg(std::int64_t{1} << 30)
    ->Name("BM_FeedMusic/Size")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FeedMusicPlain)->Arg(kSmall)->Name("BM_FeedMusicPlain/Small");

// Collects the event bytes.
class KeepingSink final : public logtoevt::ByteSink {
 public:
  void write_bytes(std::span<const std::uint8_t> bytes) override {
    kept.insert(kept.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> kept;
};

// The stream of a whole log, converted once before the timing.
std::vector<std::uint8_t> stream_of(const std::vector<std::uint8_t>& log) {
  KeepingSink sink;
  Conversion conv;
  EventWriter out(sink);
  RecordLoop loop;
  loop.feed(log, conv, out);
  out.flush();
  return sink.kept;
}

// The budget counted over the stream of a generated log, fed in the
// writer's 64 KiB blocks: what --stats, --stats-json and --max-frame-bytes
// add to a conversion. Bytes processed are those of the log, so that the
// rate compares with BM_Feed*.
void count_stream(benchmark::State& state, LogKind kind) {
  const std::vector<std::uint8_t> log = generated_log(kind, static_cast<std::size_t>(state.range(0)));
  const std::vector<std::uint8_t> stream = stream_of(log);
  for (auto _ : state) {
    logtoevt::BudgetCounter counter(64);
    for (std::size_t at = 0; at < stream.size(); at += EventWriter::kBlockSize)
      counter.feed(
          std::span<const std::uint8_t>(stream).subspan(at, std::min(EventWriter::kBlockSize, stream.size() - at)));
    benchmark::DoNotOptimize(counter.budget());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
}

void BM_CountMusic(benchmark::State& s) { count_stream(s, LogKind::kMusic); }
void BM_CountTicks(benchmark::State& s) { count_stream(s, LogKind::kTicks); }
void BM_CountRandom(benchmark::State& s) { count_stream(s, LogKind::kRandom); }
BENCHMARK(BM_CountMusic)->Arg(kBig)->Name("BM_CountMusic/Big");
BENCHMARK(BM_CountTicks)->Arg(kBig)->Name("BM_CountTicks/Big");
BENCHMARK(BM_CountRandom)->Arg(kBig)->Name("BM_CountRandom/Big");

// The budget of a song's stream of a few KB from a new counter, as a batch
// counts one per file: what a short stream costs, its budget included.
void BM_CountSong(benchmark::State& state) {
  const std::vector<std::uint8_t> log = generated_log(LogKind::kMusic, 150 << 10);
  const std::vector<std::uint8_t> stream = stream_of(log);
  for (auto _ : state) {
    logtoevt::BudgetCounter counter;
    counter.feed(stream);
    benchmark::DoNotOptimize(counter.budget());
  }
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_CountSong)->Name("BM_CountSong/Small");

// A song of 150 KB converted by a new converter, as a batch converts each
// file, with and without counting its stream: what counting costs where the
// conversion runs between counts.
void convert_song(benchmark::State& state, bool count) {
  const std::vector<std::uint8_t> log = generated_log(LogKind::kMusic, 150 << 10);
  KeepingSink sink;
  for (auto _ : state) {
    sink.kept.clear();
    logtoevt::ConverterOptions options;
    options.count_events = count;
    logtoevt::Converter converter(sink, options);
    converter.feed(log);
    converter.finish();
    benchmark::DoNotOptimize(converter.report());
  }
}
void BM_ConvertSong(benchmark::State& s) { convert_song(s, false); }
void BM_ConvertSongCounted(benchmark::State& s) { convert_song(s, true); }
BENCHMARK(BM_ConvertSong)->Name("BM_ConvertSong/Small");
BENCHMARK(BM_ConvertSongCounted)->Name("BM_ConvertSongCounted/Small");

// The JSON row of one song's report, as --stats-json writes one per file:
// a 2 MB generated song converted with its warnings and counted stream.
void BM_ReportJson(benchmark::State& state) {
  logtoevt::Converter converter;
  converter.feed(generated_log(LogKind::kMusic, 2 << 20));
  converter.finish();
  const logtoevt::Report report = converter.report();
  const logtoevt::ReportHeading heading{"music/song-0042.log", "evt/song-0042.evt", "converted", ""};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string row = logtoevt::report_json(heading, report);
    bytes = row.size();
    benchmark::DoNotOptimize(row.data());
  }
  state.counters["row_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReportJson)->Name("BM_ReportJson/Small");

// A conversion some way into a music log, with every register in use.
Conversion music_state() {
  Conversion conv;
  NullSink sink;
  EventWriter out(sink);
  RecordLoop loop;
  const std::vector<std::uint8_t> log = generated_log(LogKind::kMusic, 1 << 20);
  loop.feed(log, conv, out);
  return conv;
}

// One frame tick evaluated in full, as the plain path does at every tick.
void BM_EvaluateFrame(benchmark::State& state) {
  Conversion conv = music_state();
  NullSink sink;
  EventWriter out(sink);
  for (auto _ : state) {
    logtoevt::evaluate_frame(conv, out);
    benchmark::DoNotOptimize(conv.previous);
  }
}
BENCHMARK(BM_EvaluateFrame)->Name("BM_EvaluateFrame/Small");

// One frame tick of the fast path after a pitch write and a level write on
// channel 2: two half-channel updates and the frame's events.
void BM_EvaluateChangedFrame(benchmark::State& state) {
  Conversion conv = music_state();
  NullSink sink;
  EventWriter out(sink);
  RecordLoop loop;
  std::uint8_t fnum = 0;
  for (auto _ : state) {
    fnum = static_cast<std::uint8_t>(fnum + 37);
    const std::uint8_t frame[] = {1, 0xA1, fnum, 1, 0x4D, static_cast<std::uint8_t>(fnum & 0x7F), 0};
    loop.feed(frame, conv, out);
    benchmark::DoNotOptimize(conv.previous);
  }
}
BENCHMARK(BM_EvaluateChangedFrame)->Name("BM_EvaluateChangedFrame/Small");

}  // namespace

BENCHMARK_MAIN();
