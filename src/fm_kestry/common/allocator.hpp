#pragma once
// How the process's allocator is set: for every run, and for the dashboard's many analyses over days.

namespace fmk {

// Caps the allocator's arenas, once per process (later calls do nothing); called before an analysis.
void tune_allocator();

// For a process that runs analysis after analysis (the dashboard): big transient buffers get pages of
// their own, so resident memory returns to a steady level. A single run skips it: the fresh pages cost
// the import about half again its CPU time.
void keep_memory_steady();

}  // namespace fmk
