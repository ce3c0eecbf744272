/*
 * Builds a map from field name to a record of status, source and evidence. _status_map fills a new
 * map section by section, and a later assignment to a key replaces the earlier one, so the order
 * of its sections decides whether the configuration or a built-in record wins.
 * apply_league_name_upgrade then works on such a map in place, and sidecar_fields copies one and
 * adds the attributes picked out by _verified_attributes. normalize_gender stands apart and
 * touches no registry. The functions share only constants.
 */
#include "fm_kestry/adapters/fm27_field_status.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"

namespace fmk::adapters {

namespace {

constexpr std::string_view kNoSource = "no decoded source";
constexpr std::string_view kReaderFinding = "docs/research/FM27_READER_FIELDS.md#fields-without-a-decoded-source";
constexpr std::string_view kLeagueFinding = "docs/research/FM27_LEAGUE_IDENTITY.md#membership-and-names";
constexpr std::string_view kClubFinding = "docs/research/FM27_READER_FIELDS.md#club-reputation";
constexpr std::string_view kGenderFinding = "docs/research/FM27_READER_FIELDS.md#club-gender";
constexpr std::string_view kNationFinding = "docs/research/FM27_READER_FIELDS.md#nation-ids";

Json record(std::string_view status, std::string_view source, std::string_view evidence) {
  Json r = Json::object();
  r["status"] = status;
  r["source"] = source;
  r["evidence"] = evidence;
  return r;
}

// The same with one more entry after the evidence: a method, a note, the inputs.
Json record(std::string_view status, std::string_view source, std::string_view evidence, const char* key, Json value) {
  Json r = record(status, source, evidence);
  r[key] = std::move(value);
  return r;
}

// Null covers a missing map, a missing name and a record that is not an object, so callers need
// one test for their fallback. The result points into the configuration and lives only as long as
// it does.
const Json* config_record(const Json* fields, const std::string& name) {
  if (!fields) return nullptr;
  const Json* r = jfind(*fields, name);
  return r && r->is_object() ? r : nullptr;
}

std::string season_name(std::string_view field) { return "player_season_stats." + std::string(field); }

}  // namespace

Json _status_map(const Json& config) {
  const Json* fields = jfind(config, "fields");
  // A "fields" entry of another type counts as absent, so every lookup below falls back instead of
  // failing.
  if (fields && !fields->is_object()) fields = nullptr;
  Json reg = Json::object();

  for (std::string_view name_view : core::CANONICAL) {
    std::string name(name_view);
    const Json* r = config_record(fields, name);
    // The bare name wins; the attribute. form is tried only when that gives no usable record.
    if (!r) r = config_record(fields, "attribute." + name);
    reg[name] = r ? *r : record("unavailable", kNoSource, kReaderFinding);
  }
  // No fallback here: a name without a configuration record is left as it was.
  for (std::string_view name : PLAYER_EXPORT_FIELDS) {
    if (const Json* r = config_record(fields, std::string(name))) reg[std::string(name)] = *r;
  }
  if (const Json* r = config_record(fields, "minutes")) {
    reg["minutes"] = *r;
  } else {
    reg["minutes"] = record("save_consistent", "player_season_stats.minutes", SEASON_STATS_NOTE);
  }
  // Unlike plain minutes above, this key ignores the configuration.
  reg["player_season_stats.minutes"] = record("save_consistent", "player_season_stats.minutes", SEASON_STATS_NOTE);

  for (const RateField& rate : RATE_FIELDS) {
    Json inputs = Json::array();
    // Holds the statistics named by the rate itself, while inputs may also gain minutes. For
    // goals_per90, source is player_season_stats.goals, and inputs lists that plus
    // player_season_stats.minutes.
    std::vector<std::string> names;
    for (std::string_view input : rate.inputs) {
      if (input.empty()) continue;
      names.push_back(season_name(input));
      inputs.push_back(names.back());
    }
    if (rate.formula == RateFormula::Per90 || rate.formula == RateFormula::SavesPer90)
      inputs.push_back("player_season_stats.minutes");
    Json r = Json::object();
    r["status"] = "derived";
    r["inputs"] = std::move(inputs);
    r["source"] = join(names, ", ");
    r["evidence"] = SEASON_STATS_NOTE;
    // These texts only describe the calculation for readers of the registry; no rate is computed
    // here.
    switch (rate.formula) {
      case RateFormula::Per90:
        r["conversion"] = "count * 90 / minutes; empty when minutes missing or zero";
        break;
      case RateFormula::SavesPer90:
        r["conversion"] = "(held + parried + tipped) * 90 / minutes";
        r["method"] = "only populated when GK appears in natural_positions";
        break;
      case RateFormula::SaveRatio:
        r["conversion"] = "(held + parried + tipped) / shots_on_target_faced";
        r["method"] = "only populated when GK appears in natural_positions";
        break;
      case RateFormula::Ratio:
        r["conversion"] = "completed / attempted; empty when attempted is missing or zero";
        break;
    }
    // Replaces any record the configuration supplied under the rate's name in the loops above.
    reg[std::string(rate.name)] = std::move(r);
    // saves_held, saves_parried and saves_tipped occur in two rates and are written twice. Both
    // rows give the same status; if they differed, the later row would win.
    for (const auto& input : names) reg[input] = record(rate.input_status, input, SEASON_STATS_NOTE);
  }

  // The season. prefix keeps these apart from the input records above: clean_sheets has one entry
  // under each prefix, and only this one can come from the configuration.
  for (std::string_view field : RAW_COUNT_FIELDS) {
    std::string name = "season." + std::string(field);
    const Json* r = config_record(fields, name);
    reg[name] = r ? *r : record("unavailable", kNoSource, SEASON_STATS_NOTE);
  }

  // From here to the end the records are fixed and overwrite whatever the configuration gave for
  // the same names.
  reg["long_passes_per90"] = record("unavailable", "no long-pass field in the FM27 reader", SEASON_STATS_NOTE);
  reg["progressive_carries_per90"] =
      record("unavailable", "no progressive-carry field in the FM27 reader", SEASON_STATS_NOTE);
  Json league = record("unconfirmed",
                       "league table membership; display name resolved from FM27 install lang_db.dat when available",
                       kLeagueFinding, "note", "league membership derived from league tables; Süper Lig verified");
  // Copied first, because the next line moves the record away.
  reg["league"] = league;
  reg["competition"] = std::move(league);
  reg["league_id"] =
      record("unconfirmed", "fixtures/stages competition id matched by league-table team membership", kLeagueFinding);
  reg["league_database_id"] = record("unconfirmed", "competition id-pair records when decoded", kLeagueFinding);
  reg["league_level"] = record("derived", "league-table member team slots", kLeagueFinding, "method",
                               "senior only when every member team has slot 0; otherwise reserve_or_youth");
  reg["competition_scope"] =
      record("derived", "member clubs' nation_id", kLeagueFinding, "method",
             "domestic when at least 90% of member teams are from one nation; otherwise international");
  reg["club_reputation"] =
      record("unconfirmed", "clubs.reputation", kClubFinding, "note", "decoded; plausible ordering");
  reg["league_reputation"] =
      record("derived", "median men's club_reputation across member teams' clubs", kClubFinding, "method",
             "senior leagues only; distinct clubs; empty when fewer than 6 clubs have reputation");
  reg["gender"] = record("derived", "clubs.gender raw", kGenderFinding);
  reg["domestic"] = record("derived", "player nation id equals club nation id", kNationFinding, "inputs",
                           Json::array({"player.nation_id", "club.nation_id"}));
  return reg;
}

std::vector<std::string> _verified_attributes(const Json& config) {
  std::vector<std::string> out;
  const Json* fields = jfind(config, "fields");
  if (!fields || !fields->is_object()) return out;
  for (const auto& [key, r] : fields->items()) {
    if (!key.starts_with("attribute.") || !r.is_object()) continue;
    const Json* status = jfind(r, "status");
    // The type is tested first because get_ref throws on a value that is not a string. The ten
    // characters of "attribute." are then cut off, so attribute.pace yields pace.
    if (status && status->is_string() && status->get_ref<const std::string&>() == "verified")
      out.push_back(key.substr(10));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> normalize_gender(const Json& value) {
  if (value.is_object()) {
    auto raw = value.find("raw");
    // A raw key decides even when its value is null: raw null with label "men" gives no value. The
    // label is read only when raw is missing.
    if (raw != value.end()) return normalize_gender(*raw);
    auto label = value.find("label");
    return normalize_gender(label != value.end() ? *label : Json());
  }
  // True and false give no value; they are not taken as 1 and 0.
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number()) {
    // Compared as a double, so 1 and 1.0 both mean women, while 0.5 or 2 gives no value.
    double d = value.get<double>();
    if (d == 0) return "men";
    if (d == 1) return "women";
    return std::nullopt;
  }
  std::string text = value.is_null() ? "" : value.is_string() ? value.get<std::string>() : value_text(value);
  text = casefold(strip(text));
  // "Gender.MEN" is folded to "gender.men" and cut to "men". Digits in a text are not read as
  // numbers, so "1" gives no value.
  if (auto dot = text.rfind('.'); dot != std::string::npos) text.erase(0, dot + 1);
  if (text == "men" || text == "women") return text;
  return std::nullopt;
}

void apply_league_name_upgrade(Json& registry) {
  for (const char* name : {"league", "competition", "league_database_id"}) {
    // The whole record is replaced, so the note that _status_map put on league and competition
    // goes too. league_id is not in the list and keeps its status.
    registry[name] = record("verified", "config/competition_names.json",
                            "FM27 install lang_db.dat; 1753/1779; team counts match (FM27_GAME_FILES.md)", "scope",
                            "rows whose database id resolved; unresolved rows retain their prior status");
  }
}

Json sidecar_fields(const Json& registry, const Json& config) {
  Json out = registry;
  const Json* fields = jfind(config, "fields");
  // fields cannot be null inside the loop: _verified_attributes returns no names unless it is an
  // object, and each name comes from a key that exists there. The entry under the bare name stays
  // beside the added one.
  for (const auto& name : _verified_attributes(config)) out["attribute." + name] = fields->at("attribute." + name);
  return out;
}

}  // namespace fmk::adapters
