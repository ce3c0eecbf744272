#pragma once
// Work that may wait for what a person is waiting for: an analysis beside the dashboard's pages.
#include <functional>

namespace fmk {

// Runs `work` on a thread of its own, `steps` nice levels below the calling thread (at most the
// lowest), and waits for it; the threads `work` starts inherit that priority, and the caller keeps its
// own. What `work` throws is thrown here. Without a thread to be had it runs on the caller.
void run_lowered(int steps, const std::function<void()>& work);

}  // namespace fmk
