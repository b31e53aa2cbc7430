#include "platform/ml/runner/kernels/Parallel.hpp"

#include "platform/system/ThreadStart.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

namespace platform::runner {
namespace {

constexpr int kSpins = 2000;
// How long an idle worker watches for the next loop before it sleeps. Sleeping costs the next
// loop's caller a wake-up call and the loop a worker that joins late, its chunks run by the
// others; a decoder step's longest loop (the logits) leaves its early finishers waiting for a few
// hundred microseconds, and the next step follows within as little. Measured in time, not in
// pauses: a pause lasts from a few to over a hundred cycles across CPUs.
constexpr auto kWatchTime = std::chrono::microseconds(500);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Set while a thread runs chunks of a parallelFor, so nested calls run serially instead of
// waiting on workers that may all be busy with the outer call.
thread_local bool insideParallelFor = false;

// Runs f on the chunk from chunkBegin (at most `chunk` long, not past `end`), keeping the first
// exception any chunk of the loop throws for its caller.
void runChunk(detail::RangeFunction function, void *context, std::size_t chunkBegin,
              std::size_t end, std::size_t chunk, std::mutex &errorMutex,
              std::exception_ptr &error) {
  try {
    function(context, chunkBegin, std::min(end, chunkBegin + chunk));
  } catch (...) {
    std::lock_guard lock(errorMutex);
    if (!error) {
      error = std::current_exception();
    }
  }
}

struct Job {
  detail::RangeFunction function = nullptr;
  void *context = nullptr;
  std::size_t begin = 0;
  std::size_t chunk = 0;
  std::size_t chunkCount = 0;
  std::atomic<std::size_t> nextChunk{0};
  std::atomic<std::size_t> workersOn{0}; // workers that took the job and have not left it
  std::exception_ptr error;
  std::mutex errorMutex;
  std::size_t end = 0;
  Job *next = nullptr;

  // Runs chunks until none is left; returns when this thread can claim no more.
  void work() {
    for (;;) {
      const std::size_t index = nextChunk.fetch_add(1, std::memory_order_relaxed);
      if (index >= chunkCount) {
        return;
      }
      runChunk(function, context, begin + index * chunk, end, chunk, errorMutex, error);
    }
  }
};

// The loop of the caller that holds the pool's fast slot. It lives in the pool, never on a
// caller's stack, so workers may look at it at any time without a lock: dispatching a loop costs
// one atomic store, where taking a mutex would make the workers queue for it (a decoder step runs
// dozens of loops). Each of the caller and the workers is a participant with a fixed number, and
// owns a contiguous range of the loop's chunks (the caller the first). It runs its own range front
// to back, then takes the chunks others have not reached yet, from the back of their ranges: a
// participant's chunks then stream as one run of the data, while those who finish early take the
// late ones' last chunks (measured: a decoder step 6% faster than with chunks p, p + participants,
// ... owned and taken in turn). Every participant has a range word (the part of its range nobody
// has taken yet) and a report word, each on a cache line of its own: its owner takes chunks from
// the front of its range on a line no other core touches until another steals from it, and a
// participant looking for work reads one line per other participant, however many chunks the loop
// has (measured against a claim line per chunk: a decoder step about 2% faster on eight threads).
//
// A range word holds the loop's generation beside the range, and a participant takes a chunk by
// moving one end of the range of the loop it saw published, compared and swapped with that
// generation. The caller writes the next loop's ranges only once every chunk of the last one has
// run, so a take that succeeds took a chunk no participant has run, of a loop that cannot have
// finished: its caller waits for every chunk. The loop's fields are therefore still its own when
// the taker reads them after the take, even for a participant that was late and saw the loop
// published long before.
struct Broadcast {
  static constexpr int kCountBits = 20;
  static constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kCountBits) - 1;
  // A range word: the generation's low 32 bits, then the range's front and back (16 bits each).
  // A participant would have to stall for 2^32 loops between seeing a loop and taking a chunk to
  // mistake one loop for another.
  static constexpr std::size_t kMaxChunks = 0xffff;

  static std::uint64_t pack(std::uint64_t generation, std::uint64_t count) {
    return (generation << kCountBits) | count;
  }
  static std::uint64_t generationOf(std::uint64_t word) { return word >> kCountBits; }
  static std::uint64_t countOf(std::uint64_t word) { return word & kCountMask; }

  static std::uint64_t packRange(std::uint64_t generation, std::size_t front, std::size_t back) {
    return (generation << 32) | (std::uint64_t{front} << 16) | back;
  }
  static std::uint32_t rangeGeneration(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 32);
  }
  static std::size_t frontOf(std::uint64_t word) { return (word >> 16) & 0xffff; }
  static std::size_t backOf(std::uint64_t word) { return word & 0xffff; }

  struct alignas(64) Line {
    std::atomic<std::uint64_t> value{0};
  };

  explicit Broadcast(std::size_t participantCount)
      : participants(participantCount),
        maxChunks(std::min(kMaxChunks, kMaxChunksPerThread * participantCount + 4)),
        ranges(participantCount), reports(participantCount) {}

  // The first chunk of participant p's range (the range ends where p + 1's begins). Rounded up, so
  // a loop of fewer chunks than participants gives its first chunk to the caller.
  std::size_t firstOwned(std::size_t p, std::size_t count) const {
    return (p * count + participants - 1) / participants;
  }

  // Sets out the ranges of a loop of `count` chunks; before the loop is published.
  void shareOut(std::uint64_t generation, std::size_t count) {
    for (std::size_t p = 0; p < participants; ++p) {
      ranges[p].value.store(packRange(generation, firstOwned(p, count), firstOwned(p + 1, count)),
                            std::memory_order_relaxed);
    }
  }

  // Takes a chunk of `owner`'s range for the loop of `generation` (low 32 bits), from the front or
  // the back; false when the range is empty or belongs to another loop.
  bool take(std::size_t owner, std::uint32_t generation, bool fromFront, std::size_t &index) {
    std::atomic<std::uint64_t> &word = ranges[owner].value;
    std::uint64_t seen = word.load(std::memory_order_relaxed);
    for (;;) {
      if (rangeGeneration(seen) != generation || frontOf(seen) >= backOf(seen)) {
        return false;
      }
      const std::size_t front = frontOf(seen), back = backOf(seen);
      index = fromFront ? front : back - 1;
      const std::uint64_t taken = fromFront ? packRange(generation, front + 1, back)
                                            : packRange(generation, front, back - 1);
      if (word.compare_exchange_weak(seen, taken, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
        return true;
      }
    }
  }

  // Runs chunks of the loop published as `loop` (generation and count) for participant `self`:
  // its own, then any left. Returns how many it ran; a worker (not the caller, 0) reports them.
  std::size_t work(std::size_t self, std::uint64_t loop) {
    const std::uint64_t generation = generationOf(loop);
    const auto rangeGen = static_cast<std::uint32_t>(generation);
    std::size_t ran = 0;
    std::size_t index = 0;
    auto runTaken = [&] {
      runChunk(function, context, begin + index * chunk, end, chunk, errorMutex, error);
      ++ran;
    };
    while (take(self, rangeGen, true, index)) {
      runTaken();
    }
    for (std::size_t step = 1; step < participants; ++step) {
      while (take((self + step) % participants, rangeGen, false, index)) {
        runTaken();
      }
    }
    if (ran != 0 && self != 0) {
      reports[self].value.store(pack(generation, ran), std::memory_order_release);
    }
    return ran;
  }

  // Chunks of `loop` that participants other than the caller have reported done.
  std::size_t reportedByWorkers(std::uint64_t loop) const {
    std::size_t total = 0;
    for (std::size_t p = 1; p < participants; ++p) {
      const std::uint64_t report = reports[p].value.load(std::memory_order_acquire);
      if (generationOf(report) == generationOf(loop)) {
        total += static_cast<std::size_t>(countOf(report));
      }
    }
    return total;
  }

  const std::size_t participants;
  const std::size_t maxChunks;
  Line published;                             // the current loop: generation and chunk count
  alignas(64) std::atomic<bool> taken{false}; // held by the caller whose loop this is
  std::uint64_t generation = 0;
  detail::RangeFunction function = nullptr;
  void *context = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t chunk = 0;
  std::exception_ptr error;
  std::mutex errorMutex;
  std::vector<Line> ranges;  // per participant: generation, and the range not yet taken
  std::vector<Line> reports; // per participant: generation and chunks run
};

class Pool {
public:
  explicit Pool(std::size_t threads)
      : threadCount_(std::max<std::size_t>(1, threads)), fast_(threadCount_) {
    workers_.reserve(threadCount_ - 1);
    try {
      for (std::size_t i = 0; i + 1 < threadCount_; ++i) {
        // std::bad_alloc when memory for its stack could not be had.
        workers_.push_back(startThread([this, i] { run(i + 1); }));
      }
    } catch (...) {
      stop(); // no destructor runs for a pool that failed to start
      throw;
    }
  }

  ~Pool() { stop(); }

  std::size_t threadCount() const { return threadCount_; }

  // Runs the loop through the fast slot; false (nothing run) when another caller holds it.
  bool tryBroadcast(detail::RangeFunction function, void *context, std::size_t begin,
                    std::size_t end, std::size_t chunk, std::size_t chunkCount) {
    if (chunkCount > fast_.maxChunks || fast_.taken.exchange(true, std::memory_order_acquire)) {
      return false;
    }
    fast_.function = function;
    fast_.context = context;
    fast_.begin = begin;
    fast_.end = end;
    fast_.chunk = chunk;
    fast_.error = nullptr;
    const std::uint64_t loop = Broadcast::pack(++fast_.generation, chunkCount);
    fast_.shareOut(fast_.generation, chunkCount);
    // Sequentially consistent with the sleepers' count: either a worker going to sleep sees this
    // loop, or this caller sees the sleeper and wakes it.
    fast_.published.value.store(loop);
    if (sleepers_.load() > 0) {
      { std::lock_guard lock(mutex_); }
      wake_.notify_all();
    }
    insideParallelFor = true;
    const std::size_t own = fast_.work(0, loop);
    insideParallelFor = false;
    // Workers that claimed a chunk are usually microseconds from done: spin, then yield the core
    // in case one of them waits for it.
    for (int spin = 0; own + fast_.reportedByWorkers(loop) != chunkCount; ++spin) {
      if (spin < kSpins) {
        cpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
    std::exception_ptr error = std::exchange(fast_.error, nullptr);
    fast_.taken.store(false, std::memory_order_release);
    if (error) {
      std::rethrow_exception(error);
    }
    return true;
  }

  // Runs the loop through the shared list, for callers that find the fast slot taken.
  void execute(Job &job) {
    {
      std::lock_guard lock(mutex_);
      job.next = head_;
      head_ = &job;
      listed_.fetch_add(1);
    }
    wake_.notify_all();
    insideParallelFor = true;
    job.work();
    insideParallelFor = false;
    {
      std::lock_guard lock(mutex_);
      unlink(job); // no worker can take the job from here on
      listed_.fetch_sub(1);
    }
    // Workers that took the job finish their chunks; wait for them before the job leaves scope.
    auto finished = [&] { return job.workersOn.load(std::memory_order_acquire) == 0; };
    for (int spin = 0; spin < kSpins && !finished(); ++spin) {
      cpuRelax();
    }
    if (!finished()) {
      std::unique_lock lock(mutex_);
      done_.wait(lock, finished);
    }
  }

private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_.store(true);
    }
    wake_.notify_all();
    for (auto &worker : workers_) {
      worker.join();
    }
  }

  void unlink(Job &job) {
    for (Job **link = &head_; *link != nullptr; link = &(*link)->next) {
      if (*link == &job) {
        *link = job.next;
        return;
      }
    }
  }

  void run(std::size_t self) {
    insideParallelFor = true;
    std::uint64_t lastLoop = 0;
    // Runs the published loop if it is new to this worker; true when it was.
    auto joinPublished = [&] {
      const std::uint64_t loop = fast_.published.value.load(std::memory_order_acquire);
      if (loop == lastLoop) {
        return false;
      }
      lastLoop = loop;
      fast_.work(self, loop);
      return true;
    };
    for (;;) {
      // Loops often follow each other closely (a decoder step runs dozens): watch for the next
      // one for a while before sleeping, which costs a system call on both sides.
      auto deadline = std::chrono::steady_clock::now() + kWatchTime;
      for (unsigned spin = 1;; ++spin) {
        if (joinPublished()) {
          deadline = std::chrono::steady_clock::now() + kWatchTime;
        }
        if (listed_.load(std::memory_order_acquire) != 0 ||
            stopping_.load(std::memory_order_relaxed)) {
          break;
        }
        if (spin % 64 == 0 && std::chrono::steady_clock::now() >= deadline) {
          break;
        }
        cpuRelax();
      }
      std::unique_lock lock(mutex_);
      Job *job = nullptr;
      sleepers_.fetch_add(1);
      wake_.wait(lock, [&] {
        return stopping_.load() || (job = firstOpenJob()) != nullptr ||
               fast_.published.value.load() != lastLoop;
      });
      sleepers_.fetch_sub(1);
      if (stopping_.load()) {
        return;
      }
      if (job == nullptr) {
        continue; // a loop in the fast slot: joined without the lock
      }
      job->workersOn.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      job->work();
      lock.lock();
      // Under the lock, so a caller between its check and its wait cannot miss the wake-up.
      job->workersOn.fetch_sub(1, std::memory_order_release);
      done_.notify_all();
    }
  }

  Job *firstOpenJob() const {
    for (Job *job = head_; job != nullptr; job = job->next) {
      if (job->nextChunk.load(std::memory_order_relaxed) < job->chunkCount) {
        return job;
      }
    }
    return nullptr;
  }

  const std::size_t threadCount_;
  Broadcast fast_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job *head_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> listed_{0};   // jobs in the list
  std::atomic<std::size_t> sleepers_{0}; // workers asleep, or about to be, on wake_
  std::vector<std::thread> workers_;
};

std::mutex configMutex;
std::size_t requestedThreads = 0;

// The hardware threads this process may run on: fewer than the machine has when it is pinned
// (taskset, a container's CPU set). More threads than that would wait on each other's cores.
std::size_t usableHardwareThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Pool &pool() {
  static Pool instance([] {
    std::lock_guard lock(configMutex);
    std::size_t count = requestedThreads;
    if (count == 0) {
      count = usableHardwareThreads();
    }
    return count;
  }());
  return instance;
}

} // namespace

void setParallelThreadCount(std::size_t count) {
  std::lock_guard lock(configMutex);
  requestedThreads = count;
}

std::size_t parallelThreadCount() { return pool().threadCount(); }

namespace detail {

void parallelForImpl(std::size_t begin, std::size_t end, std::size_t grain,
                     std::size_t chunksPerThread, RangeFunction function, void *context) {
  if (end <= begin) {
    return;
  }
  const std::size_t length = end - begin;
  grain = std::max<std::size_t>(1, grain);
  if (length <= grain || insideParallelFor) {
    function(context, begin, end);
    return;
  }
  Pool &workers = pool();
  const std::size_t threads = workers.threadCount();
  if (threads == 1) {
    function(context, begin, end);
    return;
  }
  const std::size_t wanted = std::min(
      length / grain, threads * std::clamp<std::size_t>(chunksPerThread, 1, kMaxChunksPerThread));
  const std::size_t chunk = (length + wanted - 1) / wanted;
  Job job;
  job.function = function;
  job.context = context;
  job.begin = begin;
  job.end = end;
  job.chunk = chunk;
  job.chunkCount = (length + chunk - 1) / chunk;
  if (workers.tryBroadcast(function, context, begin, end, chunk, job.chunkCount)) {
    return;
  }
  workers.execute(job);
  if (job.error) {
    std::rethrow_exception(job.error);
  }
}

} // namespace detail
} // namespace platform::runner
