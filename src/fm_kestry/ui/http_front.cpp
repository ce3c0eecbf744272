#include "fm_kestry/ui/http_front.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace fmk::ui {

namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is still read (and what arrives dropped) so that the client reads the
// refusal instead of a reset.
constexpr std::chrono::milliseconds kLinger{2000};

// Connections held at once (those waiting for the reader included) as a multiple of the cap.
constexpr size_t kHeldPerConnection = 4;

bool token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool request_line_ok(std::string_view line, int& refuse) {
  const size_t a = line.find(' ');
  const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return false;
  const std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1),
                         version = line.substr(b + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](unsigned char c) { return token_char(c); }))
    return false;
  if (target.empty() || std::any_of(target.begin(), target.end(), [](unsigned char c) { return c < 0x21 || c == 0x7f; }))
    return false;
  if (version == "HTTP/1.1" || version == "HTTP/1.0") return true;
  if (version.rfind("HTTP/", 0) == 0) refuse = 505;
  return false;
}

// Words for the front's own refusals: what went wrong, never how.
std::string_view refusal_words(int status) {
  switch (status) {
    case 400: return "The request could not be understood.";
    case 408: return "The request took too long to arrive.";
    case 411: return "The request must state its length.";
    case 413: return "The request is larger than this dashboard accepts.";
    case 431: return "The request's header lines are too long.";
    case 503: return "The dashboard is busy; try again in a moment.";
    case 505: return "Only HTTP/1.0 and HTTP/1.1 are served.";
    default: return "";
  }
}

// A bounded set of workers, started as the work needs them. A worker that cannot be started leaves
// the work to those that run; with none at all the job is refused.
class Pool {
 public:
  explicit Pool(size_t max) : max_(std::max<size_t>(max, 1)) {}
  bool submit(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (stop_) return false;
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_.size() < max_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
      }
    }
    if (threads_.empty()) {
      jobs_.pop_back();
      return false;
    }
    cv_.notify_one();
    return true;
  }
  // With `drain` the jobs under way and queued finish first; otherwise the workers are left to the
  // process's end.
  void shutdown(bool drain) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) {
      if (drain) t.join();
      else t.detach();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

// A request already read whole, and the socket its answer goes to within a deadline of its own.
class ReadRequest final : public httplib::Stream {
 public:
  ReadRequest(int fd, std::string request, std::chrono::milliseconds write_limit)
      : fd_(fd), in_(std::move(request)), limit_(write_limit) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return wait_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!wait_writable()) break;
      const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        break;
      }
      done += static_cast<size_t>(n);
    }
    return done == 0 && size > 0 ? -1 : static_cast<ssize_t>(done);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // The answer's deadline runs from its first byte: an analysis before it may take minutes.
  bool wait_writable() const {
    if (!deadline_) deadline_ = Clock::now() + limit_;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      return r > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
    }
  }
  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
  }

  int fd_;
  std::string in_;
  size_t pos_ = 0;
  std::chrono::milliseconds limit_;
  mutable std::optional<Clock::time_point> deadline_;
};

}  // namespace

HeadCheck check_request_head(std::string_view head, size_t max_body) {
  HeadCheck out;
  bool first = true, host = false, transfer_encoding = false;
  std::optional<unsigned long long> length;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) return {400, 0};
    if (first) {
      first = false;
      int refuse = 400;
      if (!request_line_ok(line, refuse)) return {refuse, 0};
      continue;
    }
    // A folded line, a line without a name and a colon, a name with blanks: each may be read two ways.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return {400, 0};
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return token_char(c); })) return {400, 0};
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    const std::string key = lower(name);
    if (key == "host") {
      if (host) return {400, 0};
      host = true;
    } else if (key == "content-length") {
      if (!all_digits(value) || value.size() > 15) return {400, 0};
      const unsigned long long n = std::stoull(std::string(value));
      if (length && *length != n) return {400, 0};
      length = n;
    } else if (key == "transfer-encoding") {
      transfer_encoding = true;
    }
  }
  if (first) return {400, 0};
  if (length && transfer_encoding) return {400, 0};
  if (transfer_encoding) return {411, 0};
  if (length && *length > max_body) return {413, 0};
  out.content_length = length ? static_cast<size_t>(*length) : 0;
  return out;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

struct FrontServer::Front {
  Front(FrontServer& s, const ServerLimits& l, bool d, std::function<std::string(int, std::string_view)> p)
      : server(s), limits(l), drain(d), page(std::move(p)), pages(l.page_workers), actions(l.action_workers) {}

  struct Conn {
    int fd = -1;
    Clock::time_point opened, deadline;
    std::string buf;
    size_t head_end = std::string::npos;
    size_t need = 0;
    bool lingering = false;  // refused: read and dropped until the client closes or the linger ends
  };
  enum class Next { Wait, Complete, Close, Refuse };

  FrontServer& server;
  const ServerLimits limits;
  const bool drain;
  const std::function<std::string(int, std::string_view)> page;
  Pool pages, actions;

  std::mutex mu;
  std::vector<int> incoming;  // accepted, not yet seen by the reader
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::atomic<size_t> answering{0};  // handed to a worker, not yet closed
  std::atomic<size_t> held{0};       // accepted and not yet closed, wherever they wait
  std::thread reader;
  bool inline_reads = false;  // set at start, before any connection comes

  bool start() {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    try {
      reader = std::thread([this] { read_loop(); });
    } catch (const std::system_error& e) {
      // No thread to be had just now: the accepting thread reads each request itself, one at a time,
      // rather than the dashboard not starting at all.
      inline_reads = true;
      std::cerr << "[ui] requests are read one at a time: no thread could be started for them (" << e.what()
                << ")" << std::endl;
    }
    return true;
  }

  // The reader's work for one connection, on the accepting thread: read within the deadline, then
  // answered by a worker, or here when no worker can be had.
  void read_here(int fd) {
    ++held;
    Conn c;
    c.fd = fd;
    c.opened = Clock::now();
    c.deadline = c.opened + limits.request_deadline;
    for (;;) {
      pollfd polled{fd, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - Clock::now()).count();
      if (::poll(&polled, 1, static_cast<int>(std::clamp<long long>(left, 0, 60000))) < 0 && errno != EINTR) break;
      const auto now = Clock::now();
      Next next = Next::Wait;
      int status = 0;
      if (polled.revents) next = read_some(c, status);
      if (next == Next::Wait && c.deadline <= now) {
        if (c.lingering) break;
        next = Next::Refuse;
        status = 408;
      }
      if (next == Next::Complete) {
        hand_over(c);
        return;
      }
      if (next == Next::Close) break;
      if (next == Next::Refuse) refuse(c, status, now);
    }
    close_held(fd);
  }

  // On the accepting thread. The cap is kept by the reader, which makes room by closing the oldest
  // sender; while it catches up, accepted connections wait for it. Past a hard bound on all of them a
  // new one is refused here, so a flood of connections cannot use up the process's open files.
  void admit(int fd) {
    if (inline_reads) return read_here(fd);
    if (held >= limits.max_connections * kHeldPerConnection) {
      short_answer(fd, 503);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      return;
    }
    ++held;
    {
      std::lock_guard lock(mu);
      incoming.push_back(fd);
    }
    notify();
  }
  void close_held(int fd) {
    ::close(fd);
    --held;
  }
  void notify() { (void)!::write(wake[1], "x", 1); }

  void shutdown() {
    stopping = true;
    notify();
    if (reader.joinable()) reader.join();
    pages.shutdown(drain);
    actions.shutdown(drain);
  }

  void short_answer(int fd, int status) const {
    const std::string body = page(status, refusal_words(status));
    const std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                            "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) +
                            "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
                            "Content-Security-Policy: frame-ancestors 'none'\r\n" +
                            // Busy for a moment only: the browser may ask again at once.
                            std::string(status == 503 ? "Retry-After: 1\r\n" : "") + "\r\n" + body;
    (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void refuse(Conn& c, int status, Clock::time_point now) const {
    short_answer(c.fd, status);
    ::shutdown(c.fd, SHUT_WR);
    c.lingering = true;
    c.buf.clear();
    c.buf.shrink_to_fit();
    c.deadline = now + kLinger;
  }

  Next read_some(Conn& c, int& status) const {
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) return Next::Close;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Next::Wait;
        return Next::Close;
      }
      if (c.lingering) continue;
      const size_t before = c.buf.size();
      c.buf.append(chunk, static_cast<size_t>(n));
      if (c.head_end == std::string::npos) {
        const size_t end = c.buf.find("\r\n\r\n", before < 3 ? 0 : before - 3);
        if (end == std::string::npos) {
          if (c.buf.size() > limits.max_header) {
            status = 431;
            return Next::Refuse;
          }
          continue;
        }
        c.head_end = end + 4;
        const HeadCheck check = check_request_head(std::string_view(c.buf).substr(0, c.head_end), limits.max_body);
        if (check.refuse) {
          status = check.refuse;
          return Next::Refuse;
        }
        c.need = c.head_end + check.content_length;
      }
      if (c.buf.size() >= c.need) {
        c.buf.resize(c.need);  // anything after one request is not read: one request per connection
        return Next::Complete;
      }
    }
  }

  void hand_over(Conn& c) {
    const int fd = c.fd;
    const bool action = c.buf.rfind("POST ", 0) == 0;
    ++answering;
    auto request = std::make_shared<std::string>(std::move(c.buf));
    auto job = [this, fd, request] { answer(fd, std::move(*request)); };
    if (!(action ? actions : pages).submit(std::move(job))) {
      if (inline_reads) return answer(fd, std::move(*request));  // no worker either: answered here
      --answering;
      short_answer(fd, 503);
      close_held(fd);
    }
  }

  void answer(int fd, std::string request) {
    try {
      ReadRequest stream(fd, std::move(request), limits.request_deadline);
      bool closed = false;
      server.process_request(stream, true, closed, [](httplib::Request&) {});
    } catch (const std::exception& e) {
      std::cerr << "[ui] a request could not be answered: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "[ui] a request could not be answered" << std::endl;
    }
    ::shutdown(fd, SHUT_WR);
    close_held(fd);
    --answering;
  }

  void read_loop() {
    std::vector<Conn> conns, kept;
    std::vector<pollfd> polled;
    while (!stopping) {
      polled.assign(1, pollfd{wake[0], POLLIN, 0});
      auto now = Clock::now();
      int timeout = -1;
      for (const Conn& c : conns) {
        polled.push_back(pollfd{c.fd, POLLIN, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
        const int ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
      if (polled[0].revents) {
        char drop[256];
        while (::read(wake[0], drop, sizeof drop) > 0) {
        }
      }
      now = Clock::now();
      // What arrived is read before new connections are let in, so a request that has arrived is
      // never the one making room for them.
      kept.clear();
      for (size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        Next next = Next::Wait;
        int status = 0;
        if (polled[i + 1].revents) next = read_some(c, status);
        if (next == Next::Wait && c.deadline <= now) {
          if (c.lingering) {
            next = Next::Close;
          } else {
            next = Next::Refuse;
            status = 408;
          }
        }
        switch (next) {
          case Next::Wait: kept.push_back(std::move(c)); break;
          case Next::Complete: hand_over(c); break;
          case Next::Close: close_held(c.fd); break;
          case Next::Refuse:
            refuse(c, status, now);
            kept.push_back(std::move(c));
            break;
        }
      }
      conns.swap(kept);
      std::vector<int> fresh;
      {
        std::lock_guard lock(mu);
        fresh.swap(incoming);
      }
      for (const int fd : fresh) {
        if (conns.size() + answering >= limits.max_connections) {
          // The oldest connection still sending (a refused one first) makes room; when every open one is
          // being answered, the new one is told the dashboard is busy.
          auto victim = conns.end();
          for (auto it = conns.begin(); it != conns.end(); ++it)
            if (victim == conns.end() || std::pair(!it->lingering, it->opened) < std::pair(!victim->lingering, victim->opened))
              victim = it;
          if (victim == conns.end()) {
            short_answer(fd, 503);
            ::shutdown(fd, SHUT_WR);
            close_held(fd);
            continue;
          }
          // What it has sent is read first: a request already whole is answered; one still coming is
          // told to ask again, never closed unanswered.
          int status = 0;
          if (!victim->lingering && read_some(*victim, status) == Next::Complete) {
            hand_over(*victim);
          } else {
            if (!victim->lingering) short_answer(victim->fd, 503);
            ::shutdown(victim->fd, SHUT_WR);
            close_held(victim->fd);
          }
          conns.erase(victim);
        }
        Conn c;
        c.fd = fd;
        c.opened = now;
        c.deadline = now + limits.request_deadline;
        conns.push_back(std::move(c));
      }
    }
    for (const Conn& c : conns) close_held(c.fd);
    std::lock_guard lock(mu);
    for (const int fd : incoming) close_held(fd);
    incoming.clear();
  }
};

namespace {

// The library's accept loop hands each accepted socket over here at once; the front does the rest.
class HandOver final : public httplib::TaskQueue {
 public:
  explicit HandOver(std::function<void()> on_shutdown) : on_shutdown_(std::move(on_shutdown)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { on_shutdown_(); }

 private:
  std::function<void()> on_shutdown_;
};

}  // namespace

FrontServer::FrontServer(const ServerLimits& limits, bool drain,
                         std::function<std::string(int status, std::string_view words)> page)
    : front_(std::make_unique<Front>(*this, limits, drain, std::move(page))) {
  new_task_queue = [this] { return new HandOver([this] { front_->shutdown(); }); };
  set_payload_max_length(limits.max_body);
}

FrontServer::~FrontServer() {
  if (front_->reader.joinable()) front_->shutdown();
  for (const int fd : front_->wake)
    if (fd >= 0) ::close(fd);
}

bool FrontServer::serve() {
  if (!front_->start()) {
    std::cerr << "[ui] the dashboard's request reader could not be started" << std::endl;
    return false;
  }
  return listen_after_bind();
}

bool FrontServer::process_and_close_socket(socket_t sock) {
  front_->admit(sock);
  return true;
}

}  // namespace fmk::ui
