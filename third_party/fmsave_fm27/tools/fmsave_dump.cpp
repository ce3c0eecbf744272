// fmsave-dump SAVE          lists the save's tables, one name per line
// fmsave-dump SAVE TABLE    prints the table's rows as JSON lines
#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "fm_kestry/adapters/fm27_save.hpp"

namespace {
constexpr const char* kUsage =
    "usage: fmsave-dump SAVE [TABLE]\n"
    "  SAVE alone lists the save's tables, one name per line;\n"
    "  SAVE TABLE prints the table's rows as JSON lines.\n";
}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A save path never starts with a dash here: an unknown option is not opened as a file.
  if (argc < 2 || argc > 3 || first.starts_with("-")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    using namespace fmk::adapters;
    SaveHandle save(load_fmsave(), argv[1]);
    if (argc == 2) {
      for (const auto& m : save.members())
        if (is_table_member(m)) std::cout << m.name << '\n';
      return 0;
    }
    std::string line;
    save.read_table(argv[2], [&](fmk::CompactTable& rows, size_t) {
      for (size_t i = 0; i < rows.size(); ++i) {
        line.clear();
        fmk::dump_json_to(line, rows.row_json(i), fmk::kCellStyle);
        line.push_back('\n');
        std::cout << line;
      }
      rows.clear();
    });
    std::cout.flush();
    return 0;
  } catch (const fmk::Error& e) {
    std::fprintf(stderr, "Error: %s\n", e.text().c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
