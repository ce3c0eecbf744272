#include "fm_kestry/common/lowered.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "fm_kestry/common/chunks.hpp"

namespace fmk {

void run_lowered(int steps, const std::function<void()>& work) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  const int lowered = std::min(errno == 0 ? own + std::max(steps, 0) : own, 19);
  std::exception_ptr error;
  std::thread t;
  try {
    t = start_thread([&] {
      // Only this thread: Linux keeps a nice value per thread, and an unprivileged process could not
      // raise a pooled thread's again.
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), lowered);
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    work();
    return;
  }
  t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace fmk
