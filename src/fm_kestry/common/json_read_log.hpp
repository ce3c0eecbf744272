#pragma once
// What a command read: the JSON files, for errors that arise from their values far from the read, and
// the damaged ones it carried on without.
#include <exception>
#include <string>
#include <vector>

namespace fmk {

// The JSON files this thread read while the log is open (the innermost open log), the latest last: a
// value of the wrong type found later, far from the read, can still be traced to its file.
class JsonReadLog {
 public:
  JsonReadLog();
  ~JsonReadLog();
  JsonReadLog(const JsonReadLog&) = delete;
  JsonReadLog& operator=(const JsonReadLog&) = delete;
  const std::vector<std::string>& files() const { return files_; }
  void note(const std::string& file);

 private:
  JsonReadLog* previous_;
  std::vector<std::string> files_;
};
// A library error about a value (a wrong type, a missing element) in plain words, naming the files the
// open log holds, the latest first.
std::string wrong_value_text(const std::exception& e, const JsonReadLog& log);

// Damaged inputs that a stage reads as absent and carries on without: each is reported once, naming the
// file, to the innermost open collector on this thread (the command frame prints them); without one
// they go unreported (the dashboard reads the same files for its pages).
class DamagedInputs {
 public:
  DamagedInputs();
  ~DamagedInputs();
  DamagedInputs(const DamagedInputs&) = delete;
  DamagedInputs& operator=(const DamagedInputs&) = delete;
  const std::vector<std::string>& warnings() const { return warnings_; }
  void add(const std::string& file, const std::string& reason);

 private:
  DamagedInputs* previous_;
  std::vector<std::string> files_, warnings_;
};
void report_damaged_input(const std::string& file, const std::string& reason);

}  // namespace fmk
