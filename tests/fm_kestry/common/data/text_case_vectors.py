#!/usr/bin/env python3
"""Writes the case-mapping vectors the text tests compare against (run from this folder)."""
import unicodedata


def esc(s):
    out = []
    for ch in s:
        if ch == "\\":
            out.append("\\\\")
        elif ord(ch) < 0x20 or ch == "\x7f":
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def hexes(s):
    return " ".join("%X" % ord(c) for c in s)


def case_table():
    # Every code point that one of lower/upper/casefold changes, as hex code point sequences.
    lines = ["# code point\tlower\tupper\tcasefold"]
    for cp in range(0x110000):
        if 0xD800 <= cp < 0xE000:
            continue
        ch = chr(cp)
        if ch.lower() == ch and ch.upper() == ch and ch.casefold() == ch:
            continue
        lines.append("\t".join([hexes(ch), hexes(ch.lower()), hexes(ch.upper()), hexes(ch.casefold())]))
    return lines


NAMES = [
    "Straße", "GROSSE STRASSE", "Müller", "Thomas Müller", "Jérôme Boateng", "Gonçalo Ramos",
    "İstanbul Başakşehir", "Işık", "Ağaoğlu", "Çağlar Söyüncü", "FENERBAHÇE", "Kırklareli", "iIıİ",
    "ΟΔΥΣΣΕΑΣ", "Ολυμπιακός Σ.Φ.Π.", "ΠΑΟΚ ΘΕΣΣΑΛΟΝΙΚΗΣ", "ΆΡΗΣ Σ", "Σ", "ΑΣ.", "ΑΣ'Α", "Α̈Σ", "ᾳ ΐ ΰ",
    "ﬁnal ﬂag ﬀ ﬃ", "Œuvre æther", "Ǆ ǅ ǆ", "ĳsselmeer Ĳ", "Ødegaard", "Åland", "Łódź", "Nguyễn Văn Toàn",
    "ＦＣ Ｔｏｋｙｏ", "x² ½", "Ⅻ ⅻ", "Ñúñez", "Þór Ægir", "Szoboszlai Dominik Győr", "Řezník",
    "Ștefan Ţiriac", "e\u0301cole", "ŉ ǰ", "Երևան և", "Ꭰꭰ", "ǈubljana", "ß ẞ", "K Å Ω", "ﬅ ﬆ",
    "Mǖnchen", "Ωmega ΩΜΕΓΑ", "Crvena Zvezda Црвена Звезда", "ДИНАМО Київ", "Ⓐⓑ", "Ɐ ɐ", "Ꞵ ꞵ",
    "𐐀𐐨", "ǅemal", "Bodø/Glimt", "São Paulo", "Atlético", "1. FC Köln", "",
]

STRIPS = [
    "  Hull City  ", "\u3000\u00a0Hull City\n\t", "\x1c\x1d x \x1e\x1f", "\u200bx\u200b", "\ufeffx\ufeff",
    "\x85\u2028\u2029y\u202f\u205f", "\u1680\u2000\u200a z", "\x0b\x0c\r", "", "a b",
]


def names_table():
    lines = ["# input\tcasefold\tlower\tupper\tfold_marks\tturkish_lower\tturkish_upper"]
    for s in NAMES:
        marks = "".join(c for c in unicodedata.normalize("NFKD", s) if unicodedata.category(c) != "Mn")
        tl = s.replace("I", "ı").replace("İ", "i").lower()
        tu = s.replace("i", "İ").replace("ı", "I").upper()
        lines.append("\t".join(esc(x) for x in [s, s.casefold(), s.lower(), s.upper(), marks, tl, tu]))
    return lines


def strip_table():
    return ["# input\tstrip"] + ["\t".join([esc(s), esc(s.strip())]) for s in STRIPS]


def write(name, lines):
    with open(name, "w", encoding="utf-8", newline="\n") as f:
        f.write("# Python %s, Unicode %s\n" % (__import__("sys").version.split()[0], unicodedata.unidata_version))
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    write("text_case_table.tsv", case_table())
    write("text_names.tsv", names_table())
    write("text_strip.tsv", strip_table())
