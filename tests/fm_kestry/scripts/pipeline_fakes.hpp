#pragma once
// Stand-ins for the analysis commands: each stage writes what the real command would leave (its
// required files and its output path), so a run's rules can be tested before the commands exist.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "support/scratch.hpp"

namespace fmk::testing {

struct StageCall {
  std::string label;
  std::vector<std::string> argv;
  std::string mode;  // the visibility mode in force during the call
};

inline std::string csv_with_rows(int n) {
  std::string s = "\xEF\xBB\xBFplayer_id,name\r\n";
  for (int i = 0; i < n; ++i) s += std::to_string(i) + ",P" + std::to_string(i) + "\r\n";
  return s;
}

class FakeCommands {
 public:
  using Handler = std::function<int(const std::vector<std::string>& argv)>;

  explicit FakeCommands(std::filesystem::path out) : out_(std::move(out)) {}

  int import_rows = 5;
  int map_rows = -1;  // -1: as many as the import
  std::map<std::string, Handler> custom;
  std::vector<StageCall> calls;

  scripts::run_real_pipeline::Dispatcher dispatcher() {
    return [this](const std::vector<std::string>& argv) { return handle(argv); };
  }

  bool called(const std::string& label) const {
    for (const auto& c : calls)
      if (c.label == label) return true;
    return false;
  }
  const StageCall& call(const std::string& label) const {
    for (const auto& c : calls)
      if (c.label == label) return c;
    throw std::runtime_error("no call of " + label);
  }

  // What a stage leaves when it succeeds; custom handlers may end with it. Written as the commands
  // write, by a rename over the earlier file.
  int standard(const std::vector<std::string>& argv) {
    const std::string label = argv.at(4);
    namespace rp = scripts::run_real_pipeline;
    const std::vector<std::string> args(argv.begin() + 4, argv.end());
    if (label == "import-save") {
      atomic_write(out_ / "imported.csv", csv_with_rows(import_rows));
      atomic_write(out_ / "staff.json", R"({"managed_club_uid": 1, "staff": []})");
      return 0;
    }
    if (auto it = rp::required_outputs().find(label); it != rp::required_outputs().end())
      for (const auto& name : it->second) atomic_write(out_ / name, name.ends_with(".csv") ? csv_with_rows(3) : "{}\n");
    if (auto p = rp::output_path(args)) {
      const int n = label == "map" ? (map_rows < 0 ? import_rows : map_rows) : 3;
      atomic_write(*p, p->extension() == ".csv" ? csv_with_rows(n) : "{}\n");
    }
    return 0;
  }

 private:
  int handle(const std::vector<std::string>& argv) {
    const std::string label = argv.at(4);  // after --mode <m> --config <path>
    {
      // Stages after the import run side by side.
      std::lock_guard lock(calls_mu_);
      calls.push_back({label, argv, realism::mode()});
    }
    if (auto it = custom.find(label); it != custom.end()) return it->second(argv);
    return standard(argv);
  }

  std::filesystem::path out_;
  std::mutex calls_mu_;
};

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : split_lines(text))
    if (l == line) return true;
  return false;
}

// The stage line of a label without its timing: "rows=...; exit=..." (empty when there is none).
inline std::string stage_tail(const std::string& text, const std::string& label) {
  const std::string head = "[" + label + "] ";
  for (const auto& l : split_lines(text)) {
    if (l.rfind(head, 0) != 0) continue;
    auto pos = l.find("s; rows=");
    if (pos != std::string::npos) return l.substr(pos + 3);
  }
  return {};
}

}  // namespace fmk::testing
