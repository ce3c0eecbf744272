/*
 * Forks a child that runs the body under resource limits and reports over two channels: text
 * through a pipe, the kind of ending through its exit status. The parent reads the pipe to its
 * end, then reaps the child and merges both into one outcome.
 */
#include "support/limited.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "fm_kestry/common/errors.hpp"

namespace fmk::testing {

namespace {

constexpr int kReturned = 0, kError = 3, kOther = 4;

void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // A pipe may accept only part of the buffer, so each pass resumes after the bytes already
    // taken.
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

ChildOutcome run_limited(const std::function<std::string()>& body, const Limits& limits) {
  int fds[2];
  if (::pipe(fds) != 0) return {ChildOutcome::End::Crashed, "pipe failed", 0};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {ChildOutcome::End::Crashed, "fork failed", 0};
  }
  if (pid == 0) {
    ::close(fds[0]);
    rlimit cpu{limits.cpu_seconds, limits.cpu_seconds};
    ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
    // An address-sanitizer build reserves terabytes of shadow memory: there only time is limited.
    rlimit as{limits.address_space, limits.address_space};
    ::setrlimit(RLIMIT_AS, &as);
#endif
    int code = kReturned;
    try {
      write_all(fds[1], body());
    } catch (const Error& e) {
      write_all(fds[1], e.what());
      code = kError;
    } catch (const std::bad_alloc&) {
      write_all(fds[1], "out of memory");
      code = kOther;
    } catch (const std::exception& e) {
      write_all(fds[1], std::string("unexpected exception: ") + e.what());
      code = kOther;
    } catch (...) {
      code = kOther;
    }
    ::close(fds[1]);
    ::_exit(code);  // no destructors or gtest teardown of the parent's state in the child
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    // Draining comes before waiting: a child whose text exceeds the pipe's capacity would
    // otherwise block in write while the parent waited forever. End of file arrives only once
    // every write end is closed, the parent's own included.
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return {ChildOutcome::End::Crashed, "wait failed", 0};
  }
  ChildOutcome out;
  // Linux reports ru_maxrss in kibibytes, so 2048 becomes 2097152 bytes.
  out.peak_rss = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kReturned) {
    out.end = ChildOutcome::End::Returned;
    out.text = text;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kError) {
    out.end = ChildOutcome::End::Error;
    out.text = text;
  } else if (WIFSIGNALED(status)) {
    // This branch and the next leave end at its default, Crashed.
    out.text = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                ::strsignal(WTERMSIG(status)) + ")";
  } else {
    // A bad_alloc arrives as "out of memory"; a non-standard exception sends nothing and yields
    // "exit status 4".
    out.text = text.empty() ? "exit status " + std::to_string(WEXITSTATUS(status)) : text;
  }
  return out;
}

}  // namespace fmk::testing
