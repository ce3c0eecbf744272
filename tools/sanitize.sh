#!/usr/bin/env bash
# Builds the programs, the save reader and the fuzz tests with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of their own, then runs under them: the demo's sequence of analyses, the fuzz tests and the
# damaged-input fixtures below. Any sanitizer report ends the run with a failure. Expects the normal build (for
# the demo world's generator); tools/test.sh runs it after the normal tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FMK_BUILD_DIR:-$here/build}
asan=${FMK_SANITIZE_BUILD_DIR:-$here/build-sanitize}
jobs=${FMK_JOBS:-$(nproc)}
# -O1 without debug information keeps the build short; reports still name functions. GCC's "undefined"
# leaves out float-cast-overflow (a double cast to a whole number it does not fit), so it is named.
san="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFMK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g0 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -g0 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="$san" -DCMAKE_C_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
  -DCMAKE_SHARED_LINKER_FLAGS="$san" -DCMAKE_MODULE_LINKER_FLAGS="$san" >/dev/null
cmake --build "$asan" -j"$jobs" --target fm-kestry tamsel fmsave_fm27 test_fmsave_container test_i18n \
  test_vantor_plan

# A sanitizer report exits 86: told apart from the programs' own statuses.
export ASAN_OPTIONS=exitcode=86:detect_leaks=0:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TAMSEL_DATA_DIR="$scratch/data" USERPROFILE="$scratch" LOCALAPPDATA="$scratch/AppData/Local"

echo "[sanitize] fuzz tests and the trial log"
"$asan/tests-bin/test_fmsave_container"
"$asan/tests-bin/test_i18n" --gtest_filter='Fuzz.*'
"$asan/tests-bin/test_vantor_plan" --gtest_filter='TrialLog.*'

# The demo's sequence of analyses, kept lean: the late-November save archived and analysed, then the
# current one, so that the coach's call of the earlier analysis falls due for judging in the current one
# and the squad scan compares two snapshots.
echo "[sanitize] the demo's sequence of analyses"
games="$scratch/games"
mkdir -p "$games" "$TAMSEL_DATA_DIR/config"
"$build/bin/fmsave-generate" --profile demo --seed 2710 --out "$games/Demo Career.fm" >/dev/null
"$build/bin/fmsave-generate" --profile demo --seed 2710 --as-of 2026-11-30 --out "$games/Demo Career 2026-11-30.fm" >/dev/null
"$build/bin/fmsave-generate" --profile demo --seed 2710 --game-dir "$games/FM27" >/dev/null
cp "$games/competition_names.json" "$asan/config/competition_names.json"
[ ! -f "$games/staff_job_tags.json" ] || cp "$games/staff_job_tags.json" "$TAMSEL_DATA_DIR/config/"
use_save() {
  python3 -c 'import json,sys; json.dump({"save_path": sys.argv[1]}, open(sys.argv[2], "w"))' \
    "$1" "$TAMSEL_DATA_DIR/config/local_save.json"
}
python3 -c 'import json,sys; json.dump({"install_dir": sys.argv[1]}, open(sys.argv[2], "w"))' \
  "$games/FM27" "$TAMSEL_DATA_DIR/config/local_game.json"
use_save "$games/Demo Career 2026-11-30.fm"
"$asan/bin/fm-kestry" squad-snapshots --refresh >/dev/null
# The earlier save may leave a step failed; a sanitizer report or a crash may not.
got=0
"$asan/bin/tamsel" --once >"$scratch/earlier.txt" 2>&1 || got=$?
if [ "$got" = 86 ] || [ "$got" -ge 128 ]; then tail -n 40 "$scratch/earlier.txt"; exit 1; fi
use_save "$games/Demo Career.fm"
"$asan/bin/fm-kestry" squad-snapshots --refresh >/dev/null
"$asan/bin/tamsel" --once
# The point of the sequence: a trial of the earlier call was judged in this analysis.
python3 - "$TAMSEL_DATA_DIR" <<'EOF'
import glob, json, sys
logs = glob.glob(sys.argv[1] + "/**/trials.json", recursive=True)
judged = [t for p in logs for t in json.load(open(p)).get("trials", []) if "outcome" in t]
if not judged:
    sys.exit("[sanitize] no trial fell due in the sequence of analyses (trial logs: %s)" % logs)
EOF

# One damaged input per case: the command must end with its own status (0, 2 naming the problem, or 4 for an
# analysis with failed steps), never with a sanitizer report or a crash.
fails=0
expect() {  # expect STATUS... -- COMMAND...
  local want=()
  while [ "$1" != "--" ]; do want+=("$1"); shift; done
  shift
  local got=0
  "$@" >"$scratch/out.txt" 2>&1 || got=$?
  for w in "${want[@]}"; do [ "$got" = "$w" ] && return 0; done
  echo "[sanitize] FAILED (exit $got, expected ${want[*]}): $*"
  tail -n 30 "$scratch/out.txt"
  fails=$((fails + 1))
}
run="$TAMSEL_DATA_DIR"
k="$asan/bin/fm-kestry"
edit_json() {  # edit_json FILE PYTHON-EXPRESSION-ON-d
  python3 - "$1" "$2" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
exec(sys.argv[2])
json.dump(d, open(sys.argv[1], "w"))
EOF
}
# A damaged file stops the command naming it (exit 2), or the command carries on and warns naming it.
expect_named() {  # expect_named FILE -- COMMAND...
  local file=$1
  shift 2
  local got=0
  "$@" >"$scratch/out.txt" 2>&1 || got=$?
  if { [ "$got" = 2 ] && grep -qF "$file" "$scratch/out.txt"; } ||
     { [ "$got" = 0 ] && grep '^Warning: ' "$scratch/out.txt" | grep -qF "$file"; }; then
    return 0
  fi
  echo "[sanitize] FAILED (exit $got, $file neither stopped on nor warned about): $*"
  tail -n 30 "$scratch/out.txt"
  fails=$((fails + 1))
}
diagnose=("$k" diagnose "$run/team_matches.csv" --window season --league-pool "$run/team_match_stats.csv"
  --team-season-stats "$run/team_season_stats.csv" --league-positions "$run/league_positions.csv"
  --players "$run/diagnosis_players.csv" --match-players "$run/match_positions.csv" --changes
  --change-plan-output "$scratch/change_plan.json" -o "$scratch/diagnosis.json")

echo "[sanitize] damaged inputs"
# An infinite count of players out of position.
cp "$run/team_matches.csv" "$scratch/team_matches.csv"
python3 - "$run/team_matches.csv" <<'EOF'
import sys
p = sys.argv[1]
lines = open(p, encoding="utf-8-sig").read().split("\r\n")
head = lines[0].split(",")
if "out_of_natural_position_count" in head:
    i = head.index("out_of_natural_position_count")
    for n in range(1, len(lines)):
        cells = lines[n].split(",")
        if len(cells) == len(head):
            cells[i] = "inf"
            lines[n] = ",".join(cells)
open(p, "w", encoding="utf-8-sig").write("\r\n".join(lines))
EOF
expect 0 2 -- "${diagnose[@]}"
cp "$scratch/team_matches.csv" "$run/team_matches.csv"
# Configuration values out of range in the install's copy: refused naming the file and key, by each command
# that reads the file (the slot join is read by the diagnosis alone).
for case in "d['role_balance']['max_per_family']['outlet'] = -1|vantor_engine_rules.json|diagnose plan builder" \
            "d['parameters']['vertical_distance_weight']['value'] = 1e300|vantor_slot_join.json|diagnose" \
            "d['parameters']['expected_starts_per_match']['value'] = -5|vantor_slot_join.json|diagnose"; do
  IFS='|' read -r edit name readers <<<"$case"
  file="$asan/config/$name"
  cp "$file" "$scratch/kept.json"
  edit_json "$file" "$edit"
  for reader in $readers; do
    case "$reader" in
      diagnose) expect_named "$name" -- "${diagnose[@]}" ;;
      plan) expect_named "$name" -- "$k" vantor-plan --data-dir "$run" --output "$scratch/match_plan.json" ;;
      builder) expect_named "$name" -- "$k" tactic-builder --data-dir "$run" --output "$scratch/tb.json" \
        --markdown-output "$scratch/tb.md" ;;
    esac
  done
  cp "$scratch/kept.json" "$file"
done
# Settings nested deeper than the JSON reader's limit.
python3 -c 'print("[" * 100000 + "]" * 100000)' >"$scratch/ui_settings.json"
FM27_UI_SETTINGS_PATH="$scratch/ui_settings.json" expect 0 1 2 4 -- "$asan/bin/tamsel" --once
mkdir -p "$TAMSEL_DATA_DIR/work"
cp "$scratch/ui_settings.json" "$TAMSEL_DATA_DIR/work/ui_settings.json"
expect 0 1 2 4 -- "$asan/bin/tamsel" --once
rm "$TAMSEL_DATA_DIR/work/ui_settings.json"
# Run-file numbers beyond any figure of the game: named as damaged values and left out, never cast or printed.
python3 - "$run/diagnosis.json" "$scratch/diagnosis_huge.json" <<'EOF'
import json, sys
def huge(v):
    if isinstance(v, bool):
        return v
    if isinstance(v, (int, float)):
        return 1e308
    if isinstance(v, dict):
        return {k: huge(x) for k, x in v.items()}
    if isinstance(v, list):
        return [huge(x) for x in v]
    return v
json.dump(huge(json.load(open(sys.argv[1]))), open(sys.argv[2], "w"))
EOF
expect 0 -- "$k" opponent --our-diagnosis "$scratch/diagnosis_huge.json" --data-dir "$run" \
  --output "$scratch/match_plan.json" --markdown-output "$scratch/match_plan.md"
if ! grep -q "diagnosis_huge.json, .*the analysis leaves that value out" "$scratch/out.txt" ||
   grep -q -e "-9223372036854775808" -e "100000000000000000" "$scratch/match_plan.md"; then
  echo "[sanitize] FAILED: numbers out of range in a run file were not named, or were printed"
  tail -n 30 "$scratch/out.txt"
  fails=$((fails + 1))
fi
# An analysis that ends with a failed step (one archived slice of the earlier save cut to half): its console
# line names the steps that failed.
echo "[sanitize] an analysis with a failed step"
slice=$(find "$TAMSEL_DATA_DIR/work/snapshots" -path '*/2026-11-30/slices/values/*.zst' | sort | head -n 1)
if [ -z "$slice" ]; then
  echo "[sanitize] FAILED: no archived slice of the earlier save to damage"
  fails=$((fails + 1))
else
  cp "$slice" "$scratch/slice.kept"
  truncate -s $(($(stat -c %s "$slice") / 2)) "$slice"
  expect 4 -- "$asan/bin/tamsel" --once
  if ! grep -q "^Tamsel FM: analysis finished with failed steps: [a-z]" "$scratch/out.txt"; then
    echo "[sanitize] FAILED: the partial analysis did not name its failed steps"
    tail -n 5 "$scratch/out.txt"
    fails=$((fails + 1))
  fi
  cp "$scratch/slice.kept" "$slice"
fi
[ "$fails" = 0 ] || { echo "[sanitize] $fails case(s) failed"; exit 1; }
echo "[sanitize] clean"
