#include "fm_kestry/common/packed_text.hpp"

#include <zstd.h>

#include <algorithm>
#include <mutex>

#include "fm_kestry/common/allocator.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"

namespace fmk {

namespace {

struct Compressor {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> ctx{ZSTD_createCCtx(), ZSTD_freeCCtx};
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
};

// Contexts and output buffers used again from frame to frame, where fresh ones would be allocated and
// their pages touched anew: most frames are packed on a thread made for them, so a context kept per
// thread would last one frame. As many are kept as frames are packed at once, a few.
class Compressors {
 public:
  std::unique_ptr<Compressor> take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<Compressor> c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    return std::make_unique<Compressor>();
  }
  void give(std::unique_ptr<Compressor> c) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kKept) idle_.push_back(std::move(c));
  }

 private:
  static constexpr size_t kKept = 8;
  std::mutex mu_;
  std::vector<std::unique_ptr<Compressor>> idle_;
};

Compressors& compressors() {
  static Compressors pool;
  return pool;
}

}  // namespace

// The output buffer is left uncleared: a frame fills a tenth of it or so, and clearing the rest would
// touch pages that are never used.
void pack_frame(std::string_view text, const Packing& packing, std::string& out) {
  std::unique_ptr<Compressor> held = compressors().take();
  Compressor& c = *held;
  if (!c.ctx) throw RuntimeError("zstd compressor could not be created");
  const size_t bound = ZSTD_compressBound(text.size());
  if (c.capacity < bound) {
    c.buffer.reset();
    c.buffer = std::make_unique_for_overwrite<char[]>(bound);
    c.capacity = bound;
  }
  ZSTD_CCtx* ctx = c.ctx.get();
  ZSTD_CCtx_reset(ctx, ZSTD_reset_session_and_parameters);
  size_t n = ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, packing.level);
  if (!ZSTD_isError(n) && packing.min_match) n = ZSTD_CCtx_setParameter(ctx, ZSTD_c_minMatch, packing.min_match);
  if (!ZSTD_isError(n) && packing.search_log) n = ZSTD_CCtx_setParameter(ctx, ZSTD_c_searchLog, packing.search_log);
  if (!ZSTD_isError(n)) n = ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, kPackWindowLog);
  // Each frame carries its content checksum: a flipped bit is refused when unpacked, never read as data.
  if (!ZSTD_isError(n)) n = ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
  if (!ZSTD_isError(n)) n = ZSTD_compress2(ctx, c.buffer.get(), bound, text.data(), text.size());
  if (ZSTD_isError(n)) throw RuntimeError(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
  out.assign(c.buffer.get(), n);
  compressors().give(std::move(held));
}

PackedText::PackedText(Sink sink, const Packing& packing)
    : sink_(std::move(sink)), packing_(packing), in_flight_(std::min<size_t>(usable_cores(), 4)) {}

PackedText::~PackedText() {
  for (auto& job : jobs_)
    if (job.valid()) job.wait();
}

void PackedText::frame(std::string_view packed) {
  drain(0);
  sink_(packed);
  framed_ = true;
}

void PackedText::text(std::string_view bytes) {
  while (!bytes.empty()) {
    reserve_large(pending_, kPackFrameBytes);
    const size_t n = std::min(bytes.size(), kPackFrameBytes - pending_.size());
    pending_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (pending_.size() == kPackFrameBytes) flush();
  }
}

void PackedText::finish() {
  if (!pending_.empty() || !framed_) flush();
  drain(0);
}

void PackedText::flush() {
  drain(in_flight_ - 1);
  auto text = std::make_shared<std::string>(std::move(pending_));
  pending_ = std::string();
  if (!spare_.empty()) {
    pending_ = std::move(spare_.back());
    spare_.pop_back();
  }
  jobs_.push_back(beside([text, packing = packing_] {
    Packed p;
    pack_frame(*text, packing, p.frame);
    text->clear();
    p.text = text;
    return p;
  }));
  framed_ = true;
}

// Hands the packed frames on, in order, until at most `left` are still being made.
void PackedText::drain(size_t left) {
  for (; jobs_.size() > left; jobs_.pop_front()) {
    Packed p = jobs_.front().get();
    sink_(p.frame);
    spare_.push_back(std::move(*p.text));
  }
}

}  // namespace fmk
