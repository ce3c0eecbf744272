#pragma once
// How the process's allocator is set: for every run, and for the dashboard's many analyses over days;
// and how big buffers filled from start to end get their memory.
#include <cstddef>
#include <string>

namespace fmk {

// Caps the allocator's arenas, once per process (later calls do nothing); called before an analysis.
void tune_allocator();

// For a process that runs analysis after analysis (the dashboard): big transient buffers get pages of
// their own, so resident memory returns to a steady level. A single run skips it: the fresh pages cost
// the import about half again its CPU time.
void keep_memory_steady();

// A big buffer is filled once from start to end: asked for in large pages, it costs a few page faults
// where it would cost one per small page. Only buffers the allocator maps on their own (from 32 MiB on,
// whatever its threshold) are advised, so that no shared heap memory takes large pages.
void advise_large_pages(const void* start, size_t bytes);

// Room for at least `bytes` in `text`, a buffer filled again and again from its start: at least 32 MiB,
// so that it is mapped on its own and asked for in large pages (pages are taken only as it fills).
void reserve_large(std::string& text, size_t bytes);

}  // namespace fmk
