#include "fm_kestry/common/allocator.hpp"

#include <malloc.h>

#include <algorithm>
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

}  // namespace fmk
