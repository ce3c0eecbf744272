#pragma once
// The dashboard's connection handling in front of the HTTP library's request processing: every
// connection is read whole (request line, headers and body) by one reader thread against one deadline,
// ambiguous or oversized requests are refused there, and only complete requests reach a bounded pool of
// workers, pages and form actions apart so that a long action never starves the pages' status polls.
#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fm_kestry/ui/server_limits.hpp"

namespace fmk::ui {

// What one request's head says, as far as the front checks it: the status of the refusal (0 when the
// request may go on) and the body length it declares.
struct HeadCheck {
  int refuse = 0;
  size_t content_length = 0;
};
// Checks the request line and header lines of `head` (ending with the blank line): 400 for what may be
// read two ways (a duplicate Host, differing lengths, a length beside Transfer-Encoding, a line that is
// not a header), 411 for a body without a length, 413 for a length over `max_body`, 505 for another
// HTTP version.
HeadCheck check_request_head(std::string_view head, size_t max_body);

// The status line's reason phrase.
std::string reason_phrase(int status);

// An httplib server whose connections go through the front. `page(status, words)` makes the short page
// of the front's own refusals, `words` saying what went wrong.
class FrontServer : public httplib::Server {
 public:
  FrontServer(const ServerLimits& limits, bool drain, std::function<std::string(int status, std::string_view words)> page);
  ~FrontServer() override;
  // Serves until stop(); false when the listening socket or the reader thread failed.
  bool serve();

 private:
  bool process_and_close_socket(socket_t sock) override;
  struct Front;
  std::unique_ptr<Front> front_;
};

}  // namespace fmk::ui
