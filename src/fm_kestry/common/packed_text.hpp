#pragma once
// Text kept as a run of zstd frames, each holding up to 16 MB of the text with its size recorded: a
// frame is made on another thread while the text after it is still being made, and a reader unpacks
// the run as one text (`zstd -d` gives the text back).
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fmk {

// A frame's compression. A frame's matches reach back to its start (a window of its size).
struct Packing {
  int level = 3;
  int min_match = 0;   // 0: the level's own
  int search_log = 0;  // 0: the level's own
};

inline constexpr int kPackWindowLog = 24;
inline constexpr size_t kPackFrameBytes = size_t{1} << kPackWindowLog;

// One frame of `text` in `out`, made with this thread's compressor.
void pack_frame(std::string_view text, const Packing& packing, std::string& out);

// Text given in any pieces, packed a frame's worth at a time, a few frames at once on other threads;
// the frames go to `sink` in order on the calling thread. A frame's text buffer, once packed, takes the
// text after it: a fresh one would be regrown and its pages touched anew.
class PackedText {
 public:
  using Sink = std::function<void(std::string_view frame)>;
  PackedText(Sink sink, const Packing& packing);
  ~PackedText();  // frames still being made are waited for and dropped
  PackedText(const PackedText&) = delete;
  PackedText& operator=(const PackedText&) = delete;

  // A frame made elsewhere, after the text given before it.
  void frame(std::string_view packed);
  void text(std::string_view bytes);
  // Packs what is left (an empty text is one empty frame) and hands every frame to the sink.
  void finish();

 private:
  struct Packed {
    std::string frame;
    std::shared_ptr<std::string> text;  // emptied, for the text after it
  };
  void flush();
  void drain(size_t left);

  Sink sink_;
  Packing packing_;
  size_t in_flight_;
  std::string pending_;
  std::vector<std::string> spare_;
  std::deque<std::future<Packed>> jobs_;
  bool framed_ = false;
};

}  // namespace fmk
