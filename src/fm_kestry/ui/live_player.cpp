#include "fm_kestry/ui/live_player.hpp"

namespace fmk::ui {

Json player(const std::filesystem::path&, const std::string& player_id, int, const std::optional<std::string>&) {
  return Json{{"player_id", player_id}, {"status", "unavailable"}};
}

Json find_by_name(const std::filesystem::path&, const std::string& name, const std::optional<std::string>&) {
  return Json{{"name", name}, {"status", "unavailable"}};
}

std::string _plain_threat(std::string_view) { return {}; }

}  // namespace fmk::ui
