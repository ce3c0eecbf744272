#pragma once
// The recruitment season review: the two latest dated scout records of one role compared player by
// player, the career's snapshot archive read for transfer-value changes and the players who joined
// the managed club, and seven fixed questions answered only as far as that evidence carries.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

inline constexpr const char* QUESTION_PERFORMANCE_EXPECTED = "Did the players perform as expected?";
extern const char* const QUESTIONS[7];

struct ReviewSettings {
  int64_t min_minutes = 0;
  int64_t min_days = 0;
  double outcome_delta = 0;
  int64_t barely_played_minutes = 0;
};
// The four settings of the review configuration; KeyError naming a missing one.
ReviewSettings review_settings(const Json& config);

// A statistic kind as compared: case-folded, the part after the last dot ("SeasonStatKind.OVERALL" is
// "overall").
std::string stat_kind(std::string_view kind);

// IMPROVED, NO_CLEAR_EFFECT, WORSE or INSUFFICIENT_SAMPLE.
std::string classify_outcome(std::optional<double> delta, std::optional<double> minutes_gained,
                             std::optional<double> span_days, const ReviewSettings& settings);

// Lesson drafts for the signed players who got worse or barely played and were scouted.
Json draft_lessons(const Json& record, const Json& candidates_by_id, double barely_played_minutes);

// A player whose transfer value both ends of the snapshot archive give, as value_trend's players list him.
struct ValueChange {
  std::string player_id, name;
  std::optional<double> age;
  double before = 0, now = 0, delta_pct = 0;
};

// The review with value_trend's players kept apart: a whole world's list, made into JSON an item at a
// time as it is written rather than held as JSON.
struct ReviewRecord {
  Json record;  // value_trend's players stand in it as an empty list
  std::vector<ValueChange> value_changes;  // in the list's order
  std::string from_date, to_date;
  Json value_change(size_t i) const;  // the list's item i
  const Json& players_place() const;
};
ReviewRecord review_record(const std::filesystem::path& data_dir, const std::filesystem::path& config_path,
                           const std::optional<std::string>& role = std::nullopt,
                           const std::optional<std::string>& since = std::nullopt,
                           const std::optional<std::filesystem::path>& manifest = std::nullopt,
                           std::optional<std::string>* only_record = nullptr);

// Builds the review; writes nothing. `manifest` none: the managed career's archive, when there is one.
Json review(const std::filesystem::path& data_dir, const std::filesystem::path& config_path,
            const std::optional<std::string>& role = std::nullopt,
            const std::optional<std::string>& since = std::nullopt,
            const std::optional<std::filesystem::path>& manifest = std::nullopt,
            std::optional<std::string>* only_record = nullptr);

struct ReviewWrite {
  std::filesystem::path json_path, md_path;
  std::optional<std::string> lessons_problem;  // why lessons_draft.md was left as it was
  bool lessons_appended = false;
};
// `only_record`: "{role} {game date}" of the one record reviewed without a comparison, as `review`
// gives it (named in the lessons block's "Records compared" line).
ReviewWrite write_review(const Json& record, const std::filesystem::path& data_dir,
                         const std::optional<std::string>& only_record = std::nullopt);

ReviewWrite write_review(const ReviewRecord& review, const std::filesystem::path& data_dir,
                         const std::optional<std::string>& only_record = std::nullopt);

// The Markdown of a review record.
std::string render_review_md(const Json& record);

}  // namespace fmk::recruitment
