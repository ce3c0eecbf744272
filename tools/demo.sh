#!/usr/bin/env bash
# Sets up and builds, generates the demo career save, and runs one analysis of it as the app would.
# Everything the run writes goes under demo/ (or FMK_DEMO_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/build.sh"
build=${FMK_BUILD_DIR:-$here/build}
demo=${FMK_DEMO_DIR:-$here/demo}
games="$demo/games"
save="$games/Demo Career.fm"
mkdir -p "$games"
if [ ! -f "$save" ]; then
  echo "[demo] generating the demo world (a realistic career of about 25,000 players)"
  "$build/bin/fmsave-generate" --profile demo --seed 2710 --out "$save"
fi
# The world's duty tags of the managed club's staff stand in for the ones the user entered (kept once there).
tags="$demo/data/config/staff_job_tags.json"
[ -f "$tags" ] || [ ! -f "$games/staff_job_tags.json" ] || { mkdir -p "$(dirname "$tags")" && cp "$games/staff_job_tags.json" "$tags"; }
# The world's competition names stand in for the game's installed ones.
cp "$games/competition_names.json" "$build/config/competition_names.json"
export TAMSEL_DATA_DIR="$demo/data"
mkdir -p "$TAMSEL_DATA_DIR/config"
python3 -c 'import json,sys; print(json.dumps({"save_path": sys.argv[1]}, indent=2))' "$save" \
  > "$TAMSEL_DATA_DIR/config/local_save.json"
# The world's stand-in game install (language files) stands in for the user's installed game.
game="$games/FM27"
[ -f "$game/data/game_simulation/languages.fmf" ] || "$build/bin/fmsave-generate" --profile demo --seed 2710 --game-dir "$game"
python3 -c 'import json,sys; print(json.dumps({"install_dir": sys.argv[1]}, indent=2))' "$game" \
  > "$TAMSEL_DATA_DIR/config/local_game.json"
status=0
"$build/bin/tamsel" || status=$?
echo "[demo] save analysed: $save"
echo "[demo] outputs: $TAMSEL_DATA_DIR"
exit $status
