#!/usr/bin/env python3
"""Grows an analysed run directory's squad to a given size, to measure the squad stage's peak memory.

    bench/make_big_squad.py demo/data /tmp/big_squad [--megabytes 120]
    TAMSEL_DATA_DIR=/tmp/big_squad /usr/bin/time -v build/bin/fm-kestry squad

The copy keeps every file the squad stage reads; its squad_players.json repeats the managed club's own
players, each copy with a new id and name and still in the managed club, until the file reaches the size
(written as the import writes it, indent 2), so every player is a candidate for every slot.
"""
import argparse
import copy
import json
import pathlib
import shutil
import sys


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=pathlib.Path, help="an analysed run directory (demo/data)")
    parser.add_argument("target", type=pathlib.Path, help="the folder to write (replaced)")
    parser.add_argument("--megabytes", type=float, default=120.0)
    args = parser.parse_args()
    squad = json.loads((args.source / "squad_players.json").read_text(encoding="utf-8"))
    own = [p for p in squad["players"] if p.get("club_uid") == squad["managed_club_uid"]]
    if not own:
        print("the squad has no player of the managed club", file=sys.stderr)
        return 2
    if args.target.exists():
        shutil.rmtree(args.target)
    # Only the run files: the histories and caches under work/ are not read by the stage.
    shutil.copytree(args.source, args.target, ignore=shutil.ignore_patterns("work", "history", "handoff"))
    # A player's bytes as written in the list (two levels deep), with the separator after it.
    one = len(json.dumps({"players": [own[0]]}, indent=2, ensure_ascii=False).encode("utf-8")) - len(
        json.dumps({"players": []}, indent=2).encode("utf-8")) + 2
    wanted = int(args.megabytes * (1 << 20) / one)
    players = []
    for i in range(wanted):
        p = copy.deepcopy(own[i % len(own)])
        if i >= len(own):
            p["player_id"] = 90_000_000 + i
            p["name"] = f"{p['name']} {i // len(own)}"
        players.append(p)
    squad["players"] = players
    out = args.target / "squad_players.json"
    out.write_text(json.dumps(squad, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"{out}: {len(players)} players, {out.stat().st_size / (1 << 20):.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
