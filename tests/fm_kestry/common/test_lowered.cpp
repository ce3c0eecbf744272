/*
 * Checks that run_lowered does its work on another thread at a raised nice value, which threads
 * started by the work inherit, while the caller's stays put and exceptions from the work come back
 * to it.
 */
#include "fm_kestry/common/lowered.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace fmk {
namespace {

// On Linux, PRIO_PROCESS with a thread id reads the nice value of that one thread.
int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(RunLowered, TheWorkAndTheThreadsItStartsRunBelowTheCallerWhichKeepsItsOwn) {
  const int caller = own_nice();
  struct Case {
    int steps;
    int expected;
  };
  // Nice stops at 19, so 100 steps end there; negative steps count as none.
  const Case cases[] = {{0, caller}, {3, std::min(caller + 3, 19)}, {100, 19}, {-5, caller}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    pid_t worker = 0;
    int in_work = -100, in_child = -100;
    run_lowered(c.steps, [&] {
      worker = ::gettid();
      in_work = own_nice();
      std::thread([&] { in_child = own_nice(); }).join();
    });
    EXPECT_NE(worker, ::gettid());  // never the caller's thread, which could not be raised again
    EXPECT_EQ(in_work, c.expected);
    EXPECT_EQ(in_child, c.expected);
    EXPECT_EQ(own_nice(), caller);
  }
}

TEST(RunLowered, WhatTheWorkThrowsReachesTheCaller) {
  EXPECT_THROW(run_lowered(5, [] { throw std::runtime_error("disk full"); }), std::runtime_error);
}

}  // namespace
}  // namespace fmk
