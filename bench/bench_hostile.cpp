// Hostile and heavy inputs at full scale: the team-match records of a large world's season and
// 65,536 minimal records, the most a section may hold (memory held by the decoded records), and the HTML table reader on a
// large export and on shapes that were slow (many script tags, deep nesting).
// Goals: a season's decoded records under 64 MiB; the HTML reader linear in the file's size.
// Usage: bench_hostile [profile (default large)]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "fmsave/writer.hpp"
#include "support.hpp"
#include "world.hpp"

namespace {

namespace fs = std::filesystem;
using fmk::bench::peak_mib;
using fmk::bench::seconds_since;

void records(const char* what, const std::string& section) {
  const auto t0 = std::chrono::steady_clock::now();
  const fmk::CompactTable t = fmk::adapters::team_match_stats(section);
  const double secs = seconds_since(t0);
  std::printf("%-34s %8zu records  %7.1f MiB held  %6.3f s  (goal < 64 MiB for a season)\n", what, t.size(),
              static_cast<double>(t.memory_bytes()) / (1 << 20), secs);
}

void html(const char* what, const fs::path& file, const std::string& text) {
  fmk::atomic_write(file, text);
  const auto t0 = std::chrono::steady_clock::now();
  size_t rows = 0;
  std::string error;
  try {
    rows = fmk::core::read_table(file).rows.size();
  } catch (const std::exception& e) {
    error = e.what();
  }
  const double secs = seconds_since(t0);
  std::printf("%-34s %8.1f MiB  %8zu rows  %6.3f s  %6.1f MiB/s%s%s\n", what,
              static_cast<double>(text.size()) / (1 << 20), rows, secs,
              static_cast<double>(text.size()) / (1 << 20) / secs, error.empty() ? "" : "  error: ",
              error.substr(0, 60).c_str());
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  std::string tmpl = fmk::bench::temp_pattern("fmk-bench-hostile");
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl, save = dir / "world.fm";
  fmk::paths::testing::set_install_root(fmk::paths::project_root());
  if (fmk::bench::generate_world(profile, 1, fmk::paths::project_root() / "config", save,
                                 [](const auto&) { std::printf("written\n"); }) != 0)
    return 1;

  records(("season of the " + profile + " world").c_str(), fmk::adapters::read_raw_section(save));
  {
    // The probe's shape at the record limit: records of 55 bytes, no totals, no players.
    std::string r(2 + 2 + 8 + 8 + 4 + 4 + 1 + 8 + 8 + 4 + 2 + 2 + 2, '\0');
    std::string s = "TMS1";
    s += std::string("\x01\x00\x00\x00", 4) + std::string("\x01\x00\x00\x00", 4) + std::string("\x05\x00", 2) +
         "shots" + std::string("\x00\x00\x01\x00", 4) + repeat(r, 65536);
    records("65,536 minimal records", s);
  }
  std::printf("peak RSS after the records         %.1f MiB\n", peak_mib());

  std::string table = "<html><body><table><tr>";
  for (int c = 0; c < 30; ++c) table += "<th>Column " + std::to_string(c) + "</th>";
  for (int r = 0; r < 20000; ++r) {
    table += "<tr>";
    for (int c = 0; c < 30; ++c) table += "<td>" + std::to_string(r * 31 + c) + " &amp; x</td>";
  }
  html("export of 20,000 rows x 30", dir / "export.html", table);
  std::string bare;
  for (size_t at = 0, cut; at < table.size(); at = cut + 5) {
    cut = table.find("</td>", at);
    if (cut == std::string::npos) cut = table.size();
    bare.append(table, at, cut - at);
  }
  html("export without end tags", dir / "bare.html", bare);
  html("2 MB of script tags", dir / "scripts.html",
       "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>" + repeat("<script>x</script>", 110000));
  html("2 MB of style tags left open", dir / "styles.html", repeat("<style>", 290000));
  html("100,000 nested tables", dir / "nested.html", repeat("<table><tr><td>x", 100000));
  html("300,000 unclosed formatting tags", dir / "bold.html", "<table><tr><td>" + repeat("<b>x", 300000));
  html("one cell of 400,000 attributes", dir / "attributes.html", "<table><tr><td " + repeat("a ", 400000) + ">");
  std::printf("peak RSS                           %.1f MiB\n", peak_mib());
  fs::remove_all(dir);
  return 0;
}
