#!/usr/bin/env python3
"""How Turkish the Turkish dashboard reads: serves a copy of an analysed demo, renders every page of the
navigation and the pages reached from them in headless Chromium with every details section open, at each
window width, and prints per page the share of visible words that are Turkish and the English words found.

usage: tools/tr_share.py [--data demo/data] [--home demo] [--build build] [--widths 1366,390] [--show N]
                         [--page PATH] [--html FILE] [--lang tr|en] [--runs] [--api] [--goal 98]

The pages are read as a user reaches them: after accepting the coach's call, the comparison with three players
of the player search ticked. Words of the names of the save's people, clubs and competitions and of the
manager's saved tactics (read from those tables' name fields, never by a key's name; a tactic's name only as
a whole) and the game's codes (DC, CA, xG) are left aside; every other word
counts, capitals too. An English word is one of the system's English word list (/usr/share/dict/american-english, Debian's wamerican) that is not a
Turkish word of the same spelling; a word spelt alike in both (min, not), in capitals too (MİN), counts
as English unless the dashboard's Turkish tables give it as Turkish and no English word stands beside it
(NOT EVALUABLE); an English word the list has only in another form (evaluable) counts as English; a capital
dotted İ inside an English word
(DETAİLS) is listed on its own. The pages include the cards of an injured player, a player lent to us and one
of ours out on loan, and the board out of possession.
Program wording ("Slot 4", "->", "change(s)", "n/a", ...) is listed in either language; with --lang en only it
is checked. --api counts the words of the /api/ answers too (no rendering).
"""
import argparse
import collections
import concurrent.futures
import csv
import html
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
import urllib.error
import urllib.parse
import urllib.request

# Pages reached from the navigation's pages that the navigation does not list, the tactics board's other lenses
# among them; the player card and the comparison take their players from the squad page.
EXTRA_PAGES = ["/compare", "/finances", "/orrel/staff", "/kestry/staff", "/orrel/tactic-builder", "/seasons",
               "/department", "/tactics?lens=vt&phase=oop", "/tactics?lens=ol", "/tactics?lens=ky"]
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
    "xa", "vs", "per", "pct", "min", "max", "fm", "ui", "api", "svg", "png", "csv", "json", "id", "ev",
    "mu", "mi", "yap", "ad", "roller", "stiller", "moral", "motive", "alt", "sprint", "role", "km", "test", "an", "pay", "sat", "bak", "say", "dur", "koş", "sık", "bar", "kur", "tut", "ada", "ek", "ilan",
    "mar", "may",
}
# The game's codes and abbreviations that are spelt like English words; every other all-capital word counts.
CODES = {"AM", "DM", "MC", "ML", "MR", "ST", "GK", "CA", "PA", "DC", "DL", "DR", "WB", "AMC", "AML", "AMR",
         "WBL", "WBR", "DMC", "FC", "AFC", "SC", "XG", "XA", "PPM", "EUR", "GBP", "USD", "TRY", "UTF", "CSV", "PNG",
         "SVG", "API", "URL", "HTML", "PDF", "FM", "IP", "PPDA", "UEFA", "FIFA",
         # the Turkish game's position codes
         "KL", "STP", "DOS", "MO", "OOS", "FV", "KB", "BEK"}
# The Turkish the dashboard writes: the Turkish side of the glossary and sentence tables and of the UI-text
# catalogue. A homograph or a short capital word counts as Turkish only when these give it as Turkish.
GLOSSARY_SOURCES = ["src/fm_kestry/i18n/tr_tables.cpp", "src/fm_kestry/i18n/tr_glossary.cpp",
                    "src/fm_kestry/i18n/tr_sentences.cpp", "src/fm_kestry/i18n/tr_phrases.cpp",
                    "src/fm_kestry/i18n/tr_page_texts.cpp"]
CATALOGUE = "config/i18n/ui_strings.json"
ROW = re.compile(r'\{\s*"((?:[^"\\]|\\.)*)"\s*,\s*"((?:[^"\\]|\\.)*)"\s*\}')


def turkish_lower(text):
    return text.replace("I", "ı").replace("İ", "i").lower()


def glossary_words(root):
    out = set()

    def add(text):
        out.update(turkish_lower(w) for w in re.findall(r"[^\W\d_]+", text))

    for rel in GLOSSARY_SOURCES:
        p = root / rel
        if p.exists():
            text = re.sub(r'R"\((?:.|\n)*?\)"', '""', p.read_text(encoding="utf-8"))  # the English patterns
            for _, turkish in ROW.findall(text):
                add(turkish)
            # What the rules write around the values they fill in.
            for line in ROW.sub("", text).split("\n"):
                if "return " in line or "+=" in line:
                    for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', line):
                        add(literal)
    p = root / CATALOGUE
    if p.exists():
        def walk(v, key=None):
            if isinstance(v, dict):
                for k, vv in v.items():
                    walk(vv, k)
            elif isinstance(v, list):
                for vv in v:
                    walk(vv, key)
            elif isinstance(v, str) and key == "tr":
                add(v)
        walk(json.loads(p.read_text(encoding="utf-8")))
    return out


# Names that no save table holds: the game's makers, the save files' own names, the program's lenses.
OTHER_NAMES = {"sports", "interactive", "sega", "demo", "career", "tamsel", "kestry", "orrel", "vantor"}
# Wording of a program, not of a person: wrong in either language.
PROGRAM_WORDING = [
    (r"\bSlot \d", "slot number"), (r"\bOOP role\b", "OOP role"), (r"->", "arrow"), (r"\(s\)", "plural (s)"),
    (r"\b(?:these|those) 1 \w+s\b", "plural after 1"), (r"\b\d+\. in the\b", "English ordinal"),
    (r"unavailable \(unavailable\)", "unavailable twice"), (r"assigned to unassigned", "unassigned"),
    (r"Staff member ID", "staff id column"), (r"Schema version", "schema version"),
    (r"Not decoded", "not decoded"), (r"\b(?:orrel|kestry|vantor)-[0-9a-f]{8,}\b", "request id"),
    (r"\bn/a\b", "n/a"), (r"\bper90\b", "per90"), (r"\bNone\b(?! reported)|\bnan\b|\bTrue\b|\bFalse\b(?! Nine)", "program value"),
]
PROGRAM_WORDING = [(re.compile(p), w) for p, w in PROGRAM_WORDING]


# The homographs that are English words too (filled by load_words).
ENGLISH_SPELLINGS = set()


def load_words():
    if not WORDLIST.exists():
        sys.exit("tr_share: %s is missing (tools/setup.sh installs wamerican)" % WORDLIST)
    words = set()
    for line in WORDLIST.read_text(encoding="utf-8", errors="replace").split("\n"):
        w = line.strip()
        if w and w[0].islower() and "'" not in w and len(w) > 1:
            words.add(w)
    ENGLISH_SPELLINGS.update(words & TURKISH_HOMOGRAPHS)
    # Abbreviations an English page writes that the dictionary lacks.
    ENGLISH_SPELLINGS.update({"min", "max", "vs", "per", "pct"} & TURKISH_HOMOGRAPHS)
    # The list holds no capitalised words: the English months, by name and short ("30 Jun 2027"); "Mar" and
    # "May" are the Turkish short forms too.
    words.update({"january", "february", "march", "april", "june", "july", "august", "september", "october",
                  "november", "december", "jan", "feb", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec"})
    return words - TURKISH_HOMOGRAPHS


# The save's names: people (players and staff), clubs and competitions, each read from the name fields of
# its own table. A job title, role, style or label is never a name, whatever its key is called.
NAME_TABLES = {
    "imported.csv": ("name", "club"), "players_pool.csv": ("name", "club"), "diagnosis_players.csv": ("name", "club"),
    "fixtures.csv": ("home_club_name", "away_club_name", "home_club_short_name", "away_club_short_name",
                     "home_team_name", "away_team_name"),
}
# JSON tables of people: the list under the key, and the name fields of each record.
NAME_LISTS = {"staff.json": ("staff", ("full_name", "name", "club_name")),
              "squad_players.json": ("players", ("name", "current_club"))}
# The manager's saved tactics, named as typed ("Main 4-3-3", "Pressing"): left aside as whole names only, so
# that their words still count anywhere else (a "Pressing" role name left in English).
TACTIC_NAMES = ("tactics.json", "tactics", "name")


def tactic_names(data):
    """A pattern matching the save's tactic names as whole phrases, in any case but the Turkish dotted İ."""
    file, key, field = TACTIC_NAMES
    p = data / file
    names = []
    if p.exists():
        doc = json.loads(p.read_text(encoding="utf-8"))
        for row in doc.get(key, []) if isinstance(doc, dict) else []:
            if isinstance(row, dict) and isinstance(row.get(field), str) and row[field].strip():
                names.append(row[field].strip())
    if not names:
        return None
    alternatives = "|".join(re.escape(n) for n in sorted(set(names), key=len, reverse=True))
    return re.compile(r"(?<!\w)(?:%s)(?!\w)" % alternatives, re.IGNORECASE | re.ASCII)


def name_words(data, build, language):
    """The words of every name of a person, club or competition the save holds; competitions by their names
    in the language measured, so that a competition named in the other language counts as that language."""
    out = set()

    def add(text):
        if isinstance(text, str) and len(text) < 80:
            out.update(w.lower() for w in re.findall(r"\w+", text))

    for file, cols in NAME_TABLES.items():
        p = data / file
        if not p.exists():
            continue
        with p.open(encoding="utf-8-sig", newline="") as f:
            for row in csv.DictReader(f):
                for c in cols:
                    add(row.get(c))
    for file, (key, fields) in NAME_LISTS.items():
        p = data / file
        if not p.exists():
            continue
        doc = json.loads(p.read_text(encoding="utf-8"))
        for row in doc.get(key, []) if isinstance(doc, dict) else []:
            if isinstance(row, dict):
                for c in fields:
                    add(row.get(c))
    context = data / "save_context.json"
    if context.exists():
        add(json.loads(context.read_text(encoding="utf-8")).get("managed_club_name"))
    competitions = [data / "work" / "i18n" / ("competitions_%s.json" % language)]
    if language != "tr":
        competitions.append(build / "config" / "competition_names.json")
    for p in competitions:
        if p.exists():
            walk_strings(json.loads(p.read_text(encoding="utf-8")), add)
    return out


def walk_strings(v, fn):
    if isinstance(v, dict):
        for vv in v.values():
            walk_strings(vv, fn)
    elif isinstance(v, list):
        for vv in v:
            walk_strings(vv, fn)
    elif isinstance(v, str):
        fn(v)


# A word; letters right after an apostrophe or a digit are a suffix (11'in, VANTOR'un).
TOKEN = re.compile(r"(?<![\w'’])[^\W\d_]+(?:['’][^\W\d_]+)?")


def classify(tok, words, names, glossary=frozenset()):
    """'tr', 'en', 'dotted' (an English word with a Turkish capital İ) or None (a name or abbreviation).
    A code or a homograph (MİN, NOT, min) is English unless the glossary gives it as Turkish."""
    stem = re.split(r"['’]", tok)[0]
    dotted = "İ" in stem
    plain = stem.replace("İ", "I")
    if not plain.isascii():
        return "tr"  # Turkish letters
    low = plain.lower()
    if low in names:
        return None
    turkish = turkish_lower(stem) in glossary or low in glossary
    if plain in CODES:
        return None  # a code the game shows in every language (DC, CA)
    if low in TURKISH_HOMOGRAPHS and low in ENGLISH_SPELLINGS:
        return "tr" if turkish else ("dotted" if dotted else "en")
    if plain.isupper() and len(plain) < 4 and low not in words:
        return None  # an abbreviation
    if low in words or (not turkish and english_derived(low, words)):
        return "dotted" if dotted else "en"
    if tok.lower().endswith(("'s", "’s")) and not dotted:
        return "en"  # English possessive
    return "tr"


# English endings the word list leaves out (evaluable from evaluate), with what the stem ends in before them.
DERIVED = (("ability", ("", "e", "ate")), ("able", ("", "e", "ate")), ("ible", ("", "e")), ("ness", ("",)))


def english_derived(low, words):
    for ending, stems in DERIVED:
        if low.endswith(ending) and len(low) - len(ending) >= 3:
            base = low[:-len(ending)]
            if any(base + s in words for s in stems):
                return True
    return False


def homograph(tok):
    low = re.split(r"['’]", tok)[0].replace("İ", "I").lower()
    return low in TURKISH_HOMOGRAPHS and low in ENGLISH_SPELLINGS


def classify_run(text, words, names, glossary=frozenset()):
    """The words of a text run with their kinds. A homograph that the glossary gives as Turkish reads as English
    beside an English word of the same run ("NOT EVALUABLE", "Min minutes"): its neighbours say which it is."""
    toks = TOKEN.findall(text)
    kinds = [classify(t, words, names, glossary) for t in toks]
    changed = True
    while changed:
        changed = False
        for i, tok in enumerate(toks):
            if kinds[i] != "tr" or not homograph(tok):
                continue
            near = [kinds[j] for j in (i - 1, i + 1) if 0 <= j < len(toks)]
            if "en" in near or "dotted" in near:
                kinds[i] = "dotted" if "İ" in tok else "en"
                changed = True
    return list(zip(toks, kinds))


def turkish_upper(text):
    return text.replace("i", "İ").replace("ı", "I").upper()


# Run inside the page: open every details section, then list each visible text with the case its style sets;
# a mark hidden from screen readers (a crest's initials) is decoration, not words.
PROBE = """<script>(function(){
document.querySelectorAll('details').forEach(function(d){d.open=true;});
var out=[],w=document.createTreeWalker(document.body,NodeFilter.SHOW_TEXT),n;
while((n=w.nextNode())){var p=n.parentElement;if(!p)continue;var tag=p.tagName.toLowerCase();
if(tag==='script'||tag==='style'||(tag==='option'&&!p.selected)||p.closest('#__words,[aria-hidden=true]'))continue;
if(!p.checkVisibility({checkOpacity:true,checkVisibilityCSS:true}))continue;
var t=n.textContent.replace(/\\s+/g,' ').trim();if(!t)continue;
var l=p.closest('[lang]');out.push([t,getComputedStyle(p).textTransform,l?l.getAttribute('lang'):'']);}
var pre=document.createElement('pre');pre.id='__words';pre.textContent=JSON.stringify(out);
document.body.appendChild(pre);})();</script>"""


def fetch(url):
    with urllib.request.urlopen(url, timeout=180) as r:
        return r.read().decode("utf-8", "replace")


def render(base, body, width, tmp, tag):
    """The visible text runs of a page at a window width, each as the reader sees it (case applied)."""
    page = body.replace("<head>", '<head><base href="%s/">' % base, 1)
    page = re.sub(r"<details(?![^>]*\bopen\b)", "<details open", page)
    page = page.replace("</body>", PROBE + "</body>", 1) if "</body>" in page else page + PROBE
    src = pathlib.Path(tmp) / ("%s.html" % tag)
    src.write_text(page, encoding="utf-8")
    profile = pathlib.Path(tmp) / ("profile-%s" % tag)
    cmd = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
           "--user-data-dir=%s" % profile, "--window-size=%d,900" % width, "--virtual-time-budget=3000",
           "--dump-dom", src.as_uri()]
    dom = subprocess.run(cmd, capture_output=True, text=True, timeout=180).stdout
    shutil.rmtree(profile, ignore_errors=True)
    m = re.search(r'<pre id="__words">(.*?)</pre>', dom, re.S)
    if not m:
        raise RuntimeError("chromium gave no text for %s at %d px" % (tag, width))
    runs = []
    for text, transform, lang in json.loads(html.unescape(m.group(1))):
        shown = text
        if transform == "uppercase":
            shown = turkish_upper(text) if lang.startswith("tr") else text.upper()
        runs.append(Run(shown, text))
    return runs


class Run(str):
    """A text as shown, with the text as the page wrote it (before its style set the case) in `source`."""

    def __new__(cls, shown, source):
        r = super().__new__(cls, shown)
        r.source = source
        return r


def api_runs(body):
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
        walk(json.loads(body))
    except ValueError:
        pass
    return out


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.nav, self.hrefs, self.in_nav = [], [], 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "nav":
            self.in_nav += 1
        if tag == "a" and a.get("href", "").startswith("/"):
            (self.nav if self.in_nav else self.hrefs).append(a["href"])

    def handle_endtag(self, tag):
        if tag == "nav" and self.in_nav:
            self.in_nav -= 1


class Forms(html.parser.HTMLParser):
    """The fields of each form (by id and by action), and the inputs tied to a form by its id."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.forms, self.current = [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.current = {"id": a.get("id", ""), "action": a.get("action", ""), "fields": []}
            self.forms.append(self.current)
        elif tag == "input" and a.get("name"):
            owner = a.get("form")
            form = next((f for f in self.forms if f["id"] == owner), None) if owner else self.current
            if form is not None and (a.get("type") != "checkbox" or "checked" in a or owner):
                form["fields"].append((a["name"], a.get("value", "")))

    def handle_endtag(self, tag):
        if tag == "form":
            self.current = None


def forms_of(body):
    f = Forms()
    f.feed(body)
    return f.forms


def compare_path(base):
    """/compare as a user reaches it: the first three players of the player search ticked."""
    form = next((f for f in forms_of(fetch(base + "/kestry")) if f["id"] == "cmpform"), None)
    if not form:
        return "/compare"
    fields = [kv for kv in form["fields"] if kv[0] != "cmp"] + [kv for kv in form["fields"] if kv[0] == "cmp"][:3]
    return "/compare?" + urllib.parse.urlencode(fields)


def decide(base):
    """Accepts the coach's call, as a user would before reading the pages."""
    for form in forms_of(fetch(base + "/vantor")):
        fields = dict(form["fields"])
        if form["action"] == "/decision" and fields.get("decision") == "accept":
            req = urllib.request.Request(base + "/decision", urllib.parse.urlencode(form["fields"]).encode(),
                                         {"Origin": base})
            try:
                urllib.request.urlopen(req, timeout=180).read()
            except urllib.error.HTTPError as e:
                if e.code >= 400:
                    raise
            return True
    return False


def page_list(base, data):
    p = Links()
    p.feed(fetch(base + "/squad"))
    pages = list(dict.fromkeys(p.nav))
    for path in EXTRA_PAGES:
        if path not in pages:
            pages.append(path)
    ids = list(dict.fromkeys(urllib.parse.parse_qs(urllib.parse.urlsplit(h).query).get("id", [""])[0]
                             for h in p.hrefs if h.startswith("/player?")))
    ids = [i for i in ids if i]
    cards = ids[:1] + [i for i in special_players(data) if i not in ids[:1]]
    at = pages.index("/squad") + 1 if "/squad" in pages else len(pages)
    pages[at:at] = ["/player?id=" + i for i in cards]
    return [compare_path(base) if x == "/compare" else x for x in pages]


def id_key(v):
    t = str(v if v is not None else "").strip()
    return t[:-2] if t.endswith(".0") else t


def special_players(data):
    """Players whose cards say more than a fit player's: one injured, one lent to us, one of ours out on loan."""
    out = []
    squad = data / "squad_players.json"
    injuries = data / "injuries.json"
    players = []
    managed = ""
    if squad.exists():
        doc = json.loads(squad.read_text(encoding="utf-8"))
        players = [p for p in doc.get("players", []) if isinstance(p, dict)] if isinstance(doc, dict) else []
        managed = id_key(doc.get("managed_club_uid")) if isinstance(doc, dict) else ""
    ours = {id_key(p.get("player_id")) for p in players}
    if injuries.exists():
        doc = json.loads(injuries.read_text(encoding="utf-8"))
        hurt = [id_key(r.get("player_uid")) for r in (doc.get("injuries", []) if isinstance(doc, dict) else [])
                if isinstance(r, dict)]
        out += [i for i in hurt if i in ours][:1]
    lent = [id_key(p.get("player_id")) for p in players
            if p.get("loaned_out") is not True and id_key(p.get("loan_parent_club_uid")) not in ("", "0", managed,
                                                                                                id_key(p.get("club_uid")))]
    out += lent[:1]
    out += [id_key(p.get("player_id")) for p in players if p.get("loaned_out") is True][:1]
    return [i for i in dict.fromkeys(out) if i]


def wording(runs):
    found = collections.Counter()
    for t in runs:
        for rx, what in PROGRAM_WORDING:
            if rx.search(t):
                found["%s: %s" % (what, t[:100])] += 1
    return found


def report(jobs, results, args, words, names, tactics=None, glossary=frozenset()):
    """Prints each page's share and the English it holds; the lowest share (100 when nothing is counted)."""
    totals = collections.Counter()
    worst = 100.0
    for job in jobs:
        path, width = job
        runs = results[job]
        count = collections.Counter()
        english, dotted = collections.Counter(), collections.Counter()
        mixed = []
        for t in runs:
            before = sum(english.values()) + sum(dotted.values())
            for tok, kind in classify_run(tactics.sub(" ", t) if tactics else t, words, names, glossary):
                if kind:
                    count["tr" if kind == "tr" else "en"] += 1
                if kind == "en":
                    english[tok] += 1
                elif kind == "dotted":
                    dotted[tok] += 1
            if sum(english.values()) + sum(dotted.values()) > before:
                mixed.append(t)
        totals.update(count)
        n = count["tr"] + count["en"]
        where = "%s @%d" % (path, width) if width else path
        if args.lang == "tr":
            share = 100.0 * count["tr"] / n if n else 100.0
            worst = min(worst, share)
            print("%-34s %5.1f%%  (%d Turkish of %d words)" % (where, share, count["tr"], n))
            listed = english.most_common(args.show or None)
            if listed:
                print("    English: " + ", ".join("%s×%d" % (w, c) if c > 1 else w for w, c in listed))
            if dotted:
                print("    dotted İ: " + ", ".join(sorted(dotted)))
            if args.runs:
                for t in dict.fromkeys(mixed):
                    print("    run: " + getattr(t, "source", t)[:300])
        else:
            print(where)
        for what, c in sorted(wording(runs).items()):
            print("    wording %s%s" % (what, " ×%d" % c if c > 1 else ""))
    if args.lang == "tr":
        n = totals["tr"] + totals["en"]
        print("%-34s %5.1f%%  (%d Turkish of %d words; lowest page %.1f%%)"
              % ("all", 100.0 * totals["tr"] / max(n, 1), totals["tr"], n, worst))
    return worst


def render_all(base, bodies, widths, tmp, jobs_n):
    jobs = [(path, w) for path in bodies for w in widths]
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs_n)) as pool:
        futures = {job: pool.submit(render, base, bodies[job[0]], job[1], tmp, "p%d" % i)
                   for i, job in enumerate(jobs)}
        return jobs, {job: f.result() for job, f in futures.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    root = pathlib.Path(__file__).resolve().parent.parent
    ap.add_argument("--data", default=str(root / "demo" / "data"))
    ap.add_argument("--home", default=str(root / "demo"))
    ap.add_argument("--build", default=str(root / "build"))
    ap.add_argument("--widths", default="1366,390")
    ap.add_argument("--show", type=int, default=40, help="English words listed per page (0: all)")
    ap.add_argument("--page", action="append", help="only these paths")
    ap.add_argument("--html", action="append", help="measure these page files instead of the served dashboard")
    ap.add_argument("--lang", choices=["tr", "en"], default="tr")
    ap.add_argument("--runs", action="store_true", help="list the text runs that hold English words")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--api", action="store_true", help="the /api/ answers too")
    ap.add_argument("--goal", type=float, default=0.0, help="exit 1 when a page is under this share")
    args = ap.parse_args()
    data = pathlib.Path(args.data)
    if not args.html and not (data / "tactics.json").exists():
        sys.exit("tr_share: no analysed demo in %s (run tools/demo.sh --no-serve)" % data)
    if not shutil.which("chromium"):
        sys.exit("tr_share: chromium is missing (tools/setup.sh installs it)")
    names = name_words(data, pathlib.Path(args.build), "tr" if args.lang == "tr" else "en-GB") | OTHER_NAMES
    words = load_words()
    glossary = glossary_words(root)
    widths = [int(w) for w in args.widths.split(",") if w]
    language = "tr" if args.lang == "tr" else "en-GB"
    with tempfile.TemporaryDirectory() as tmp:
        if args.html:
            bodies = {f: pathlib.Path(f).read_text(encoding="utf-8") for f in args.html}
            jobs, results = render_all("file://", bodies, widths, tmp, args.jobs)
            worst = report(jobs, results, args, words, names, tactic_names(data), glossary)
            sys.exit(1 if worst < args.goal else 0)
        copy = pathlib.Path(tmp) / "data"
        shutil.copytree(data, copy)
        (copy / "work").mkdir(exist_ok=True)
        (copy / "work" / "ui_settings.json").write_text(json.dumps({"language": language, "mode": "realism"}))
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
            base = "http://127.0.0.1:%d" % port
            if not decide(base):
                print("tr_share: no coach's call to decide; the pages are read without a decision")
            pages = args.page or page_list(base, data)
            jobs, results = render_all(base, {path: fetch(base + path) for path in pages}, widths, tmp, args.jobs)
            if args.api:
                for path in APIS:
                    results[(path, 0)] = api_runs(fetch(base + path))
                    jobs.append((path, 0))
            worst = report(jobs, results, args, words, names, tactic_names(data), glossary)
        finally:
            proc.terminate()
            proc.wait()
    sys.exit(1 if worst < args.goal else 0)


if __name__ == "__main__":
    main()
