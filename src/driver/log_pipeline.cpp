#include "driver/log_pipeline.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__unix__)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

#include "driver/log_filter.h"

namespace logtoevt {

namespace {

// One block of the log on its way through the threads.
struct Block {
  std::array<std::uint8_t, kLogBlockSize> raw;
  std::size_t size = 0;
  std::array<std::uint8_t, kLogBlockSize + kSiftSlack> body;
  AheadSift ahead;
  bool sifted = false;
};

// The blocks between the threads: a ring that the reading thread fills in
// order, the sifting threads sift in any order and the converting thread
// empties in order. Each block is counted by its place in the log.
class BlockRing {
 public:
  static constexpr std::size_t kBlocks = 6;

  // The reading thread's next block to fill; null once converting stopped.
  Block* block_to_read() {
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [&] { return read_ - converted_ < kBlocks || abandoned_; });
    return abandoned_ ? nullptr : &at(read_);
  }

  // Hands that block on to the sifting threads.
  void read_done() {
    std::lock_guard lock(mutex_);
    at(read_).sifted = false;
    ++read_;
    filled_.notify_one();
  }

  // A read block that no sifting thread has taken yet; null when none will
  // come.
  Block* block_to_sift() {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [&] { return taken_ < read_ || closed_ || abandoned_; });
    if (abandoned_ || taken_ == read_) return nullptr;
    return &at(taken_++);
  }

  void sift_done(Block& block) {
    std::lock_guard lock(mutex_);
    block.sifted = true;
    sifted_.notify_one();
  }

  // The converting thread's next block, once sifted; null after the last.
  Block* block_to_convert() {
    std::unique_lock lock(mutex_);
    sifted_.wait(lock, [&] { return (converted_ < read_ && at(converted_).sifted) || (closed_ && converted_ == read_); });
    return converted_ < read_ ? &at(converted_) : nullptr;
  }

  // Wakes the reading thread only once half the ring is free: it then reads
  // several blocks in a row, and the converting thread, the one that all
  // others wait for, makes a system call for a few blocks, not for each.
  void convert_done() {
    std::lock_guard lock(mutex_);
    ++converted_;
    if (read_ - converted_ <= kBlocks / 2) emptied_.notify_one();
  }

  // The reading thread reads no more blocks.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    filled_.notify_all();
    sifted_.notify_all();
  }

  // The converting thread converts no more blocks.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    filled_.notify_all();
    emptied_.notify_all();
  }

 private:
  Block& at(std::uint64_t n) { return blocks_[n % kBlocks]; }

  std::array<Block, kBlocks> blocks_;
  std::mutex mutex_;
  std::condition_variable filled_;   // a block was read, or the ring closed
  std::condition_variable sifted_;   // a block was sifted, or the ring closed
  std::condition_variable emptied_;  // a block was converted, or converting stopped
  std::uint64_t read_ = 0;           // blocks read
  std::uint64_t taken_ = 0;          // blocks taken for sifting
  std::uint64_t converted_ = 0;      // blocks converted
  bool closed_ = false;
  bool abandoned_ = false;
};

// A sifting thread: blocks sifted ahead until none are left.
void sift_blocks(BlockRing& ring) {
  while (Block* block = ring.block_to_sift()) {
    sift_ahead(std::span<const std::uint8_t>(block->raw.data(), block->size), block->ahead, block->body.data());
    ring.sift_done(*block);
  }
}

// The converting thread: the sifted blocks in order through one reader. A
// failure is kept for the reading thread, which reports it.
void convert_blocks(BlockRing& ring, LogFilter& filter, Conversion& conv, EventWriter& out,
                    std::exception_ptr& failure) {
  try {
    LogReader reader;
    while (Block* block = ring.block_to_convert()) {
      const SiftedPieces pieces = filter.take_block(std::span<const std::uint8_t>(block->raw.data(), block->size),
                                                    block->ahead, block->body.data());
      reader.feed(pieces.finished, conv, out);
      reader.feed(pieces.lead, conv, out);
      reader.feed(pieces.body, conv, out);
      ring.convert_done();
    }
  } catch (...) {
    failure = std::current_exception();
    ring.abandon();
  }
}

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// The reading thread: the log read block by block, until its end, an
// interrupt or the converting thread's failure.
ConversionEnd read_blocks(ByteSource& in, BlockRing& ring, const std::atomic<bool>* stop) {
  while (!stopped(stop)) {
    Block* block = ring.block_to_read();
    if (block == nullptr) return ConversionEnd::kEndOfInput;  // the converting thread's failure is reported
    block->size = in.read_bytes(block->raw);
    if (block->size == 0) return stopped(stop) ? ConversionEnd::kInterrupted : ConversionEnd::kEndOfInput;
    ring.read_done();
  }
  return ConversionEnd::kInterrupted;
}

// A thread that blocks every signal, so that each goes to the thread that
// reads the log.
template <typename F>
std::thread start_thread_without_signals(F f) {
#if defined(__unix__)
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    std::thread thread(std::move(f));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
#else
  return std::thread(std::move(f));
#endif
}

// The threads besides the reading one: converting, then sifting.
class HelperThreads {
 public:
  static constexpr unsigned kMaxSifting = 4;

  // Starts them; false if the machine would not give the converting thread
  // and at least one sifting thread.
  template <typename C, typename S>
  bool start(unsigned sifting, C convert, S sift) {
    try {
      threads_[count_] = start_thread_without_signals(convert);
      ++count_;
      for (unsigned n = 0; n < std::min(sifting, kMaxSifting); ++n) {
        threads_[count_] = start_thread_without_signals(sift);
        ++count_;
      }
    } catch (const std::system_error&) {
    }
    return count_ >= 2;
  }

  void join() {
    for (; count_ != 0; --count_) threads_[count_ - 1].join();
  }

 private:
  std::array<std::thread, kMaxSifting + 1> threads_;
  unsigned count_ = 0;
};

}  // namespace

ConversionEnd run_conversion_on_threads(Conversion& conv, ByteSource& in, EventWriter& out,
                                        const std::atomic<bool>* stop, unsigned sifting_threads) {
  auto ring = std::make_unique<BlockRing>();
  LogFilter filter(conv.shadow);
  std::exception_ptr convert_failure;
  HelperThreads helpers;
  const bool started = helpers.start(
      sifting_threads, [&] { convert_blocks(*ring, filter, conv, out, convert_failure); },
      [&] { sift_blocks(*ring); });
  if (!started) {
    // Nothing was read yet: the threads that did start end at once.
    ring->close();
    helpers.join();
    return run_conversion_on_one_thread(conv, in, out, stop);
  }
  ConversionEnd end = ConversionEnd::kEndOfInput;
  std::exception_ptr read_failure;
  try {
    end = read_blocks(in, *ring, stop);
  } catch (...) {
    read_failure = std::current_exception();
  }
  ring->close();
  helpers.join();
  filter.copy_unread_registers(conv.shadow);
  // What the converting thread met came first in the log.
  if (convert_failure) std::rethrow_exception(convert_failure);
  if (read_failure) std::rethrow_exception(read_failure);
  return end;
}

unsigned usable_processors() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace logtoevt
