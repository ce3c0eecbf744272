// Reading staff.json fast: the large world's file holds about 44,000 records (some 75 MB), and a
// whole-document parse alone takes most of a second. The common scanner locates the records, which are
// then parsed on a few threads (or, for the managed club only, just those few).
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::staff {

namespace {

// A file of another shape (a list, a staff entry that is no list, a club id that is no id) would read
// as a club without staff: refused, naming the file.
void check_head(const Json& head, const fs::path& path) {
  if (auto wrong = wrong_shape(head, {{"staff", JsonKind::List}, {"managed_club_uid", JsonKind::Id}}))
    throw ValueError("Invalid " + path.string() + ": " + *wrong);
}

}  // namespace

void read_staff_file(const fs::path& path, bool managed_only, const std::vector<std::string_view>* keys, Json& head,
                     Json& staff) {
  JsonListFilter filter;
  filter.keys = keys;
  // The readers of staff.json in one analysis (this one with and without `managed_only`, and the staff
  // search) share one scan of it, which notes each record's club_uid.
  filter.field = STAFF_CLUB_FIELD;
  if (managed_only) {  // only the managed club's records, told apart by their club_uid; the rest never built
    filter.want = [](const Json& rest, const Json* club) {
      const Json* managed = rest.is_object() ? jfind(rest, "managed_club_uid") : nullptr;
      return club && managed && value_text(*club) == value_text(*managed);
    };
  }
  head = load_json_list_file(path, "staff", filter);
  staff = Json::array();
  if (head.is_object())
    if (auto list = head.find("staff"); list != head.end() && list->is_array()) {
      staff = std::move(*list);
      head.erase(list);
    }
  check_head(head, path);
}

}  // namespace fmk::staff
