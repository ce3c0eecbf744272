#pragma once
// Text of many items made on several threads and handed on in item order, with only a few ranges of
// it held at once: big files are formatted in parallel and written as they are made, byte for byte
// what one thread would write.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

namespace fmk {

// The cores this process may run on (its CPU affinity), at least one.
size_t usable_cores();

// A thread running `body`, or std::system_error as std::thread gives when the system has none to give.
std::thread start_thread(std::function<void()> body);

// Whether a thread may be asked of the system at all (a test may say no).
bool threads_offered();

// `work` beside the calling thread: on a thread of its own when one can be had, else on the calling
// thread once its result is asked for. A shortage of threads slows the work, never fails it. Only for
// work that waits for nothing the caller does before asking for the result.
template <class F>
std::future<std::invoke_result_t<F&>> beside(F work) {
  if (threads_offered()) {
    try {
      return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
    }
  }
  return std::async(std::launch::deferred, std::move(work));
}

// `work` beside the calling thread as `beside` runs it, except that without a thread it is done at once
// on the calling thread: for work that the caller's other work waits for before the result is asked.
template <class F>
std::future<std::invoke_result_t<F&>> beside_or_now(F work) {
  auto result = beside(std::move(work));
  if (result.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) result.wait();
  return result;
}

// The text of one range of items, and a second text the caller may fill beside it.
struct TextChunk {
  std::string text;
  std::string side;
};

// Formats items [0, count) in ranges of `per_chunk`: `format(from, to, chunk)` appends their text to
// the chunk (on any thread; it may only read what it shares), and `take(chunk)` gets the chunks on the
// calling thread in item order. Formatting runs at most a few chunks ahead of `take`. A failure of
// `format` is raised once the chunks before it are taken; a failure of `take` stops the rest; either
// comes out only after every thread has ended.
void format_in_order(size_t count, size_t per_chunk, const std::function<void(size_t, size_t, TextChunk&)>& format,
                     const std::function<void(TextChunk&)>& take);

// Runs `work(from, to)` over ranges of items that together cover [0, count) exactly once, on up to the
// usable cores or `max_workers` threads (0: no more limit), the calling thread among them; each range
// holds at least `min_range` items. `work` may only change what its own items own. Each range reads as
// if on the calling thread (its read log, record of reads and damaged-input collector), and what the
// ranges report comes out in range order. A failure comes out as the one-thread loop would give it,
// that of the lowest range that failed, once every thread has ended; ranges past it may not have run.
void for_ranges(size_t count, size_t min_range, const std::function<void(size_t, size_t)>& work,
                size_t max_workers = 0);

namespace testing {
// While one lives, every thread asked for through start_thread or beside is refused, as when the
// process is at its limit of threads.
class ThreadShortage {
 public:
  ThreadShortage();
  ~ThreadShortage();
  ThreadShortage(const ThreadShortage&) = delete;
  ThreadShortage& operator=(const ThreadShortage&) = delete;
};
}  // namespace testing

}  // namespace fmk
