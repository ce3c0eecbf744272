#include "fm_kestry/common/allocator.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "fm_kestry/common/chunks.hpp"

namespace fmk {

void tune_allocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The analysis's many short-lived workers would each get an arena of their own, and what they free
    // stays resident in it; as many arenas as cores keep the peak to what is held.
    mallopt(M_ARENA_MAX, static_cast<int>(std::max<size_t>(usable_cores(), 2)));
  });
}

void keep_memory_steady() {
  tune_allocator();
  static std::once_flag once;
  std::call_once(once, [] {
    // Big transient tables and texts get pages of their own, given back as they are freed. Inside the
    // arenas they leave holes that the small objects kept between analyses pin, and resident memory
    // would stand far above what is held and drift with each analysis. A fixed threshold also stops the
    // allocator from raising it after the first big buffer is freed; below 1 MiB the fresh pages of the
    // many middle-sized buffers cost more time than they save memory.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  });
}

namespace {
constexpr size_t kOwnMapping = size_t{32} << 20;
}  // namespace

void advise_large_pages(const void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kOwnMapping) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
#else
  (void)start;
  (void)bytes;
#endif
}

void reserve_large(std::string& text, size_t bytes) {
  if (text.capacity() >= bytes) return;
  text.reserve(std::max(bytes, kOwnMapping));
  advise_large_pages(text.data(), text.capacity());
}

}  // namespace fmk
