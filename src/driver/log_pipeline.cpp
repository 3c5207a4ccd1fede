#include "driver/log_pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#if defined(__unix__)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

#include "driver/log_filter.h"
#include "driver/log_scan.h"

namespace logtoevt {

namespace {

// Bytes a block holds: more than a conversion on one thread reads at a
// time, since every block costs the threads a few system calls to hand it
// on; blocks are sifted in place, so the ring holds no second copy.
constexpr std::size_t kPipelineBlockSize = std::size_t{128} * 1024;

// One block of the log on its way through the threads.
struct Block {
  std::array<std::uint8_t, kPipelineBlockSize> bytes;
  std::size_t size = 0;
  // Only 0 bytes: the block is never sifted, and converted without being
  // read again. The reading thread finds out while the bytes are still in
  // its cache; a frame-tick-only block would otherwise be passed from one
  // processor's cache to the next twice.
  bool ticks_only = false;
  AheadSift ahead;
  bool sifted = false;

  std::span<std::uint8_t> read() { return std::span<std::uint8_t>(bytes.data(), size); }
};

// The blocks between the threads: a ring that the reading thread fills in
// order, the sifting threads sift in any order and the converting thread
// empties in order. Each block is counted by its place in the log.
class BlockRing {
 public:
  static constexpr std::size_t kBlocks = 6;

  // `spin`: there are processors to spare for threads that watch the ring
  // instead of sleeping.
  explicit BlockRing(bool spin) : spin_(spin) {}

  // The reading thread's next block to fill; null once converting stopped.
  Block* block_to_read() {
    std::unique_lock lock(mutex_);
    wait(lock, emptied_, [&] { return read_ - converted_ < kBlocks || abandoned_; });
    return abandoned_ ? nullptr : &at(read_);
  }

  // Hands that block on to the sifting threads, or, when it needs no
  // sifting, straight to the converting thread.
  void read_done() {
    std::lock_guard lock(mutex_);
    changed();
    Block& block = at(read_++);
    block.sifted = block.ticks_only;
    if (block.sifted) {
      sifted_.notify_one();
    } else {
      filled_.notify_one();
    }
  }

  // A read block that no sifting thread has taken yet; null when none will
  // come.
  Block* block_to_sift() {
    std::unique_lock lock(mutex_);
    wait(lock, filled_, [&] { return skip_sifted() < read_ || closed_ || abandoned_; });
    if (abandoned_ || taken_ == read_) return nullptr;
    changed();
    return &at(taken_++);
  }

  void sift_done(Block& block) {
    std::lock_guard lock(mutex_);
    changed();
    block.sifted = true;
    sifted_.notify_one();
  }

  // The converting thread's next block, once sifted; null after the last.
  Block* block_to_convert() {
    std::unique_lock lock(mutex_);
    wait(lock, sifted_, [&] { return (converted_ < read_ && at(converted_).sifted) || (closed_ && converted_ == read_); });
    return converted_ < read_ ? &at(converted_) : nullptr;
  }

  // Wakes the reading thread only once half the ring is free: it then reads
  // several blocks in a row, and the converting thread, the one that all
  // others wait for, makes a system call for a few blocks, not for each.
  void convert_done() {
    std::lock_guard lock(mutex_);
    changed();
    ++converted_;
    if (read_ - converted_ <= kBlocks / 2) emptied_.notify_one();
  }

  // The reading thread reads no more blocks.
  void close() {
    std::lock_guard lock(mutex_);
    changed();
    closed_ = true;
    filled_.notify_all();
    sifted_.notify_all();
  }

  // The converting thread converts no more blocks.
  void abandon() {
    std::lock_guard lock(mutex_);
    changed();
    abandoned_ = true;
    filled_.notify_all();
    emptied_.notify_all();
  }

 private:
  Block& at(std::uint64_t n) { return blocks_[n % kBlocks]; }

  // The next block to sift, past those that need no sifting. Blocks that
  // need none may even be converted before the sifting threads get to them,
  // and their places in the ring taken by later blocks: counting starts at
  // the first block not converted, the oldest one the ring holds.
  std::uint64_t skip_sifted() {
    taken_ = std::max(taken_, converted_);
    while (taken_ < read_ && at(taken_).sifted) ++taken_;
    return taken_;
  }

  void changed() { changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  // Waits until `ready`, which the ring's lock guards. A thread put to sleep
  // costs the one that wakes it a system call, and a block moves on within
  // microseconds: with processors to spare, the ring is first watched for a
  // change for a while.
  template <typename Ready>
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready) {
    if (spin_) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (!ready()) {
        const std::uint64_t seen = changes_.load(std::memory_order_relaxed);
        lock.unlock();
        const bool changed = watch_for_change(seen, until);
        lock.lock();
        if (!changed) break;
      }
    }
    cv.wait(lock, ready);
  }

  // Watches the change count without the lock until it moves on from
  // `seen`; false if it has not by `until`.
  bool watch_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point until) const {
    while (true) {
      for (int n = 0; n < 64; ++n) {
        if (changes_.load(std::memory_order_relaxed) != seen) return true;
        pause();
      }
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }

  // A hint to the processor that this thread is waiting.
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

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
  const bool spin_;
  std::atomic<std::uint64_t> changes_{0};  // counts every change, for watching without the lock
};

// A sifting thread: blocks sifted ahead until none are left.
void sift_blocks(BlockRing& ring) {
  while (Block* block = ring.block_to_sift()) {
    sift_ahead(block->read(), block->ahead);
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
      const SiftedPieces pieces =
          block->ticks_only ? filter.take_tick_block(block->read()) : filter.take_block(block->read(), block->ahead);
      reader.feed(pieces.finished, conv, out);
      reader.feed(pieces.lead, conv, out);
      reader.feed(pieces.body, conv, out);
      reader.feed_ticks(pieces.ticks, conv, out);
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
  while (true) {
    Block* block = ring.block_to_read();
    if (block == nullptr) return ConversionEnd::kEndOfInput;  // the converting thread's failure is reported
    if (stopped(stop)) return ConversionEnd::kInterrupted;    // also while waiting for a free block
    block->size = in.read_bytes(block->bytes);
    if (block->size == 0) return stopped(stop) ? ConversionEnd::kInterrupted : ConversionEnd::kEndOfInput;
    block->ticks_only = records::skip_zero_bytes(block->bytes.data(), block->bytes.data() + block->size) ==
                        block->bytes.data() + block->size;
    ring.read_done();
  }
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
  // and at least one sifting thread, for want of threads or of memory.
  template <typename C, typename S>
  bool start(unsigned sifting, C convert, S sift) {
    try {
      threads_[count_] = start_thread_without_signals(convert);
      ++count_;
      for (unsigned n = 0; n < std::min(sifting, kMaxSifting); ++n) {
        threads_[count_] = start_thread_without_signals(sift);
        ++count_;
      }
    } catch (...) {  // std::system_error, or std::bad_alloc for a thread's state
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
  // Spinning pays when every thread has a processor of its own. Without
  // the memory for the ring, one thread does with much less.
  std::unique_ptr<BlockRing> ring(new (std::nothrow) BlockRing(usable_processors() >= sifting_threads + 2));
  if (!ring) return run_conversion_on_one_thread(conv, in, out, stop);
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
  // An interrupt while the last blocks were converted, after the end of the
  // log had been read: on one thread that is still during the conversion.
  return stopped(stop) ? ConversionEnd::kInterrupted : end;
}

unsigned usable_processors() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace logtoevt
