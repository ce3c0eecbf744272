#include "fm_kestry/common/chunks.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "fm_kestry/common/json_read_log.hpp"

namespace fmk {

namespace {
std::atomic<int> refusing_threads{0};
}  // namespace

bool threads_offered() { return refusing_threads.load() == 0; }

std::thread start_thread(std::function<void()> body) {
  if (!threads_offered())
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread to be had");
  return std::thread(std::move(body));
}

namespace testing {
ThreadShortage::ThreadShortage() { ++refusing_threads; }
ThreadShortage::~ThreadShortage() { --refusing_threads; }
}  // namespace testing

size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void format_in_order(size_t count, size_t per_chunk, const std::function<void(size_t, size_t, TextChunk&)>& format,
                     const std::function<void(TextChunk&)>& take) {
  per_chunk = std::max<size_t>(per_chunk, 1);
  const size_t chunks = (count + per_chunk - 1) / per_chunk;
  const size_t workers = std::min(usable_cores(), chunks);
  auto one_by_one = [&] {
    TextChunk chunk;
    for (size_t k = 0; k < chunks; ++k) {
      chunk.text.clear();
      chunk.side.clear();
      format(k * per_chunk, std::min(count, (k + 1) * per_chunk), chunk);
      take(chunk);
    }
  };
  if (workers <= 1) return one_by_one();

  struct Slot {
    TextChunk chunk;
    bool ready = false;
    std::exception_ptr failure;
  };
  std::vector<Slot> slots(chunks);
  const size_t ahead = workers + 2;  // chunks made but not yet taken, at most
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;                 // the next chunk to format
  size_t taken = 0;                // chunks handed to `take`
  size_t limit = chunks;           // no chunk at or past a failed one is started
  bool stopped = false;            // `take` failed
  // Taken chunks, emptied, for the next ones: their buffers keep their size, so a long run of chunks
  // neither regrows nor touches fresh memory for each.
  std::vector<TextChunk> spare;

  auto work = [&] {
    for (;;) {
      size_t k;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopped || next >= limit || next < taken + ahead; });
        if (stopped || next >= limit) return;
        k = next++;
      }
      TextChunk chunk;
      {
        std::lock_guard lock(mutex);
        if (!spare.empty()) {
          chunk = std::move(spare.back());
          spare.pop_back();
        }
      }
      std::exception_ptr failure;
      try {
        format(k * per_chunk, std::min(count, (k + 1) * per_chunk), chunk);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        slots[k].chunk = std::move(chunk);
        slots[k].failure = failure;
        slots[k].ready = true;
        if (failure) limit = std::min(limit, k + 1);
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  std::exception_ptr failure;
  // Short of threads, the ones there are make every chunk; with none at all, this one does.
  try {
    for (size_t i = 0; i < workers; ++i) threads.push_back(start_thread(work));
  } catch (const std::system_error&) {
  }
  if (threads.empty()) return one_by_one();
  try {
    for (size_t k = 0; k < chunks; ++k) {
      TextChunk chunk;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slots[k].ready; });
        if (slots[k].failure) {
          failure = slots[k].failure;
          break;
        }
        chunk = std::move(slots[k].chunk);
        taken = k + 1;
      }
      changed.notify_all();
      take(chunk);
      chunk.text.clear();
      chunk.side.clear();
      std::lock_guard lock(mutex);
      spare.push_back(std::move(chunk));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  changed.notify_all();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void for_ranges(size_t count, size_t min_range, const std::function<void(size_t, size_t)>& work,
                size_t max_workers) {
  min_range = std::max<size_t>(min_range, 1);
  size_t workers = std::min(usable_cores(), count / min_range);
  if (max_workers) workers = std::min(workers, max_workers);
  if (workers <= 1) {
    if (count) work(0, count);
    return;
  }
  // A few ranges per thread even out rows that cost more than others.
  const size_t per_range = std::max(min_range, (count + 4 * workers - 1) / (4 * workers));
  const size_t ranges = (count + per_range - 1) / per_range;
  // Handed out here, in range order, whichever thread then runs the range.
  std::vector<ReadContext> contexts;
  contexts.reserve(ranges);
  for (size_t k = 0; k < ranges; ++k) contexts.push_back(hand_out_read_context());
  std::atomic<size_t> next{0};
  std::atomic<size_t> limit{ranges};  // no range past a failed one is started
  std::mutex mutex;
  size_t failed_at = ranges;
  std::exception_ptr failure;
  auto run = [&] {
    for (size_t k; (k = next.fetch_add(1)) < limit.load();) {
      try {
        const ReadContextScope read_as_caller(contexts[k]);
        work(k * per_range, std::min(count, (k + 1) * per_range));
      } catch (...) {
        std::lock_guard lock(mutex);
        if (k < failed_at) {
          failed_at = k;
          failure = std::current_exception();
          limit.store(k);
        }
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  // With no thread to be had just now, the threads there are (this one at least) do every range.
  try {
    for (size_t i = 1; i < workers; ++i) threads.push_back(start_thread(run));
  } catch (const std::system_error&) {
  }
  run();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace fmk
