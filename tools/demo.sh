#!/usr/bin/env bash
# Sets up and builds, generates the demo career save, runs one analysis of it as the app would, then serves
# the dashboard (`--no-serve`: stop after the analysis with its status).
# Everything the run writes goes under demo/ (or FMK_DEMO_DIR). FMK_DEMO_SEED sets up another career the same
# way (default 2710), in a demo folder of its own (demo-<seed>/), so that a rule can be read on more than one career.
set -euo pipefail
serve=1
[ "${1:-}" = "--no-serve" ] && serve=0
here=$(cd "$(dirname "$0")/.." && pwd)
seed=${FMK_DEMO_SEED:-2710}
case "$seed" in ''|*[!0-9]*) echo "[demo] FMK_DEMO_SEED must be a whole number, not '$seed'" >&2; exit 2 ;; esac
# Only the programs the demo runs, the reader they load and the shipped data; tools/test.sh builds the rest.
FMK_BUILD_TARGETS="tamsel fm-kestry fmsave-generate fmsave_fm27 fmk_install_data" "$here/tools/build.sh"
build=${FMK_BUILD_DIR:-$here/build}
if [ "$seed" = 2710 ]; then demo=${FMK_DEMO_DIR:-$here/demo}; else demo=${FMK_DEMO_DIR:-$here/demo-$seed}; fi
# The demo folder stands in for the user's home: the game keeps its saves under Documents there, where the
# dashboard's save picker looks for them.
export USERPROFILE="$demo" LOCALAPPDATA="$demo/AppData/Local"
games="$demo/Documents/Sports Interactive/Football Manager 27/games"
save="$games/Demo Career.fm"
# A demo folder of the earlier layout keeps its generated saves.
if [ -d "$demo/games" ] && [ ! -e "$games" ]; then mkdir -p "$(dirname "$games")" && mv "$demo/games" "$games"; fi
mkdir -p "$games"
# Earlier saves of the same career first, the current one last: as in a user's folder, the newest save
# is the one the career is at, which "Always use the newest save" opens.
earlier_dates="2026-06-20 2026-09-30 2026-11-30"
for d in $earlier_dates; do
  earlier="$games/Demo Career $d.fm"
  [ -f "$earlier" ] || "$build/bin/fmsave-generate" --profile demo --seed "$seed" --as-of "$d" --out "$earlier" >/dev/null
done
if [ ! -f "$save" ]; then
  echo "[demo] generating the demo world of seed $seed (a realistic career of about 25,000 players)"
  "$build/bin/fmsave-generate" --profile demo --seed "$seed" --out "$save"
fi
for d in $earlier_dates; do
  if [ "$games/Demo Career $d.fm" -nt "$save" ]; then touch "$save"; fi
done
# The world's duty tags of the managed club's staff stand in for the ones the user entered (kept once there).
tags="$demo/data/config/staff_job_tags.json"
[ -f "$tags" ] || [ ! -f "$games/staff_job_tags.json" ] || { mkdir -p "$(dirname "$tags")" && cp "$games/staff_job_tags.json" "$tags"; }
# The world's competition names stand in for the game's installed ones.
cp "$games/competition_names.json" "$build/config/competition_names.json"
export TAMSEL_DATA_DIR="$demo/data"
mkdir -p "$TAMSEL_DATA_DIR/config"
use_save() {
  python3 -c 'import json,sys; print(json.dumps({"save_path": sys.argv[1]}, indent=2))' "$1" \
    > "$TAMSEL_DATA_DIR/config/local_save.json"
}
use_save "$save"
# The world's stand-in game install (language files) stands in for the user's installed game.
game="$games/FM27"
[ -f "$game/data/game_simulation/languages.fmf" ] || "$build/bin/fmsave-generate" --profile demo --seed "$seed" --game-dir "$game"
python3 -c 'import json,sys; print(json.dumps({"install_dir": sys.argv[1]}, indent=2))' "$game" \
  > "$TAMSEL_DATA_DIR/config/local_game.json"
# Earlier saves of the same career, each archived after saving as a user would; then full analyses of
# last season's June save (the seasons page compares both seasons) and of the late-November save, so that
# the current analysis has a previous one to build on.
for d in $earlier_dates; do
  earlier="$games/Demo Career $d.fm"
  use_save "$earlier"
  "$build/bin/fm-kestry" squad-snapshots --refresh || echo "[demo] archiving $earlier failed"
done
for d in 2026-06-20 2026-11-30; do
  use_save "$games/Demo Career $d.fm"
  echo "[demo] analysing the earlier save of $d"
  "$build/bin/tamsel" --once || echo "[demo] the analysis of the earlier save of $d ended with errors"
done
# The current save, which the user sees: archived, then analysed. The demo always ends on it.
use_save "$save"
"$build/bin/fm-kestry" squad-snapshots --refresh || echo "[demo] archiving the current save failed"
status=0
"$build/bin/tamsel" --once || status=$?
echo "[demo] save analysed: $save"
echo "[demo] outputs: $TAMSEL_DATA_DIR"
[ "$serve" = 1 ] && [ "$status" = 0 ] && exec "$build/bin/tamsel"
exit $status
