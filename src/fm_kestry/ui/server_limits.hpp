#pragma once
// How much the dashboard's server takes on at once and how long one request may take to arrive.
#include <chrono>
#include <cstddef>

namespace fmk::ui {

struct ServerLimits {
  // From the connection's start to the end of its request (headers and body).
  std::chrono::milliseconds request_deadline{10000};
  // Connections open at once, a request's answer included. Past it the oldest connection still
  // sending its request is answered 503 (a whole request it has sent is answered instead); when none
  // is, the new one is answered 503. Connections waiting for room count too, up to four times the
  // cap: past that a new one is answered 503 as it is accepted. Every 503 says to retry after a second.
  size_t max_connections = 64;
  size_t page_workers = 6;    // GET and HEAD
  size_t action_workers = 3;  // POST (a Reload waits for a whole analysis)
  size_t max_body = 64 * 1024;
  size_t max_header = 16 * 1024;
};

}  // namespace fmk::ui
