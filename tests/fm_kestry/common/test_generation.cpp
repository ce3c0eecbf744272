#include "fm_kestry/common/generation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fm_kestry/common/files.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

using Files = std::map<std::string, std::string>;

// Every file below `dir` by its relative path, dot names and `left_out` folders passed over.
Files files_in(const fs::path& dir, const std::string& left_out = "") {
  Files out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    const std::string rel = it->path().lexically_relative(dir).string();
    if (name[0] == '.' || rel == left_out) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = read_text(it->path());
  }
  return out;
}

// Whether the analysis waits for readers now: the kernel lists its request for a view lock of `run` as
// blocked. Without the kernel's list, whether readers were sent on is all that can be told.
bool analysis_waits(const fs::path& run) {
  std::ifstream locks("/proc/locks");
  if (!locks) return true;
  std::vector<std::string> ids;
  for (const std::string_view name : {VIEW_LOCK_NAME, KEPT_VIEW_LOCK_NAME}) {
    struct stat st {};
    if (::stat((run / name).c_str(), &st) != 0) continue;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    ids.emplace_back(id);
  }
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(" WRITE ") != std::string::npos)
      for (const std::string& id : ids)
        if (line.find(id) != std::string::npos) return true;
  return false;
}

// A run directory with a work folder inside it (as under a data folder), a trial log elsewhere, and a
// record of the user's beside the products.
class GenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [rel, text] : Files{{"diagnosis.json", "old diagnosis"},
                                         {"history/scout_2026.json", "old history"},
                                         {"requests/n1.json", "old request"},
                                         {"declarations.json", "the user's first"},
                                         {"work/decisions.json", "decisions"}})
      write_text(run_ / rel, text);
    write_text(trials_ / "club_1" / "trials.json", "old trials");
  }

  std::vector<GenerationPlace> places() const {
    return {{std::string(RUN_PLACE), run_, {run_ / "work"}, {}, {"declarations.json"}},
            {"trials", trials_, {}, {}, {}}};
  }

  // What an analysis does: replaces, removes and adds files and folders; meanwhile the user saves.
  void analyse() {
    atomic_write(run_ / "diagnosis.json", "new diagnosis");
    fs::remove(run_ / "requests" / "n1.json");
    atomic_write(run_ / "requests" / "n2.json", "new request");
    atomic_write(run_ / "match_plans" / "7.json", "new plan");
    atomic_write(trials_ / "club_1" / "trials.json", "new trials");
    atomic_write(trials_ / "club_2" / "trials.json", "second club");
    atomic_write(run_ / "declarations.json", "the user's second");
    atomic_write(run_ / "work" / "decisions.json", "decisions later");
  }

  ScratchDir scratch_;
  fs::path run_ = scratch_ / "run", trials_ = scratch_ / "vt_history";
};

// Readers see the earlier files while the analysis writes; the user's records stay theirs whatever the
// analysis's end; an analysis that does not publish leaves every file as it found it.
TEST_F(GenerationTest, ReadersKeepToOneGenerationAndAnUnpublishedOneLeavesNoTrace) {
  const Files run_before = files_in(run_, "work"), trials_before = files_in(trials_);
  for (const bool published : {false, true}) {
    SCOPED_TRACE(published ? "published" : "not published");
    {
      NextGeneration next(run_, places());
      analyse();
      {
        const GenerationView view(run_);
        EXPECT_EQ(view.folder(), run_ / KEPT_GENERATION / RUN_PLACE);
        Files seen = files_in(view.folder());
        EXPECT_EQ(seen.at("declarations.json"), "the user's second");
        seen["declarations.json"] = "the user's first";
        EXPECT_EQ(seen, run_before);
      }
      if (published) next.publish();
    }
    EXPECT_FALSE(fs::exists(run_ / KEPT_GENERATION));
    EXPECT_EQ(GenerationView(run_).folder(), run_);
    EXPECT_EQ(read_text(run_ / "declarations.json"), "the user's second");
    EXPECT_EQ(read_text(run_ / "work" / "decisions.json"), "decisions later");
    if (published) {
      EXPECT_EQ(read_text(run_ / "diagnosis.json"), "new diagnosis");
      EXPECT_FALSE(fs::exists(run_ / "requests" / "n1.json"));
      EXPECT_EQ(read_text(trials_ / "club_2" / "trials.json"), "second club");
    } else {
      Files now = files_in(run_, "work");
      EXPECT_EQ(now.at("declarations.json"), "the user's second");
      now["declarations.json"] = "the user's first";
      EXPECT_EQ(now, run_before);
      EXPECT_EQ(files_in(trials_), trials_before);
      EXPECT_FALSE(fs::exists(run_ / "match_plans"));
      EXPECT_FALSE(fs::exists(trials_ / "club_2"));
      atomic_write(run_ / "declarations.json", "the user's first");
    }
  }
}

// A killed analysis leaves its kept copy: readers keep to it, and the next one to take the run
// directory puts it back before anything else.
TEST_F(GenerationTest, AKilledAnalysisIsPutBackBeforeTheNextStarts) {
  const Files run_before = files_in(run_, "work"), trials_before = files_in(trials_);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NextGeneration next(run_, places());
    analyse();
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(read_text(run_ / "diagnosis.json"), "new diagnosis");

  Files seen = files_in(GenerationView(run_).folder());
  seen["declarations.json"] = "the user's first";
  EXPECT_EQ(seen, run_before);

  {
    NextGeneration next(run_, places());
    Files now = files_in(run_, "work");
    EXPECT_EQ(now.at("declarations.json"), "the user's second");
    now["declarations.json"] = "the user's first";
    EXPECT_EQ(now, run_before);
    EXPECT_EQ(files_in(trials_), trials_before);
    next.publish();
  }
  EXPECT_FALSE(fs::exists(run_ / KEPT_GENERATION));
}

// An analysis that sends readers from one folder to the other waits for the readers still in the folder
// it leaves before it touches it, and new readers, sent to the other folder, do not wait for it: a page
// asked for while an analysis starts or ends waits for no other page.
TEST_F(GenerationTest, ASwapWaitsForTheReadersOfTheFolderItLeavesAndHoldsUpNoNewReader) {
  enum class Swap { Start, Publish, EndUnpublished };
  struct Case {
    const char* name;
    Swap swap;
  };
  const Case cases[] = {{"an analysis starts", Swap::Start},
                        {"an analysis publishes", Swap::Publish},
                        {"an analysis ends without publishing", Swap::EndUnpublished}};
  const fs::path record = run_ / KEPT_GENERATION / KEPT_RECORD;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<NextGeneration> next;
    if (c.swap != Swap::Start) next.emplace(run_, places());
    const bool kept_before = c.swap != Swap::Start;
    const fs::path kept = run_ / KEPT_GENERATION / RUN_PLACE;
    const fs::path before = kept_before ? kept : run_, after = kept_before ? run_ : kept;

    std::optional<GenerationView> reader(std::in_place, run_);
    ASSERT_EQ(reader->folder(), before);
    const Files read_before = files_in(before);
    std::atomic<bool> swapped{false};
    std::thread swap([&] {
      if (c.swap == Swap::Start) next.emplace(run_, places());
      if (c.swap == Swap::Publish) next->publish();
      if (c.swap == Swap::EndUnpublished) next.reset();
      swapped = true;
    });
    // The record says which folder is served: once it has changed, the analysis waits for the reader.
    while (fs::exists(record) == kept_before || !analysis_waits(run_))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::mutex mu;
    std::condition_variable cv;
    bool taken = false, swapped_when_taken = true;
    fs::path second_folder;
    std::thread second([&] {
      const GenerationView view(run_);
      std::lock_guard lock(mu);
      taken = true;
      swapped_when_taken = swapped;
      second_folder = view.folder();
      cv.notify_all();
    });
    {
      std::unique_lock lock(mu);
      // Only bounds a fault: a new reader queued behind the analysis would wait for the first reader,
      // which waits here; the test then fails instead of hanging.
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return taken; });
      EXPECT_TRUE(taken) << "a new reader waited for the analysis, and so for the reader before him";
    }
    EXPECT_FALSE(swapped) << "the analysis went on while a reader read the folder it left";
    EXPECT_EQ(files_in(reader->folder()), read_before);
    reader.reset();
    second.join();
    swap.join();
    EXPECT_EQ(second_folder, after);
    EXPECT_FALSE(swapped_when_taken);
    EXPECT_EQ(GenerationView(run_).folder(), after);
    next.reset();
    EXPECT_FALSE(fs::exists(record));
  }
}

}  // namespace
}  // namespace fmk
