#pragma once
// What a command read: the JSON files, for errors that arise from their values far from the read, and
// the damaged ones it carried on without.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/read_record.hpp"

namespace fmk {

// The JSON files this thread (and the threads it handed work to) read while the log is open (the
// innermost open log), the latest last: a value of the wrong type found later, far from the read, can
// still be traced to its file.
class JsonReadLog {
 public:
  JsonReadLog();
  ~JsonReadLog();
  JsonReadLog(const JsonReadLog&) = delete;
  JsonReadLog& operator=(const JsonReadLog&) = delete;
  std::vector<std::string> files() const;
  void note(const std::string& file);

 private:
  JsonReadLog* previous_;
  mutable std::mutex mu_;
  std::vector<std::string> files_;
};
// Notes a JSON file read, in this thread's innermost open log (if any); the JSON loaders call it.
void note_json_read(const std::filesystem::path& path);

// A library error about a value (a wrong type, a missing element) in plain words, naming the files the
// open log holds, the latest first.
std::string wrong_value_text(const std::exception& e, const JsonReadLog& log);

// Damaged inputs that a stage reads as absent and carries on without: each is reported once, naming the
// file, to the innermost open collector on this thread (the command frame prints them); without one
// they go unreported (the dashboard reads the same files for its pages). Work handed to another thread
// with carry_read_context reports to the collector too, in the place where it was handed out, so the
// warnings come in reading order whichever thread finishes first.
class DamagedInputs {
 public:
  struct Node;
  DamagedInputs();
  ~DamagedInputs();
  DamagedInputs(const DamagedInputs&) = delete;
  DamagedInputs& operator=(const DamagedInputs&) = delete;
  // Those of files that `unless_named_in` (the error that stopped the command) does not name: a file
  // the command stopped on was not carried on without.
  std::vector<std::string> warnings(std::string_view unless_named_in = {}) const;

 private:
  std::shared_ptr<Node> root_;
  Node* previous_;
};
void report_damaged_input(const std::string& file, const std::string& reason);
// A configuration or settings file whose content is damaged (a value error: not JSON, a value of the
// wrong type or range, a key missing), reported where it is found so that a reader that carries on
// without it is heard; a missing file or another kind of error is not reported here.
void report_damaged_config(const std::filesystem::path& path, const std::exception& e);
// A JSON file parsed by `parse`, checked as its kind asks: a configuration or settings file must be a record
// within its ranges (a damaged one is reported and raises); any other file has its damaged numbers dropped.
Json load_checked_json(const std::filesystem::path& path, const std::function<Json(std::string_view)>& parse);
// A damaged value inside a file that is otherwise read (`where`: its line and column), which the stage
// leaves out: the first of each file is reported.
void report_damaged_value(const std::string& file, const std::string& where, const std::string& reason);
// The numbers of a run file that no step writes (not finite, beyond any figure of the game, a percentile
// outside 0 to 100, a whole number from 2^62 on) are damaged values: each is made null and reported,
// naming the file and the key, so that no later reading casts, sums or prints it.
// `at` names where `doc` lies in the file (a record of a list read on its own), if not at its top.
void drop_damaged_numbers(const std::string& file, Json& doc, std::string_view at = {});
// The first number drop_damaged_numbers would drop, as "<key>: <why>, not <value>"; none when every
// number is in its range. A whole number is damaged from 2^62 on (the limits of 64 bits among them).
std::optional<std::string> first_damaged_number(const Json& doc);

// A store of the user's (trial log, decision log, declarations, tags), read whole and never mended:
// the caller rewrites it only when `problem` is empty, so a damaged file stays byte for byte.
struct UserStore {
  bool present = false;                // the file exists
  std::optional<std::string> problem;  // what is damaged, naming the file (and the key)
};
// The file's content goes into `doc` (left null when absent or unreadable).
UserStore read_user_store(const std::filesystem::path& path, Json& doc);
// Whether a damaged input was reported to this thread's innermost open collector (the work it handed
// out included): a stage that writes the user's records keeps them as they were.
bool damaged_inputs_reported();
// A table cell holding JSON text, parsed: null when it is empty, and when it cannot be parsed, which is
// reported as a damaged value of `file` at `where` (its row and column).
Json parse_json_cell(std::string_view text, const std::string& file, const std::string& where);

// What a thread reads into (the read log, the damaged-input collector and the record of reads), taken
// on the thread that hands work out, at the place the work is handed out.
struct ReadContext {
  JsonReadLog* log = nullptr;
  std::shared_ptr<DamagedInputs::Node> damaged;
  ReadRecord* record = nullptr;
};
ReadContext hand_out_read_context();
// Makes the handed-out context the worker thread's for its lifetime.
class ReadContextScope {
 public:
  explicit ReadContextScope(const ReadContext& context);
  ~ReadContextScope();
  ReadContextScope(const ReadContextScope&) = delete;
  ReadContextScope& operator=(const ReadContextScope&) = delete;

 private:
  JsonReadLog* log_;
  DamagedInputs::Node* damaged_;
  ReadRecordScope record_;
};
// `work` run on another thread reads as if on this one. Call it where the work is handed out.
template <class F>
auto carry_read_context(F work) {
  return [context = hand_out_read_context(), work = std::move(work)]() mutable {
    const ReadContextScope scope(context);
    return work();
  };
}

}  // namespace fmk
