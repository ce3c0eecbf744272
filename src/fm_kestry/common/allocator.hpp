#pragma once
// How the process's allocator is set for many analyses in one process over days of use.

namespace fmk {

// Sets the allocator once per process (later calls do nothing); called before an analysis starts.
void tune_allocator();

}  // namespace fmk
