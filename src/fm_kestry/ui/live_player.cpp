#include "fm_kestry/ui/live_player.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <future>
#include <unordered_set>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/realism_label.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/squad/development.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/football_texts.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/live_api.hpp"
#include "fm_kestry/ui/page_helpers.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;
using recruitment::PlayerRow;
using recruitment::Rows;

namespace {

constexpr const char* NOT_ANALYSED = "this player is not in the last analysis of your save";
constexpr const char* NOT_FOUND = "this player is not in the leagues Tamsel FM analysed from your save";

Json opt(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// A number as JSON, whole numbers without a fraction.
Json number_json(std::optional<double> v) {
  if (!v) return nullptr;
  if (std::trunc(*v) == *v && std::fabs(*v) < 9e15) return static_cast<long long>(*v);
  return *v;
}

// A run-directory file's JSON map, or an empty map, shared. Read as the role search reads its inputs: the
// card shows none of the fields the page reader masks, and masking the squad file costs more than the card.
std::shared_ptr<const Json> file_map(const fs::path& path) { return _raw_shared(path); }

// Everything one card needs of the run directory: the three row lists, the save context, the squad.
struct Lists {
  std::shared_ptr<const live::PlayerTable> analysed, pool;
  CompactTable squad_file;  // rows built from squad_players.json
  std::vector<std::string> squad_ids, squad_folded;
  Json context;
  std::shared_ptr<const Json> squad_players;
  std::string managed;  // the managed club's name ("" when unknown)
  // One card's rating universe read apart, with only the columns its models read (none when the
  // tables above are whole).
  std::shared_ptr<const CompactTable> universe;
  // The player search's universe at the card's position, so that a role reads the score the search
  // shows for it; unset when the card rates him on attributes alone or the search cannot run.
  std::optional<recruitment::SearchUniverse> search;
  // The squad's absences and loans, when read ahead of the card.
  std::optional<availability::Roster> roster;
};

// The save context and the squad file's rows.
void load_squad_file(Lists* l, const fs::path& run_dir) {
  l->context = live::save_context(run_dir);
  l->managed = jstr_or(l->context, "managed_club_name", "");
  l->squad_players = file_map(run_dir / "squad_players.json");
  // Squad-file rows: reserves and loanees the tables can miss.
  std::vector<Json> rows;
  if (const Json* players = jfind(*l->squad_players, "players"); players && players->is_array())
    for (const Json& entry : *players) {
      if (!entry.is_object()) continue;
      const Json& id = jget(entry, "player_id");
      const std::string id_text = id.is_null() ? "" : id.is_string() ? id.get<std::string>() : value_text(id);
      if (id_text.empty()) continue;
      std::vector<std::string> codes;
      for (const char* key : {"natural_positions", "accomplished_positions"})
        if (const Json* list = jfind(entry, key); list && list->is_array())
          for (const Json& c : *list) codes.push_back(c.is_string() ? c.get<std::string>() : value_text(c));
      Json row = Json::object();
      row["player_id"] = id_text;
      row["name"] = jget(entry, "name");
      row["age"] = jget(entry, "age");
      row["position"] = join(codes, "/");
      row["club"] = l->managed.empty() ? Json(nullptr) : Json(l->managed);
      row["minutes"] = "";
      row["on_loan_at"] = truthy(jget(entry, "loaned_out")) ? jget(entry, "current_club") : Json(nullptr);
      if (const Json* attrs = jfind(entry, "attributes"); attrs && attrs->is_object())
        for (auto it = attrs->begin(); it != attrs->end(); ++it) row[it.key()] = it.value();
      rows.push_back(std::move(row));
    }
  std::vector<std::string> columns;
  std::unordered_set<std::string> seen;
  for (const Json& row : rows)
    for (auto it = row.begin(); it != row.end(); ++it)
      if (seen.insert(it.key()).second) columns.push_back(it.key());
  l->squad_file = CompactTable(columns);
  for (const Json& row : rows) {
    l->squad_file.append_json_row(row);
    l->squad_ids.push_back(row["player_id"].get<std::string>());
    const Json& name = row["name"];
    l->squad_folded.push_back(live::fold_name(name.is_string() ? name.get<std::string>() : value_text(name)));
  }
}

// Every row of both tables, as far as a search by name reads them: the chosen player's card is built
// from his own lists afterwards.
std::unique_ptr<Lists> load_name_lists(const fs::path& run_dir) {
  auto l = std::make_unique<Lists>();
  auto pool = beside(carry_read_context([&] { return live::player_names(run_dir, "players_pool.csv"); }));
  l->analysed = live::player_names(run_dir, "imported.csv");
  // The pool's names take the longer: meanwhile the rows a card rates against are read ahead (the
  // same table for any position), for the card that one match answers with.
  if (pool.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    recruitment::preload(run_dir, recruitment::RunRequest{});
  // And, while it still takes, the squad's absences and loans that a card reads.
  if (pool.wait_for(std::chrono::seconds(0)) != std::future_status::ready) l->roster = availability::Roster::read(run_dir);
  l->pool = pool.get();
  load_squad_file(l.get(), run_dir);
  return l;
}

// A row of one of the three lists, with its list: 0 analysed, 1 pool, 2 squad file.
struct Found {
  PlayerRow row;
  int list = -1;
};

std::optional<Found> find_id(const Lists& l, const std::string& id) {
  const live::PlayerTable* tables[] = {l.analysed.get(), l.pool.get()};
  for (int i = 0; i < 2; ++i)
    if (const auto r = tables[i]->first_row(id)) return Found{PlayerRow{tables[i]->table.get(), *r}, i};
  for (size_t r = 0; r < l.squad_ids.size(); ++r)
    if (l.squad_ids[r] == id) return Found{PlayerRow{&l.squad_file, r}, 2};
  return std::nullopt;
}

// Calls f(row, id) for the rows of the three lists, in order, that pass `keep(table, row, folded name)`,
// each id once: at its first row over all three lists (a kept row whose id an earlier row holds is
// skipped), or, with `among_kept`, at its first kept row.
template <class Keep, class F>
void each_player(const Lists& l, const Keep& keep, const F& f, bool among_kept = false) {
  struct View {
    const CompactTable* table;
    const std::vector<std::string>* ids;
    const std::vector<std::string>* folded;
  };
  const View views[] = {{l.analysed->table.get(), &l.analysed->ids, &l.analysed->folded_names},
                        {l.pool->table.get(), &l.pool->ids, &l.pool->folded_names},
                        {&l.squad_file, &l.squad_ids, &l.squad_folded}};
  const live::PlayerTable* earlier[] = {l.analysed.get(), l.pool.get()};
  std::unordered_set<std::string> taken;
  for (int v = 0; v < 3; ++v)
    for (size_t r = 0; r < views[v].ids->size(); ++r) {
      if (!keep(*views[v].table, r, (*views[v].folded)[r])) continue;
      const std::string& id = (*views[v].ids)[r];
      if (among_kept) {
        if (taken.insert(id).second) f(PlayerRow{views[v].table, r}, id);
        continue;
      }
      bool shadowed = false;
      for (int e = 0; e < v && e < 2; ++e) shadowed = shadowed || earlier[e]->first_row(id).has_value();
      if (v < 2) shadowed = shadowed || earlier[v]->first_row(id) != r;
      else shadowed = shadowed || !taken.insert(id).second;
      if (!shadowed) f(PlayerRow{views[v].table, r}, id);
    }
}

bool club_is(const CompactTable& table, int col, size_t r, const std::string& club) {
  if (col < 0) return false;
  const CellView c = table.at(r, static_cast<size_t>(col));
  if (c.type() == CellType::Text) return c.text() == club;
  return !c.is_null() && PlayerRow{&table, r}.text("club") == club;
}

Rows squad_rows(const Lists& l) {
  Rows out;
  if (l.managed.empty()) return out;
  const CompactTable* last = nullptr;
  int col = -1;
  each_player(
      l,
      [&](const CompactTable& t, size_t r, const std::string&) {
        if (&t != last) {
          last = &t;
          col = t.column_index("club");
        }
        return club_is(t, col, r, l.managed);
      },
      [&](const PlayerRow& row, const std::string&) { out.push_back(row); }, true);
  return out;
}

// The rows of the rating universe that list the position: the only ones a role model at that position reads.
Rows universe_at(const Lists& l, bool pool, const std::string& position) {
  if (l.search) return l.search->universe;  // the role model keeps the rows at his position itself
  const CompactTable& t = l.universe ? *l.universe : pool ? *l.pool->table : *l.analysed->table;
  Rows out;
  for (const PlayerRow& row : recruitment::rows_of(t))
    if (recruitment::lists_position(row, position)) out.push_back(row);
  return out;
}

Json cell_json(const PlayerRow& row, std::string_view column) {
  Json v = row.cell(column).to_json();
  if (v.is_string() && v.get<std::string>().empty()) return nullptr;
  return v;
}

// The pitch codes of his position text, in his order, each once.
std::vector<std::string> pitch_codes(const PlayerRow& row, const Json& p) {
  const std::vector<std::string> pitch = recruitment::pitch_positions(&p);
  std::string text = row.text("position");
  std::replace(text.begin(), text.end(), ',', '/');
  std::vector<std::string> out;
  for (const std::string& part : split(text, "/")) {
    const std::string trimmed = strip(part);
    if (trimmed.empty()) continue;
    std::string code = recruitment::normalize_position_code(std::string_view(trimmed));
    if (code.empty() || std::find(out.begin(), out.end(), code) != out.end()) continue;
    if (std::find(pitch.begin(), pitch.end(), code) == pitch.end()) continue;
    out.push_back(std::move(code));
  }
  return out;
}

// The position the card rates him at: the asked one when he plays there, else his first.
std::optional<std::string> rated_position(const std::vector<std::string>& positions,
                                          const std::optional<std::string>& asked_for) {
  if (asked_for) {
    const std::string asked = recruitment::normalize_position_code(std::string_view(*asked_for));
    if (std::find(positions.begin(), positions.end(), asked) != positions.end()) return asked;
  }
  if (!positions.empty()) return positions.front();
  return std::nullopt;
}

// The lists as far as one player's card reads them, each table's rows in file order: his first row and
// the managed club's rows whole, and, when his models compare him with peers, the analysed rows at the
// position he is rated at with the columns the models read. The world's pool is not parsed whole to
// show one player.
std::unique_ptr<Lists> load_card_lists(const fs::path& run_dir, const std::string& id,
                                       const std::optional<std::string>& position) {
  auto l = std::make_unique<Lists>();
  load_squad_file(l.get(), run_dir);
  // The two files are read side by side, into the indexes a search by name reads too. The pool's rows
  // are never a rating universe here, so only their keys are kept.
  auto pool_index = beside(carry_read_context([&] { return live::player_index(run_dir, "players_pool.csv"); }));
  const std::shared_ptr<const live::PlayerIndex> indexes[] = {live::player_index(run_dir, "imported.csv"),
                                                              pool_index.get()};
  // His list, as find_id looks.
  int list = -1;
  size_t at = 0;
  for (int i = 0; i < 2 && list < 0; ++i)
    if (const auto row = indexes[i]->first_row(id)) {
      list = i;
      at = *row;
    }
  if (list < 0)
    for (size_t r = 0; r < l->squad_ids.size() && list < 0; ++r)
      if (l->squad_ids[r] == id) {
        list = 2;
        at = r;
      }
  // Rated on attributes alone (a pool player, or one without league minutes), his peers change none of
  // his figures: the universe is read only for a player with league minutes, from the analysed rows.
  std::optional<std::string> chosen;
  Json p;
  if (list == 0 || list == 2) {
    const PlayerRow row{list == 0 ? &indexes[0]->keys : &l->squad_file, at};
    if (const auto minutes = recruitment::_float(row.cell("minutes")); minutes && *minutes > 0) {
      p = recruitment::params();
      chosen = rated_position(pitch_codes(row, p), position);
    }
  }
  std::shared_ptr<const live::PlayerTable> tables[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<size_t> wanted;
    if (list >= 0) {  // an unknown player's card reads no row
      const CompactTable& keys = indexes[i]->keys;
      const int club = keys.column_index("club");
      for (size_t r = 0; r < keys.size(); ++r)
        if ((i == list && r == at) || (!l->managed.empty() && club_is(keys, club, r, l->managed))) wanted.push_back(r);
    }
    tables[i] = live::player_table_of(indexes[i]->rows(wanted));
  }
  l->analysed = std::move(tables[0]);
  l->pool = std::move(tables[1]);
  l->universe = std::make_shared<const CompactTable>();
  if (chosen) {
    try {
      l->search = recruitment::search_universe(run_dir, *chosen);
      return l;
    } catch (const std::exception&) {
      // Without the search's inputs (no league hierarchy) he is rated against the analysed rows.
    }
    std::set<std::string> columns{"player_id", "position", "minutes"};
    for (const std::string& role : recruitment::eligible_roles(*chosen, &p))
      for (const std::string& metric : recruitment::RoleModel(*chosen, role, {}, p).metrics) columns.insert(metric);
    const CompactTable& keys = indexes[0]->keys;
    std::vector<size_t> at_position;
    for (size_t r = 0; r < keys.size(); ++r)
      if (recruitment::lists_position(PlayerRow{&keys, r}, *chosen)) at_position.push_back(r);
    l->universe = std::make_shared<const CompactTable>(indexes[0]->rows(at_position, columns));
  }
  return l;
}

Json label_or_null(std::string_view label) { return label.empty() ? Json(nullptr) : Json(std::string(label)); }

}  // namespace

Json _impact(std::optional<double> quality, std::optional<double> attribute_score, std::vector<Json> incumbents,
             const Json& p) {
  Json first = recruitment::squad_impact(quality, incumbents, p);
  if (jstr_or(first, "class", "") != "NOT_EVALUABLE" || !attribute_score) {
    first["basis"] = "player quality";
    return first;
  }
  bool any = false;
  for (Json& inc : incumbents) {
    inc["player_quality"] = jget(inc, "attribute_score");
    if (recruitment::_float(jget(inc, "player_quality"))) any = true;
  }
  if (!any) {
    first["basis"] = "player quality";
    return first;
  }
  std::stable_sort(incumbents.begin(), incumbents.end(), [](const Json& a, const Json& b) {
    return recruitment::_float(jget(a, "player_quality")).value_or(-1.0) >
           recruitment::_float(jget(b, "player_quality")).value_or(-1.0);
  });
  Json second = recruitment::squad_impact(attribute_score, incumbents, p);
  second["basis"] = "attribute score";
  return second;
}

namespace {

std::string text_of_json(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

std::string id_text_of(const Json& o) {
  const Json& v = jget(o, "player_id");
  return v.is_null() ? std::string() : v.is_string() ? v.get<std::string>() : value_text(v);
}

// Who steps in for a starter if he is sold: the slot's second option, else its next option, fit for
// the next match and not already in its eleven (`playing`, by name: he would leave his own place empty).
Json step_in(const Json& slot, const Json& depth_chart, const availability::Roster& roster, const std::string& starter_id,
             const std::set<std::string>& playing, const std::string& today, const std::set<std::string>& told_to_go) {
  // A bid is taken in a window: one whose contract or loan to us ends before the next one opens is gone
  // by then.
  const std::string window = availability::next_window(today);
  auto stays = [&](const std::string& oid) {
    const availability::Term* term = roster.terms().of(oid);
    return !term || window.empty() || (!term->leaves_free(today) && term->ours_on(window));
  };
  auto free = [&](const Json& o) {
    if (!o.is_object() || !jget(o, "name").is_string()) return false;
    const std::string oid = id_text_of(o), name = o["name"].get<std::string>();
    return oid != starter_id && roster.available(oid, name) && !playing.count(name) &&
           !playing.count(roster.name_of(oid, name)) && stays(oid) && !told_to_go.count(oid);
  };
  if (const Json& second = jget(slot, "second_option"); free(second)) return second["name"];
  // A first-team player before one of the reserves or the youth side.
  for (const bool first_team : {true, false})
    for (const Json& d : depth_chart)
      if (jget(d, "slot_number") == jget(slot, "slot_number"))
        for (const Json& o : jget(d, "options"))
          if (!jbool_or(o, "loaned_out", false) && free(o) &&
              (!first_team || roster.of(id_text_of(o), jstr_or(o, "name", "")).side.empty()))
            return o["name"];
  return nullptr;
}

// Those the development report tells to be sold: no one to hand a place to.
std::set<std::string> told_to_sell(const Json& development) {
  std::set<std::string> ids;
  for (const Json& p : jget(development, "players"))
    for (const Json& f : jget(jget(p, "playing_time"), "flags"))
      if (jget(f, "flag") == "SELL_NOT_LOAN") ids.insert(id_text_of(p));
  return ids;
}

// Keep or sell: the standing in the two elevens, the contract, an injury, the advice and the fee floor.
Json own_verdict(const fs::path& run_dir, const Lists& l, const availability::Roster& roster, const PlayerRow& row,
                 const std::string& id, const Json& fee_eur, const Json& roles) {
  const auto report_doc = file_map(run_dir / "squad_report.json");
  const Json& report = *report_doc;
  auto id_of = [](const Json& person) {
    const Json& v = jget(person, "player_id");
    return v.is_null() ? std::string() : v.is_string() ? v.get<std::string>() : value_text(v);
  };
  const auto development = file_map(run_dir / "development.json");
  const auto succession = file_map(run_dir / "succession.json");
  // His row in the development report, where it judged him.
  const Json* developing = nullptr;
  for (const Json& p : jget(*development, "players"))
    if (!developing && id_of(p) == id) developing = &p;
  auto name_of = [](const Json& person) -> Json {
    const Json& v = jget(person, "name");
    return v.is_null() ? Json(nullptr) : v;
  };
  // "Name (injured until …)" for a player of ours, from his id and name.
  auto marked = [&](const Json& person) -> Json {
    const Json name = name_of(person);
    return name.is_string() ? Json(roster.named(name.get<std::string>(), id_of(person))) : name;
  };
  // 1. Standing.
  std::string standing = "outside the best two XIs";
  Json slot_position = nullptr, replacement = nullptr;
  bool starter = false, first_cover = false, backup = false;
  Json covered_starter = nullptr, covered_position = nullptr;
  const Json& best = jget(report, "best_xi");
  if (best.is_array()) {
    for (const Json& slot : best)
      if (id_of(jget(slot, "starter")) == id && !id.empty()) {
        starter = true;
        standing = "starter";
        slot_position = jget(slot, "position");
        replacement = step_in(slot, jget(report, "depth_chart"), roster, id, _next_match_eleven(run_dir),
                              jstr_or(l.context, "game_date", "").substr(0, 10), told_to_sell(*development));
        break;
      }
    if (!starter)
      for (const Json& slot : best)
        if (id_of(jget(slot, "second_option")) == id && !id.empty()) {
          first_cover = true;
          covered_starter = marked(jget(slot, "starter"));
          covered_position = jget(slot, "position");
          break;
        }
  }
  // The squad as it stands: where a starter is out for the next match, the fit player who takes his place
  // plays now, whatever his place in the two elevens picked at full strength; the fit player behind him
  // (or behind an absent second option) is the cover the slot has for the coming weeks, not for sale.
  Json standing_in_for = nullptr, covering_for = nullptr;
  if (!starter && !id.empty()) {
    const std::vector<availability::SlotCover> covers = availability::cover_now(report, roster);
    for (const availability::SlotCover& c : covers)
      if (c.stand_in && id_of(*c.stand_in) == id) {
        standing_in_for = marked(jget(*c.slot, "starter"));
        slot_position = jget(*c.slot, "position");
        standing = "plays now";
        break;
      }
    if (standing_in_for.is_null())
      for (const availability::SlotCover& c : covers)
        if (c.fit_cover && id_of(*c.fit_cover) == id) {
          covering_for = marked(*c.covers_for);
          slot_position = jget(*c.slot, "position");
          standing = "fit cover now";
          break;
        }
    if (!standing_in_for.is_null() || !covering_for.is_null()) first_cover = false;
  }
  // "he plays Left back now in place of Declan Yarwell (injured until 2027-02-26)"
  const std::string stands_in =
      !standing_in_for.is_null()
          ? "he plays " + _position_label(slot_position) + " now in place of " + text_of_json(standing_in_for)
      : !covering_for.is_null()
          ? "he is the fit cover at " + _position_label(slot_position) + " now in place of " + text_of_json(covering_for)
          : std::string();
  if (!starter && stands_in.empty())
    if (const Json& second = jget(report, "second_xi"); second.is_array())
      for (const Json& r : second)
        if (id_of(jget(r, "player")) == id && !id.empty()) {
          backup = true;
          standing = "backup";
          slot_position = jget(r, "position");
          break;
        }
  // 2.
  bool key = false;
  if (const Json& keys = jget(report, "irreplaceable_player_ids"); keys.is_array())
    for (const Json& k : keys)
      if ((k.is_string() ? k.get<std::string>() : value_text(k)) == id) key = true;
  // 3. Contract and age from the squad file.
  Json entry = Json::object();
  if (const Json* players = jfind(*l.squad_players, "players"); players && players->is_array())
    for (const Json& p : *players)
      if (p.is_object() && id_of(p) == id) {
        entry = p;
        break;
      }
  Json contract_end = nullptr;
  if (const Json& end = jget(entry, "contract_end"); end.is_string() && !end.get<std::string>().empty())
    contract_end = end.get<std::string>().substr(0, 10);
  std::optional<double> years;
  if (contract_end.is_string()) {
    const auto end = parse_iso_date(contract_end.get<std::string>());
    const auto today = parse_iso_date(jstr_or(l.context, "game_date", "").substr(0, 10));
    if (end && today && contract_end.get<std::string>().size() == 10)
      years = round_half_even(static_cast<double>(end->days() - today->days()) / 365.25, 1);
  }
  Json age = jget(entry, "age");
  if (age.is_null()) age = number_json(recruitment::_float(row.cell("age")));
  // 4. Injury.
  Json injury = nullptr;
  const auto injuries_doc = file_map(run_dir / "injuries.json");
  const Json& injuries = *injuries_doc;
  if (const Json* list = jfind(injuries, "injuries"); list && list->is_array())
    for (const Json& i : *list)
      if (i.is_object() && id_of(Json{{"player_id", jget(i, "player_uid")}}) == id) {
        injury = i;
        break;
      }
  // The eleven for the next match: a player in it is never told to go on the reading of the best XIs picked
  // on attributes.
  bool plays_next = false;
  if (const Json& name = jget(entry, "name"); !starter && standing_in_for.is_null() && name.is_string()) {
    const auto plan_doc = file_map(run_dir / "vantor_plan.json");
    if (const Json& eleven = jget(*plan_doc, "starters"); eleven.is_object())
      for (const auto& [slot, who] : eleven.items()) plays_next = plays_next || who == name;
  }
  // 5.-6. Advice and tier.
  std::string advice, tier;
  auto text_of = text_of_json;
  const availability::Standing own_state = roster.of(id);
  if (own_state.loaned_in) {
    // Another club's: he plays for us until his loan ends, and is not ours to renew, sell or price.
    standing = "on loan to us";
    advice = "On loan from " + (own_state.parent_club.empty() ? std::string("another club") : own_state.parent_club) +
             (own_state.loan_until.empty() ? std::string() : " until " + own_state.loan_until) +
             ": he plays for us until then; not ours to renew, sell or loan out.";
    tier = "loan";
  } else if (own_state.loaned_out) {
    // Ours, not for sale here: the card says what the loan recall advice says of him.
    bool recall = false;
    if (const Json& recalls = jget(report, "loan_recalls"); recalls.is_array())
      for (const Json& r : recalls) recall = recall || id_of(r) == id;
    std::string why;
    if (const Json& recalls = jget(report, "loan_recalls"); recalls.is_array())
      for (const Json& r : recalls)
        if (id_of(r) == id)
          for (const Json& a : jget(r, "advice"))
            if (jstr_or(a, "advice", "") == "RECALL") why = jstr_or(a, "reason", "");
    if (!why.empty() && why.back() == '.') why.pop_back();
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    standing = "on loan";
    advice = "On loan" + (own_state.loan_club.empty() ? std::string() : " at " + own_state.loan_club) +
             (own_state.loan_until.empty() ? std::string() : " until " + own_state.loan_until) +
             (recall ? ": ours, playing elsewhere; recall advised" + (why.empty() ? std::string() : " (" + why + ")") + "."
              // Without his loan minutes there is nothing to judge a recall on.
              : !jget(entry, "minutes").is_number() ? ": ours, playing elsewhere; his loan minutes are unknown, so no recall is judged."
                                                    : ": ours, playing elsewhere; no recall advised.");
    tier = "loan";
  } else if (plays_next) {
    standing = "plays now";
    advice = "Keep: he is in the eleven for the next match; ORREL's best XI picked on attributes has another player there.";
    tier = "starter";
  } else if (starter && key) {
    advice = "Keep: a key starter with no like-for-like backup.";
    tier = "key";
  } else if (starter) {
    advice = replacement.is_null() ? "Keep: he starts."
                                   : "Keep. If a big bid comes, " + text_of(replacement) + " can step in.";
    tier = "starter";
  } else if (!standing_in_for.is_null()) {
    advice = "Keep: " + stands_in + "; sell only after signing a replacement.";
    tier = "starter";
  } else if (!covering_for.is_null()) {
    advice = "Keep for now: " + stands_in + "; review a sale only when the injured are back.";
    tier = "first_cover";
  } else if (first_cover) {
    advice = "Keep: first cover for " + (covered_starter.is_null() ? std::string() : text_of(covered_starter)) +
             " at " + _position_label(covered_position) + "; sell only after signing a replacement.";
    tier = "first_cover";
  } else if (backup) {
    advice = "Squad player: keep as cover, or sell for a fair fee.";
    tier = "backup";
  } else {
    // The loan age: 21 and under (an unknown age is not young).
    const bool young = age.is_number() && age.get<double>() <= 21;
    advice = young ? "Not in the best two XIs yet: loan him out to play."
                   : "Not in the best two XIs: sell or loan him to free wages.";
    // A loan or a sale is the development report's verdict, where it judged him (its sale past the loan
    // age is read below).
    if (developing) {
      const Json& p = *developing;
      if (young && !squad::loan_advised(p, *succession))
        advice = "Not in the best two XIs yet: no loan advised for now; the development report says to monitor him.";
      else if (!young && jget(p, "advice").is_array() && !jget(p, "advice").empty() &&
               jget(jget(p, "advice")[0], "advice") == "MONITOR")
        advice = "Not in the best two XIs: no sale or loan advised for now; the development report says to monitor him.";
    }
    tier = "outside";
    // One the succession plan names is kept for the place he is to take: the plan sets the sale aside,
    // as a renewal does in the development report.
    if (!young) {
      for (const Json& slot : jget(*succession, "slots"))
        for (const Json* c : squad::named_successors(slot))
          if (tier == "outside" && id_of(*c) == id) {
            advice = "Keep: a successor to " + text_of_json(jget(slot, "incumbent")) + " at " +
                     _position_label(jget(slot, "slot")) +
                     " in ORREL's succession plan; not in the best two XIs, but no sale or loan to free wages.";
            tier = "successor";
          }
    }
  }
  // One verdict on his contract: ORREL's contract action for him, when it has one, is the card's.
  std::string contract_action;
  if (const Json& renewals = jget(report, "renewals_due"); renewals.is_array())
    for (const Json& a : renewals)
      if (id_of(a) == id) contract_action = text_of(jget(a, "action"));
  // Past the loan age the development report advises a sale, not a loan, where no renewal is advised for
  // him: the card says it in the report's words.
  if (tier == "outside" && contract_action != "RENEW_NOW" && contract_action != "RENEW_EARLY" &&
      contract_action != "OFFER_PRO" && developing) {
    for (const Json& f : jget(jget(*developing, "playing_time"), "flags"))
      if (jget(f, "flag") == "SELL_NOT_LOAN" && jget(f, "verdict").is_string()) {
        std::string sale = f["verdict"].get<std::string>();
        if (sale.empty()) continue;
        sale[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sale[0])));
        advice = "Not in the best two XIs: " + sale;
      }
  }
  if (contract_action == "LET_RUN" && tier != "loan")
    advice = "Let his contract run and sell before it ends, as ORREL's contract actions advise." +
             (replacement.is_null() ? std::string() : " If a big bid comes, " + text_of(replacement) + " can step in.") +
             (stands_in.empty() ? std::string() : " H" + stands_in.substr(1) + ".");
  // His contract by its date: ended (by the day), or ending before the next window opens, when he is
  // renewed now or leaves free; one lent out whose contract ends before his loan does not come back.
  const std::string today = jstr_or(l.context, "game_date", "").substr(0, 10);
  const availability::Term* term = roster.terms().of(id);
  const bool ended = !own_state.loaned_in && term && availability::expired(term->contract_end, today);
  const bool leaving_free = !own_state.loaned_in && !ended && term && term->leaves_free(today);
  if (ended) {
    advice = "Contract has already expired (" + readable::date(term->contract_end) +
             "): he is no longer ours to sell, loan out or plan with.";
  } else if (own_state.loaned_out && term && term->gone_before_return()) {
    // His loan is cut at his contract's end, as every page reads it.
    advice = "On loan" + (own_state.loan_club.empty() ? std::string() : " at " + own_state.loan_club) +
             " until his contract ends on " + readable::date(own_state.loan_until) +
             ": he does not come back unless he is renewed now.";
  } else if (leaving_free && !own_state.loaned_in && contract_action != "LET_RUN") {
    // No loan and no sale plan beyond this window: renewed now, or gone on his contract's last day (one
    // lent out too, after his loan).
    const std::string line = availability::leaves_free_line(term->contract_end);
    advice = (tier == "outside" || tier == "backup" ? std::string("Contract ending: ") : advice + " ") +
             static_cast<char>(std::toupper(static_cast<unsigned char>(line[0]))) + line.substr(1) + ".";
  }
  // 7. The fee floor.
  static const std::vector<std::pair<std::string, double>> multiples{
      {"key", 2.0}, {"starter", 1.5}, {"first_cover", 1.2}, {"backup", 1.0}, {"outside", 0.7}};
  double multiple = 1.0;
  for (const auto& [t, m] : multiples)
    if (t == tier) multiple = m;
  // Selling before his contract runs out is the advice: no floor above the estimate holds that up.
  // So is a contract that ends before the next window: a buyer waits and signs him free.
  const bool selling = contract_action == "LET_RUN" || leaving_free;
  if (selling) multiple = std::min(multiple, 1.0);
  Json min_fee = nullptr, fee_line = nullptr;
  if (tier != "loan" && !ended && fee_eur.is_number() && fee_eur.get<double>() > 0) {
    min_fee = round_half_even(fee_eur.get<double>() * multiple / 10000.0, 0) * 10000.0;
    const std::string money = live::_money_text(min_fee).get<std::string>();
    fee_line = tier == "outside" || selling ? "Accept offers from " + money + "." : "Do not accept less than " + money + ".";
  }
  // 8. Notes.
  Json notes = Json::array();
  static const std::map<std::string, std::string> actions{{"RENEW_NOW", "renew now"},
                                                          {"RENEW_EARLY", "renew early"},
                                                          {"LET_RUN", "let run (sell before expiry)"}};
  if (own_state.loaned_in) {
    // His contract is his club's: nothing to renew or run down here.
  } else if (ended) {
    notes.push_back("contract ended " + term->contract_end);
  } else if (leaving_free && contract_action != "LET_RUN") {
    notes.push_back("contract ends " + term->contract_end);  // the advice says what to do about it
  } else if (const auto it = actions.find(contract_action); it != actions.end() && contract_end.is_string())
    notes.push_back("contract ends " + contract_end.get<std::string>() + ": " + it->second +
                    ", as ORREL's contract actions advise");
  else if (years && *years <= 1.0)
    notes.push_back("contract ends " + contract_end.get<std::string>() + ": renew or sell this season");
  if (!injury.is_null()) notes.push_back("injured, expected back " + text_of(jget(injury, "date")).substr(0, 10));
  // The two elevens are picked on attributes only: a sell or loan verdict says so, and says when the
  // season says otherwise (he starts most matches).
  if (tier == "outside" || tier == "backup") {
    notes.push_back("verdict from the best two XIs picked on attributes only");
    // First-team starts only: a reserve or youth player's starts are his own side's.
    auto first_team = [](const Json& p) {
      const Json& slot = jget(p, "team_slot");
      return !jbool_or(p, "loaned_out", false) && (slot.is_null() || value_text(slot) == "0");
    };
    double most = 0;
    if (const Json* players = jfind(*l.squad_players, "players"); players && players->is_array())
      for (const Json& p : *players)
        if (first_team(p)) most = std::max(most, jnum_or(p, "starts", 0));
    const double starts = jnum_or(entry, "starts", 0);
    if (first_team(entry) && most > 0 && starts * 2 >= most)
      notes.push_back("yet a regular starter this season: " + format_fixed(starts, 0) + " starts of the squad's most " +
                      format_fixed(most, 0));
    // His league output against the position's players: a combined percentile in the top quarter.
    const Json* best_output = nullptr;
    if (roles.is_array())
      for (const Json& r : roles)
        if (jget(r, "performance_score").is_number() &&
            (!best_output || r["performance_score"].get<double>() > (*best_output)["performance_score"].get<double>()))
          best_output = &r;
    if (best_output && (*best_output)["performance_score"].get<double>() >= 75)
      notes.push_back("yet his league output this season is in the top quarter of his position: performance score " +
                      readable::number((*best_output)["performance_score"].get<double>(), 1) + " as " +
                      jstr_or(*best_output, "role", "") + " (metric percentiles against the leagues' players)");
  }
  // 9.
  return Json{{"standing", standing},
              {"position", slot_position.is_null() ? Json(nullptr) : Json(_position_label(slot_position))},
              {"key_player", key},
              {"replacement", replacement},
              // A borrowed player's contract is with his own club: the verdict has none of ours to state.
              {"contract_end", own_state.loaned_in ? Json(nullptr) : contract_end},
              {"contract_years_left", own_state.loaned_in ? Json(nullptr) : opt(years)},
              {"advice", advice},
              {"notes", std::move(notes)},
              // A borrowed player is his club's to price.
              {"fee_estimate", own_state.loaned_in ? Json(nullptr) : live::_money_text(fee_eur)},
              {"min_fee", own_state.loaned_in ? Json(nullptr) : live::_money_text(min_fee)},
              {"fee_line", fee_line}};
}

Json target_verdict(const Json& roles) {
  if (!roles.is_array() || roles.empty()) return nullptr;
  const Json& card = roles[0];
  const Json& impact = jget(card, "squad_impact");
  const std::string cls = jstr_or(impact, "class", "");
  const Json& who_json = jget(impact, "best_incumbent");
  const std::string who = who_json.is_string() ? who_json.get<std::string>() : "";
  const std::string where = _position_label(jget(card, "position"));
  std::string advice;
  if (cls == "WOULD_START") {
    advice = "Would start for you at " + where + (who.empty() ? "." : ", ahead of " + who + ".");
  } else if (cls == "NO_INCUMBENT") {
    advice = "Would start for you at " + where + ": nobody plays there now.";
  } else if (cls == "ROTATION") {
    advice = "Rotation option at " + where + (who.empty() ? "." : ", close to " + who + ".");
  } else if (cls == "DEPTH") {
    advice = "Only depth at " + where + (who.empty() ? "." : ": " + who + " stays first choice.");
  } else {
    return nullptr;
  }
  return Json{{"position", where}, {"advice", advice}};
}

// The risks of the squad check that are his: at one of his positions, or naming him in their evidence.
Json own_risks(const fs::path& run_dir, const PlayerRow& row, const std::string& id) {
  const std::set<std::string> positions = recruitment::positions_of(std::string_view(row.text("position")));
  const std::string name = row.text("name");
  auto names_him = [&](const Json& evidence) {
    if (!evidence.is_array()) return false;
    for (const Json& e : evidence) {
      if (e.is_string()) {
        if (!name.empty() && e.get<std::string>() == name) return true;
        continue;
      }
      if (!e.is_object()) continue;
      if (const Json& pid = jget(e, "player_id"); !pid.is_null() && (pid.is_string() ? pid.get<std::string>() : value_text(pid)) == id)
        return true;
      if (name.empty()) continue;
      for (const char* k : {"starter", "backup", "player"})
        if (jget(e, k) == Json(name)) return true;
      for (auto it = e.begin(); it != e.end(); ++it)
        if (it.value().is_array())
          for (const Json& item : it.value())
            if (item == Json(name)) return true;
    }
    return false;
  };
  Json out = Json::array();
  const auto risks_doc = file_map(run_dir / "squad_risks.json");
  const Json& doc = *risks_doc;
  if (const Json* risks = jfind(doc, "risks"); risks && risks->is_array())
    for (const Json& risk : *risks) {
      if (out.size() == 4) break;
      if (!risk.is_object()) continue;
      const Json& type = jget(risk, "type");
      const Json& kind = type.is_null() || type == Json("") ? jget(risk, "what") : type;
      if (kind == Json("LOAN_RETURN_CONGESTION")) continue;
      const Json& slot = jget(risk, "slot");
      const bool at_his_position = slot.is_string() && positions.count(slot.get<std::string>());
      // The starter's age or contract is his own, not that of the others at his position.
      const bool about_starter = kind == Json("E-09_AGEING") || kind == Json("E-08_CONTRACT_CLIFF");
      const bool his = names_him(jget(risk, "evidence"));
      if (about_starter ? !his : !at_his_position && !his) continue;
      const std::string label = _squad_reason_label(risk);
      // A starter at two slots carries the same risk twice.
      if (std::any_of(out.begin(), out.end(), [&](const Json& r) { return r["risk"] == Json(label); })) continue;
      out.push_back(Json{{"risk", label},
                         {"code", kind.is_null() || kind == Json("") ? Json(nullptr) : kind},
                         {"severity", jget(risk, "severity")}});
    }
  return out;
}

Json card(const fs::path& run_dir, const Lists& l, const std::string& player_id, int role_cards,
          const std::optional<std::string>& position) {
  // 1. The row and the rating universe.
  const auto found = find_id(l, player_id);
  if (!found) {
    Json out = live::envelope(l.context, "player_id", player_id);
    out["status"] = "unavailable";
    out["reason"] = NOT_ANALYSED;
    return out;
  }
  const PlayerRow& row = found->row;
  const bool from_pool = found->list == 1;
  // 2.
  Json p = recruitment::params();
  const auto minutes = recruitment::_float(row.cell("minutes"));
  const bool attribute_only = from_pool || !minutes || *minutes <= 0 || (l.search && l.search->attribute_only);
  p["attribute_only"] = attribute_only;
  // 3.
  const Rows squad = squad_rows(l);
  // A player on loan elsewhere is ours all the same: no fee, no chance to sign. One lent to us is in our
  // squad but not ours: no fee, no chance to sign, nothing of his to renew or sell.
  const availability::Roster roster = l.roster ? *l.roster : availability::Roster::read(run_dir);
  const availability::Standing standing = roster.of(player_id);
  const bool in_squad = (!l.managed.empty() && row.text("club") == l.managed) ||
                        std::find(l.squad_ids.begin(), l.squad_ids.end(), player_id) != l.squad_ids.end();
  const bool own = in_squad && !standing.loaned_in;
  // Positions.
  const std::vector<std::string> positions = pitch_codes(row, p);
  const std::optional<std::string> chosen = rated_position(positions, position);
  Json choices = Json::array();
  for (const std::string& code : positions) {
    const std::string name = _position_label(Json(code));
    choices.push_back(Json{{"code", code},
                           {"label", name == code ? code : name + " (" + code + ")"},
                           {"selected", chosen && *chosen == code}});
  }
  // Roles.
  struct Rated {
    std::shared_ptr<const recruitment::RoleModel> model;
    recruitment::RoleModel::Numbers numbers;
  };
  std::vector<Rated> rated;
  const Rows universe = chosen ? universe_at(l, from_pool, *chosen) : Rows{};
  if (chosen)
    for (const std::string& role : recruitment::eligible_roles(*chosen, &p)) {
      // The search's models of the same rows, kept from card to card.
      auto model = recruitment::shared_role_model(*chosen, role, universe, p, l.search ? l.search->table : nullptr);
      auto numbers = model->numbers(row);
      if (!numbers.player_quality && !numbers.attribute_score) continue;
      rated.push_back({std::move(model), std::move(numbers)});
    }
  auto sort_key = [](const Rated& r) {
    if (r.numbers.player_quality && *r.numbers.player_quality != 0) return *r.numbers.player_quality;
    if (r.numbers.attribute_score && *r.numbers.attribute_score != 0) return *r.numbers.attribute_score;
    return 0.0;
  };
  std::stable_sort(rated.begin(), rated.end(), [&](const Rated& a, const Rated& b) { return sort_key(a) > sort_key(b); });
  if (rated.size() > static_cast<size_t>(std::max(0, role_cards))) rated.resize(static_cast<size_t>(std::max(0, role_cards)));
  Json roles = Json::array();
  for (const Rated& r : rated) {
    Json impact = nullptr;
    if (!in_squad) {
      std::vector<Json> incumbents;
      for (Json& inc : recruitment::squad_baseline(*r.model, squad)) {
        const Json& pid = jget(inc, "player_id");
        if ((pid.is_string() ? pid.get<std::string>() : value_text(pid)) != player_id) incumbents.push_back(std::move(inc));
      }
      impact = _impact(r.numbers.player_quality, r.numbers.attribute_score, std::move(incumbents), p);
    }
    Json pizza = Json::array();
    std::unordered_set<std::string> named;
    if (r.model->profile)
      for (const char* part : {"core", "supporting"})
        if (const Json* names = jfind(*r.model->profile, part); names && names->is_array())
          for (const Json& n : *names) {
            const std::string attr = n.is_string() ? n.get<std::string>() : value_text(n);
            if (!named.insert(attr).second) continue;
            pizza.push_back(Json{{"attribute", attr},
                                 {"value", number_json(recruitment::_float(row.cell(recruitment::_attr_key(attr))))},
                                 {"core", std::string(part) == "core"}});
          }
    Json label = impact.is_null() ? Json(nullptr)
                                  : label_or_null(label_of(ROLE_SEARCH_IMPACT, jstr_or(impact, "class", "")));
    roles.push_back(Json{{"position", *chosen},
                         {"role", r.model->role},
                         {"player_quality", opt(r.numbers.player_quality)},
                         {"attribute_score", opt(r.numbers.attribute_score)},
                         {"performance_score", opt(r.numbers.performance_score)},
                         {"squad_impact", std::move(impact)},
                         {"pizza", std::move(pizza)},
                         {"squad_impact_label", std::move(label)}});
  }
  // Money and realism.
  const Json budget = recruitment::_budget(row, l.context, p);
  Json fit = nullptr, realism = nullptr;
  if (!in_squad) {
    fit = jget(budget, "financial_fit");
    Json realism_cfg = Json::object();
    try {
      realism_cfg = *load_json_file_shared(paths::project_root() / "config" / "kestry_realism.json");
      if (!realism_cfg.is_object()) realism_cfg = Json::object();
    } catch (const std::exception&) {
      realism_cfg = Json::object();
    }
    std::optional<double> top_wage;
    for (const PlayerRow& s : squad)
      if (const auto w = recruitment::_float(s.cell("wage")); w && (!top_wage || *w > *top_wage)) top_wage = w;
    const Json input{{"club_reputation", opt(recruitment::_float(row.cell("club_reputation")))},
                     {"wage", opt(recruitment::_float(row.cell("wage")))},
                     {"contract_years", opt(recruitment::_float(row.cell("contract_years")))},
                     {"_our_max_wage", opt(top_wage)},
                     {"financial_fit", fit}};
    const Json labelled = recruitment::label_transfer(input, jnum(l.context, "managed_club_reputation"), realism_cfg);
    realism = jget(labelled, "realism_label");
  }
  Json realism_label = nullptr;
  if (realism.is_string() && !realism.get<std::string>().empty()) {
    std::string text = to_lower(realism.get<std::string>());
    std::replace(text.begin(), text.end(), '_', ' ');
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    realism_label = text;
  }
  // The card.
  Json out = live::envelope(l.context, "player_id", player_id);
  out["club"] = cell_json(row, "club");
  out["status"] = "available";
  out["name"] = cell_json(row, "name");
  out["age"] = number_json(recruitment::_float(row.cell("age")));
  // A loanee's row in the league tables is his loan club's: the squad file says he is ours, on loan.
  Json on_loan_at = cell_json(row, "on_loan_at");
  if (on_loan_at.is_null())
    if (const auto at = std::find(l.squad_ids.begin(), l.squad_ids.end(), player_id); at != l.squad_ids.end())
      on_loan_at = cell_json(PlayerRow{&l.squad_file, static_cast<size_t>(at - l.squad_ids.begin())}, "on_loan_at");
  out["on_loan_at"] = std::move(on_loan_at);
  out["on_loan_from"] = !standing.loaned_in ? Json(nullptr)
                       : standing.parent_club.empty() ? Json("another club") : Json(standing.parent_club);
  out["loan_end"] = standing.loan_until.empty() ? Json(nullptr) : Json(standing.loan_until);
  out["financial_fit_label"] = in_squad ? Json(nullptr) : label_or_null(label_of(ROLE_SEARCH_BUDGET, jstr_or(budget, "financial_fit", "")));
  out["transfer_realism_label"] = std::move(realism_label);
  out["own_player"] = own;
  // A player with minutes can still be rated on attributes alone (a pool row); the basis says which it is.
  out["basis"] = !attribute_only          ? "attributes + this season"
                 : minutes && *minutes > 0 ? "attributes only (his minutes are not rated)"
                                           : "attributes only (no league minutes yet)";
  out["positions"] = positions;
  out["position"] = chosen ? Json(*chosen) : Json(nullptr);
  out["position_choices"] = std::move(choices);
  out["roles"] = std::move(roles);
  out["fee_eur"] = standing.loaned_in ? Json(nullptr) : jget(budget, "fee_eur");
  // Money in the answer is whole euros.
  const Json& wage = jget(budget, "wage_weekly_eur");
  out["wage_weekly_eur"] = wage.is_number() ? Json(std::llround(wage.get<double>())) : wage;
  out["financial_fit"] = std::move(fit);
  out["transfer_realism"] = std::move(realism);
  out["risks"] = in_squad ? own_risks(run_dir, row, player_id) : Json::array();
  out["verdict"] = in_squad ? own_verdict(run_dir, l, roster, row, player_id, jget(budget, "fee_eur"), out["roles"]) : target_verdict(out["roles"]);
  // Where his scores come from: the player search's league pool, or his own attributes alone.
  out["rated_against"] = l.search && chosen ? Json{{"league_pool", l.search->league_pool},
                                                    {"leagues", l.search->leagues},
                                                    {"peers", rated.empty() ? Json(nullptr) : Json(rated.front().model->peer_count)}}
                                            : Json(nullptr);
  // His season and attributes as his row holds them, as the comparison page shows them.
  out["contract_years"] = number_json(recruitment::_float(row.cell("contract_years")));
  out["appearances"] = number_json(recruitment::_float(row.cell("appearances")));
  out["minutes"] = number_json(minutes);
  out["rating"] = number_json(recruitment::_float(row.cell("rating")));
  Json attributes = Json::object();
  for (const AttributeGroup& group : attribute_groups())
    for (const std::string& key : group.keys)
      if (const auto v = recruitment::_float(row.cell(key)); v && !attributes.contains(key)) attributes[key] = number_json(v);
  out["attributes"] = std::move(attributes);
  return out;
}

}  // namespace

const std::vector<AttributeGroup>& attribute_groups() {
  static const std::vector<AttributeGroup> groups{
      {"Technical",
       {"corners", "crossing", "dribbling", "finishing", "first_touch", "free_kick_taking", "heading", "long_shots",
        "long_throws", "marking", "passing", "penalty_taking", "tackling", "technique"}},
      {"Goalkeeping",
       {"aerial_reach", "command_of_area", "communication", "eccentricity", "handling", "kicking", "one_on_ones",
        "punching", "reflexes", "rushing_out", "throwing"}},
      {"Mental",
       {"aggression", "anticipation", "bravery", "composure", "concentration", "decisions", "determination", "flair",
        "leadership", "off_the_ball", "positioning", "teamwork", "vision", "work_rate"}},
      {"Physical",
       {"acceleration", "agility", "balance", "jumping_reach", "natural_fitness", "pace", "stamina", "strength"}}};
  return groups;
}

namespace {

// The card of a player id, with the squad's roster when it was read already.
Json player_card(const fs::path& run_dir, const std::string& player_id, int role_cards,
                 const std::optional<std::string>& position, std::optional<availability::Roster> roster) {
  const auto lists = load_card_lists(run_dir, player_id, position);
  lists->roster = std::move(roster);
  return card(run_dir, *lists, player_id, role_cards, position);
}

}  // namespace

Json player(const fs::path& run_dir, const std::string& player_id, int role_cards,
            const std::optional<std::string>& position) {
  return player_card(run_dir, player_id, role_cards, position, std::nullopt);
}

Json find_by_name(const fs::path& run_dir, const std::string& name, const std::optional<std::string>& position) {
  const auto lists = load_name_lists(run_dir);
  const Lists& l = *lists;
  // 1.-2.
  const std::string wanted = live::fold_name(name);
  const std::vector<std::string> wanted_words = live::words_of(wanted);
  struct Match {
    PlayerRow row;
    std::string id;
  };
  std::vector<Match> matches;
  std::string stage = "name";
  auto stage_matches = [&](const auto& test) {
    each_player(
        l, [&](const CompactTable&, size_t, const std::string& folded) { return test(folded); },
        [&](const PlayerRow& row, const std::string& id) { matches.push_back({row, id}); });
  };
  // 3. The whole name.
  stage_matches([&](const std::string& folded) { return folded == wanted; });
  // 4. Every word of it.
  if (matches.empty() && wanted_words.size() >= 2) {
    stage = "name words";
    stage_matches([&](const std::string& folded) {
      for (const std::string& w : wanted_words)
        if (folded.find(w) == std::string::npos) return false;  // cheap test before splitting
      const std::vector<std::string> words = live::words_of(folded);
      return std::all_of(wanted_words.begin(), wanted_words.end(), [&](const std::string& w) {
        return std::find(words.begin(), words.end(), w) != words.end();
      });
    });
  }
  // The roster's "B. Surname" and the full name are one player: the same surname, and a first name that
  // the initial begins.
  if (matches.empty() && wanted_words.size() >= 2) {
    stage = "initial";
    const std::string& last = wanted_words.back();
    stage_matches([&](const std::string& folded) {
      if (folded.size() < last.size() || folded.compare(folded.size() - last.size(), last.size(), last) != 0) return false;
      const std::vector<std::string> words = live::words_of(folded);
      return words.size() >= 2 && words.back() == last && live::same_first_name(words.front(), wanted_words.front());
    });
  }
  // 5. The surname.
  if (matches.empty() && !wanted_words.empty()) {
    stage = "surname";
    const std::string& last = wanted_words.back();
    stage_matches([&](const std::string& folded) {
      // A cheap test first: the folded name must end with the asked surname.
      if (folded.size() < last.size() || folded.compare(folded.size() - last.size(), last.size(), last) != 0)
        return false;
      const std::vector<std::string> words = live::words_of(folded);
      if (words.empty() || words.back() != last) return false;
      return wanted_words.size() >= 2 || words.size() == 1;
    });
  }
  auto head = [&](const Json& out) {
    Json h = live::envelope(l.context, "name", name);
    h.update(out);
    return h;
  };
  // 7. No match.
  if (matches.empty()) return head(Json{{"status", "unavailable"}, {"reason", NOT_FOUND}});
  // 6. One own match, or one match at all.
  auto is_own = [&](const Match& m) { return !l.managed.empty() && m.row.text("club") == l.managed; };
  std::vector<const Match*> own;
  for (const Match& m : matches)
    if (is_own(m)) own.push_back(&m);
  const Match* chosen = own.size() == 1 ? own.front() : matches.size() == 1 ? &matches.front() : nullptr;
  if (chosen) {
    Json out = player_card(run_dir, chosen->id, 3, position, std::move(lists->roster));
    if (stage != "name") {
      out["matched_by"] = stage;
      out["matched_note"] = "matched by " + stage + ": " + chosen->row.text("name");
    }
    return out;
  }
  // 7. Ambiguous: our players first, then by stored name.
  std::vector<const Match*> order;
  for (const Match& m : matches) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(), [&](const Match* a, const Match* b) {
    const bool oa = is_own(*a), ob = is_own(*b);
    if (oa != ob) return oa;
    return a->row.text("name") < b->row.text("name");
  });
  Json candidates = Json::array();
  for (size_t i = 0; i < order.size() && i < 6; ++i)
    candidates.push_back(Json{{"player_id", order[i]->id},
                              {"name", cell_json(order[i]->row, "name")},
                              {"club", cell_json(order[i]->row, "club")},
                              {"age", number_json(recruitment::_float(order[i]->row.cell("age")))}});
  return head(Json{{"status", "ambiguous"}, {"matched_by", stage}, {"candidates", std::move(candidates)}});
}

}  // namespace fmk::ui
