/*
 * Turns diagnosed causes into the JSON envelope that one lens hands to another, and writes it to
 * the given path. Causes accepted by `is_personnel_finding` are reshaped by `finding`, which looks
 * their role up in the installed catalogue. Answers from the caller's callback are then appended
 * to the same item list when a question file lies beside the target. Trouble on the question side
 * that is caught here ends up as a status and reason in the envelope, so the findings still go
 * out. Nothing is kept between calls.
 */
#include "fm_kestry/diagnosis/vantor_handoff.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::diagnosis {

namespace {

// Strings pass through as they are and other values go through `value_text`, so ids and keys can
// be compared and joined whatever their JSON type.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

// The attribution's share of a class as it stands, 0 when absent.
Json share_value(const Json& attribution, const char* cls) {
  // A share that is present but not a number also counts as 0, so `share` can convert the result
  // to double without a type error.
  const Json& v = jget(jget(attribution, "shares"), cls);
  return v.is_number() ? v : Json(0);
}

double share(const Json& attribution, const char* cls) { return share_value(attribution, cls).get<double>(); }

// Keys are compared as text, and the first catalogue entry that matches wins. The result is null
// when the cause has no key, the catalogue is absent or nothing matches, so readers of `role` must
// accept null.
Json resolve_role(const Json& cause, const Json* catalogue) {
  const Json* key = jfind(cause, "role_key");
  if (!key || !catalogue) return nullptr;
  for (const auto& role : *catalogue)
    if (jfind(role, "key") && text_of(role["key"]) == text_of(*key)) return {{"key", role["key"]}, {"name", jget(role, "en")}};
  return nullptr;
}

// Reshapes one cause into an item with a fixed set of fields, filling gaps with defaults: evidence
// becomes an empty list and confidence becomes "low". The shares are copied unrounded.
Json finding(const Json& cause, const Json* catalogue) {
  const Json& attribution = jget(cause, "attribution");
  const std::string id = text_of(jget(cause, "id"));
  const Json* reason = jfind(cause, "reason");
  Json f = Json::object();
  f["id"] = id;
  // An id of "C1" with the reason "late runs" gives "C1: late runs". A missing or empty reason
  // gives the fixed sentence without the id.
  f["problem"] = reason && truthy(*reason) ? id + ": " + text_of(*reason) : std::string("personnel evidence requires review");
  f["tactical_share"] = share_value(attribution, "TACTICAL");
  f["personnel_share"] = share_value(attribution, "PERSONNEL");
  f["variance_share"] = share_value(attribution, "VARIANCE");
  f["affected_slot"] = jget(cause, "affected_slot");
  f["role"] = resolve_role(cause, catalogue);
  f["evidence"] = jfind(cause, "evidence") ? cause["evidence"] : Json::array();
  const Json* confidence = jfind(attribution, "confidence");
  f["confidence"] = confidence ? *confidence : Json("low");
  return f;
}

}  // namespace

// The status is tested first, so a cause that did not fire is rejected whatever its label. A MIXED
// cause with a personnel share of 50 passes, one with 49.9 does not, and a missing share counts as
// 0.
bool is_personnel_finding(const Json& cause) {
  if (jstr_or(cause, "status", "") != "fires") return false;
  const Json& attribution = jget(cause, "attribution");
  const std::string label = jstr_or(attribution, "label", "");
  return label == "PERSONNEL" || (label == "MIXED" && share(attribution, "PERSONNEL") >= 50);
}

Json write_orrel_handoff(const Json& causes, const std::filesystem::path& target,
                         const std::optional<std::string>& save_sha256, const std::optional<std::string>& created_at,
                         const CoverageAnswerer& answer) {
  // 1. Roles resolve only when the catalogue can be read.
  const Json* installed = knowledge::optional_config("fm27_roles_catalogue.json");
  // A missing or misshapen catalogue ends as a null pointer, which `resolve_role` turns into null
  // roles. The findings themselves are still produced.
  const Json* catalogue = installed ? jfind(*installed, "roles") : nullptr;
  if (catalogue && !catalogue->is_array()) catalogue = nullptr;

  // 2. Personnel findings, in cause order.
  Json items = Json::array();
  if (causes.is_array())
    for (const auto& cause : causes)
      if (is_personnel_finding(cause)) items.push_back(finding(cause, catalogue));

  // 3. The squad lens's questions, answered only for the same save.
  std::optional<std::string> unanswered;
  const std::filesystem::path questions_path = target.parent_path() / "orrel_to_vantor.json";
  // Without a question file `unanswered` stays empty, so the envelope carries neither status nor
  // reason.
  if (std::filesystem::exists(questions_path)) {
    // A damaged question file adds no answers; the envelope says why and the console names the file.
    Json questions;
    try {
      questions = load_json_file(questions_path);
      if (!questions.is_object()) {
        unanswered = "the squad lens's question file is not a record";
      } else if (auto wrong = wrong_shape(questions, {{"items", JsonKind::List}, {"save_sha256", JsonKind::Text}})) {
        unanswered = "the squad lens's question file is damaged: " + *wrong;
      }
      if (unanswered) report_damaged_input(questions_path.string(), *unanswered);
    } catch (const Error& e) {
      unanswered = std::string("the squad lens's question file cannot be read: ") + e.text();
      report_damaged_input(questions_path.string(), e.text());
    }
    // The tests run from the save to the callback, and the first obstacle gives the reason.
    // Questions whose `save_sha256` is missing count as written for another save.
    if (!unanswered) {
      const Json& their_save = jget(questions, "save_sha256");
      if (!save_sha256) {
        unanswered = "the current save is not identified (no save_context.json); questions of another save are not answered";
      } else if (!their_save.is_string() || their_save.get<std::string>() != *save_sha256) {
        unanswered = "the questions were written for another save";
      } else if (!answer) {
        unanswered = "role-coverage answers are not available in this build";
      } else {
        // The callback finishes before the first answer is appended, so a failure leaves no
        // partial answers: two findings and a failing callback give two items plus the reason. An
        // exception outside these three types leaves the function before the write, so no new
        // envelope is written.
        try {
          const Json list = jfind(questions, "items") ? questions["items"] : Json::array();
          const Json answers = answer(list, causes.is_array() ? causes : Json::array());
          if (answers.is_array())
            for (const auto& a : answers) items.push_back(a);
        } catch (const OSError& e) {
          unanswered = std::string("role-coverage answers failed: ") + e.text();
        } catch (const ValueError& e) {
          unanswered = std::string("role-coverage answers failed: ") + e.text();
        } catch (const TypeError& e) {
          unanswered = std::string("role-coverage answers failed: ") + e.text();
        }
      }
    }
  }

  // 4. The envelope, written whole on every run.
  Json envelope = Json::object();
  envelope["schema_version"] = 1;
  envelope["from"] = "vantor";
  envelope["to"] = "orrel";
  envelope["save_sha256"] = save_sha256 ? Json(*save_sha256) : Json(nullptr);
  envelope["created_at"] = created_at ? *created_at : utc_now_iso();
  envelope["items"] = std::move(items);
  // These two keys exist only when questions went unanswered, so a reader has to test for their
  // presence.
  if (unanswered) {
    envelope["status"] = "questions_unanswered";
    envelope["reason"] = *unanswered;
  }
  write_json_file(target, envelope);
  return envelope;
}

}  // namespace fmk::diagnosis
