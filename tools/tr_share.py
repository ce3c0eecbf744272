#!/usr/bin/env python3
"""How Turkish the Turkish dashboard reads: serves a copy of an analysed demo in Turkish and prints, per
page, the share of text runs of two words or more that hold no English word (names, abbreviations and
Turkish words aside).

usage: tools/tr_share.py [--data demo/data] [--home demo] [--build build] [--show N] [--api]

An English word is one of the system's English word list (/usr/share/dict/american-english, Debian's
wamerican) that is not a Turkish word of the same spelling and not part of a name the save holds.
--show N prints the N most frequent runs that still hold English, per page.
"""
import argparse
import collections
import csv
import html.parser
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

PAGES = [("Office", "/"), ("VANTOR", "/vantor"), ("ORREL", "/orrel"), ("KESTRY", "/kestry"),
         ("tactics board", "/tactics"), ("opponent", "/opponent")]
APIS = ["/api/tactic", "/api/opponent", "/api/squad", "/api/setpieces", "/api/transfer", "/api/staff?name=A",
        "/api/status"]
WORDLIST = pathlib.Path("/usr/share/dict/american-english")
# Turkish words spelt like English ones.
TURKISH_HOMOGRAPHS = {
    "a", "i", "o", "on", "son", "tam", "pas", "var", "bek", "ben", "at", "orta", "kafa", "set", "top", "gol",
    "bin", "dar", "dam", "kim", "ne", "bu", "ile", "ama", "ara", "alan", "ana", "kat", "sen", "sat", "yan", "yer",
    "ilk", "kol", "fark", "hat", "hem", "her", "tur", "yol", "oran", "ay", "el", "en", "ev", "is", "mal", "mat",
    "ter", "tip", "rol", "bak", "tek", "az", "pres", "ki", "baz", "dev", "kale", "gel", "git", "al", "ver", "sol",
    "sal", "gen", "ton", "kart", "form", "plan", "analiz", "profil", "final", "stil", "net", "normal", "hedef",
    "risk", "ideal", "transfer", "forvet", "stoper", "teknik", "taktik", "lig", "kadro", "skor", "puan", "seri",
    "derbi", "pozisyon", "direkt", "tempo", "gegenpress", "libero", "regista", "mezzala", "enganche",
    "trequartista", "raumdeuter", "carrilero", "segundo", "volante", "kontra", "organize", "minimum", "maksimum",
    "star", "park", "rota", "mod", "tur", "tab", "not", "alarm", "panel", "kart", "sinyal", "pik", "kalan", "dk",
    "marj", "ben", "pro", "am", "ilan", "sade", "ortalama", "korner", "penalti", "kupa", "sezon", "hafta", "maaş",
    "bilet", "tat", "inat", "ton", "adam", "kas", "sim", "fan", "pist", "rakip", "yedek", "ilk", "plaka", "xg",
    "xa", "vs", "per", "pct", "min", "max", "ok", "fm", "ui", "api", "svg", "png", "csv", "json", "id", "ev",
    "mu", "mi", "yap", "sprint", "role", "km", "test", "an", "sat", "bak", "say", "dur", "koş", "sık", "bar", "kur", "tut", "ada", "ek", "ilan",
}
# Names that no save table holds: the game's makers, and the save files' own names.
OTHER_NAMES = {"sports", "interactive", "sega", "demo", "career", "tamsel"}


def load_words():
    if not WORDLIST.exists():
        sys.exit("tr_share: %s is missing (apt-get install wamerican)" % WORDLIST)
    words = set()
    for line in WORDLIST.read_text(encoding="utf-8", errors="replace").split("\n"):
        w = line.strip()
        if w and w[0].islower() and "'" not in w and len(w) > 1:
            words.add(w)
    return words - TURKISH_HOMOGRAPHS


def name_words(data):
    """The words of every name the run directory holds (players, clubs, staff, competitions)."""
    out = set()
    key = re.compile(r"name|club|team|opponent|player|competition|nation|staff|manager", re.I)

    def walk(v, k=""):
        if isinstance(v, dict):
            for kk, vv in v.items():
                walk(vv, kk)
        elif isinstance(v, list):
            for vv in v:
                walk(vv, k)
        elif isinstance(v, str) and key.search(k) and len(v) < 80:
            out.update(w.lower() for w in re.findall(r"\w+", v))

    for p in data.rglob("*.json"):
        if p.stat().st_size < 30_000_000:
            try:
                walk(json.loads(p.read_text(encoding="utf-8")))
            except (ValueError, UnicodeDecodeError):
                pass
    for p in data.glob("*.csv"):
        with p.open(encoding="utf-8-sig", newline="") as f:
            rows = csv.reader(f)
            head = next(rows, [])
            cols = [i for i, h in enumerate(head) if key.search(h) and not h.endswith("_id")]
            for row in rows:
                for i in cols:
                    if i < len(row) and len(row[i]) < 80:
                        out.update(w.lower() for w in re.findall(r"\w+", row[i]))
    return out


class Runs(html.parser.HTMLParser):
    """The text runs of a page: each text node outside scripts and styles, white space collapsed."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.runs, self.skip = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            t = " ".join(data.split())
            if t:
                self.runs.append(t)


# A word; letters right after an apostrophe or a digit are a suffix (11'in, VANTOR'un).
TOKEN = re.compile(r"(?<![\w'’])[^\W\d_]+(?:['’][^\W\d_]+)?")


def english_words(run, words, names):
    found = []
    for tok in TOKEN.findall(run):
        stem = re.split(r"['’]", tok)[0]
        if not stem.isascii():
            continue  # Turkish letters
        low = stem.lower()
        if low in names:
            continue
        if stem.isupper() and len(stem) < 4:
            continue  # abbreviation
        if low in words:
            found.append(tok)
        elif "'" in tok and tok.lower().endswith("'s"):
            found.append(tok)  # English possessive
    return found


def runs_of(text, api):
    if not api:
        p = Runs()
        p.feed(text)
        return p.runs
    out = []

    def walk(v):
        if isinstance(v, dict):
            for vv in v.values():
                walk(vv)
        elif isinstance(v, list):
            for vv in v:
                walk(vv)
        elif isinstance(v, str):
            out.append(" ".join(v.split()))

    try:
        walk(json.loads(text))
    except ValueError:
        pass
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    root = pathlib.Path(__file__).resolve().parent.parent
    ap.add_argument("--data", default=str(root / "demo" / "data"))
    ap.add_argument("--home", default=str(root / "demo"))
    ap.add_argument("--build", default=str(root / "build"))
    ap.add_argument("--show", type=int, default=0)
    ap.add_argument("--api", action="store_true", help="the /api/ answers too")
    args = ap.parse_args()
    data = pathlib.Path(args.data)
    if not (data / "tactics.json").exists():
        sys.exit("tr_share: no analysed demo in %s (run tools/demo.sh --no-serve)" % data)
    words, names = load_words(), name_words(data) | OTHER_NAMES
    with tempfile.TemporaryDirectory() as tmp:
        copy = pathlib.Path(tmp) / "data"
        shutil.copytree(data, copy)
        (copy / "work").mkdir(exist_ok=True)
        (copy / "work" / "ui_settings.json").write_text(json.dumps({"language": "tr", "mode": "realism"}))
        env = dict(os.environ, TAMSEL_DATA_DIR=str(copy), USERPROFILE=args.home,
                   LOCALAPPDATA=str(pathlib.Path(args.home) / "AppData" / "Local"), TAMSEL_AUTOREFRESH="0",
                   TAMSEL_ANNOUNCE_API="0")
        env.pop("FM27_UI_SETTINGS_PATH", None)
        console = pathlib.Path(tmp) / "console.txt"
        with console.open("w") as out:
            proc = subprocess.Popen([str(pathlib.Path(args.build) / "bin" / "fm-kestry"), "ui", "--port", "0",
                                     "--data-dir", str(copy)], stdout=out, stderr=subprocess.STDOUT, env=env)
        try:
            port = None
            for _ in range(400):
                m = re.search(r"http://127\.0\.0\.1:(\d+)/", console.read_text())
                if m:
                    port = int(m.group(1))
                    break
                time.sleep(0.05)
            if not port:
                sys.exit("tr_share: the dashboard did not start:\n" + console.read_text())
            targets = [(name, path, False) for name, path in PAGES]
            if args.api:
                targets += [(path, path, True) for path in APIS]
            total_ok = total = 0
            for name, path, api in targets:
                with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=120) as r:
                    body = r.read().decode("utf-8", "replace")
                runs = [t for t in runs_of(body, api) if len(TOKEN.findall(t)) >= 2 and not t.startswith("{")]
                mixed = collections.Counter()
                for t in runs:
                    bad = english_words(t, words, names)
                    if bad:
                        mixed[t] += 1
                ok = len(runs) - sum(mixed.values())
                total_ok += ok
                total += len(runs)
                share = 100.0 * ok / len(runs) if runs else 100.0
                print("%-16s %5.1f%%  (%d of %d runs)" % (name, share, ok, len(runs)))
                for t, n in mixed.most_common(args.show):
                    print("    %3d  %s   [%s]" % (n, t[:160], " ".join(english_words(t, words, names))))
            print("%-16s %5.1f%%  (%d of %d runs)" % ("all", 100.0 * total_ok / max(total, 1), total_ok, total))
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
