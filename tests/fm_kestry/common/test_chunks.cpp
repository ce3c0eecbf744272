// Text made on several threads and taken in order: the bytes of one thread, and the first failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/json_read_log.hpp"

namespace fmk {
namespace {

// Item i is "i," in the text and "<i>" in the side text of every item divisible by 3.
void format_items(size_t from, size_t to, TextChunk& chunk) {
  for (size_t i = from; i < to; ++i) {
    chunk.text += std::to_string(i);
    chunk.text += ',';
    if (i % 3 == 0) {
      chunk.side += '<';
      chunk.side += std::to_string(i);
      chunk.side += '>';
    }
  }
}

std::string items_text(size_t from, size_t to) {
  TextChunk whole;
  format_items(from, to, whole);
  return whole.text;
}

TEST(FormatInOrder, TakesTheTextOfOneThreadInItemOrder) {
  struct Case {
    size_t count, per_chunk;
  };
  for (const Case c : {Case{0, 3}, Case{1, 3}, Case{9, 3}, Case{10, 3}, Case{5000, 7}, Case{5000, 0}}) {
    SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.per_chunk));
    TextChunk want;
    format_items(0, c.count, want);
    TextChunk got;
    const auto caller = std::this_thread::get_id();
    format_in_order(c.count, c.per_chunk, format_items, [&](TextChunk& chunk) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      got.text += chunk.text;
      got.side += chunk.side;
    });
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.side, want.side);
  }
}

// Chunk buffers are used again once taken: a take that keeps a chunk's text for itself, or leaves it
// as it is, never sees an earlier chunk's text in a later one.
TEST(FormatInOrder, ChunksUsedAgainStartEmpty) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    std::vector<std::string> kept;
    std::string got;
    format_in_order(5000, 7, format_items, [&](TextChunk& chunk) {
      got += chunk.text;
      if (keep) kept.push_back(std::move(chunk.text));
    });
    EXPECT_EQ(got, items_text(0, 5000));
    if (keep) {
      ASSERT_EQ(kept.size(), 715u);
      EXPECT_EQ(kept.back(), items_text(4998, 5000));
    }
  }
}

// A chunk that fails: what comes before it is taken, nothing after it, and its failure comes out,
// the first in item order when two fail.
TEST(FormatInOrder, AFailedChunkComesOutAfterTheChunksBeforeIt) {
  for (size_t second : {size_t{0}, size_t{4000}, size_t{1500}}) {
    SCOPED_TRACE(second);
    std::string taken;
    try {
      format_in_order(
          5000, 10,
          [&](size_t from, size_t to, TextChunk& chunk) {
            for (size_t bad : {size_t{2003}, second})
              if (bad && from <= bad && bad < to) throw std::runtime_error("item " + std::to_string(bad));
            format_items(from, to, chunk);
          },
          [&](TextChunk& chunk) { taken += chunk.text; });
      FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
      const size_t first = second == 1500 ? 1500 : 2003;
      EXPECT_EQ(std::string(e.what()), "item " + std::to_string(first));
      EXPECT_EQ(taken, items_text(0, first / 10 * 10));
    }
  }
}

TEST(FormatInOrder, AFailedTakeStopsTheRest) {
  size_t takes = 0;
  EXPECT_THROW(format_in_order(5000, 10, format_items,
                               [&](TextChunk&) {
                                 if (++takes == 3) throw std::runtime_error("disk full");
                               }),
               std::runtime_error);
  EXPECT_EQ(takes, 3u);
}

// Ranges on several threads: every item once, in ranges no smaller than asked unless the items are
// fewer, and a failure as one thread would give it, that of the lowest failing item.
TEST(ForRanges, CoversEveryItemOnceInRangesOfTheLeastSize) {
  struct Case {
    size_t count, min_range;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 4}, Case{4, 4}, Case{1000, 1}, Case{1000, 0}, Case{100003, 128}}) {
    SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.min_range));
    std::vector<std::atomic<int>> seen(c.count);
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> ranges;
    for_ranges(c.count, c.min_range, [&](size_t from, size_t to) {
      {
        std::lock_guard lock(mutex);
        ranges.emplace_back(from, to);
      }
      for (size_t i = from; i < to; ++i) ++seen[i];
    });
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    // Only the range that ends the items may be shorter.
    for (const auto& [from, to] : ranges)
      if (to != c.count) {
        EXPECT_GE(to - from, c.min_range) << from;
      }
  }
}

TEST(ForRanges, TheLowestFailureComesOut) {
  for (const std::vector<size_t>& failing : {std::vector<size_t>{7}, {90000, 12}, {5000, 99999, 4999}}) {
    SCOPED_TRACE(failing.front());
    const size_t lowest = *std::min_element(failing.begin(), failing.end());
    try {
      for_ranges(100000, 16, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
          if (std::find(failing.begin(), failing.end(), i) != failing.end())
            throw std::runtime_error(std::to_string(i));
      });
      FAIL() << "no failure came out";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::to_string(lowest));
    }
  }
}

// Ranges read as if on the calling thread: what they report reaches its collector in range order,
// whichever thread ran them and whenever.
TEST(ForRanges, RangesReportInRangeOrder) {
  DamagedInputs damaged;
  for_ranges(4000, 100, [](size_t from, size_t to) {
    if (from == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the first range reports last
    for (size_t i = from; i < to; ++i)
      if (i % 500 == 0) report_damaged_input(std::to_string(i) + ".json", "cut short");
  });
  std::vector<std::string> want;
  for (size_t i = 0; i < 4000; i += 500)
    want.push_back(std::to_string(i) + ".json could not be read (cut short); the analysis carries on without it");
  EXPECT_EQ(damaged.warnings(), want);
}

// With no thread to be had, every helper does its work on the calling thread: the same result, no
// failure and nothing left behind that would end the process.
TEST(ThreadShortage, WorkFallsBackToTheCallingThread) {
  const testing::ThreadShortage no_threads;
  EXPECT_THROW(start_thread([] {}), std::system_error);

  const auto caller = std::this_thread::get_id();
  auto side = beside([] { return std::this_thread::get_id(); });
  EXPECT_EQ(side.get(), caller);

  std::string text;
  format_in_order(5000, 7, format_items, [&](TextChunk& chunk) { text += chunk.text; });
  EXPECT_EQ(text, items_text(0, 5000));

  std::vector<int> seen(100003);
  for_ranges(seen.size(), 128, [&](size_t from, size_t to) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    for (size_t i = from; i < to; ++i) ++seen[i];
  });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(seen.size()));
}

}  // namespace
}  // namespace fmk
