#!/usr/bin/env python3
"""Scans what people read for program values: long decimals, None/True/False/nan, dict or list text, wrong ordinals.

Usage: tools/readable_scan.py [--url BASE --path /page ...] [FILE.md|FILE.html ...]
Markdown files are read as text; HTML files and pages fetched from BASE have their tags, scripts and styles
dropped and entities undone (attributes such as sort keys are for programs, not people). A JSON answer
(the /api/ routes) is scanned field by field, texts only. Prints each finding and exits 1 when there is any.
"""
import argparse
import html
import json
import re
import sys
import urllib.request

LONG_DECIMAL = re.compile(r"\d\.\d{5,}")
PROGRAM_WORD = re.compile(r"\b(None|True|False|nan|NaN)\b(?! [A-Za-z])")  # "None recorded." is English
DICT_TEXT = re.compile(r"\{\s*['\"][A-Za-z_][\w ]*['\"]\s*:")
LIST_TEXT = re.compile(r"\[\s*'[^'\]]*'\s*(?:,\s*'[^'\]]*'\s*)*\]")
ORDINAL = re.compile(r"(?<![\w.])(\d+(?:\.\d+)?)(st|nd|rd|th)\b")


def right_suffix(n: int) -> str:
    if 11 <= n % 100 <= 13:
        return "th"
    return {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")


def findings(text: str):
    for line_no, line in enumerate(text.splitlines(), 1):
        for pattern, what in ((LONG_DECIMAL, "long decimal"), (PROGRAM_WORD, "program word"),
                              (DICT_TEXT, "dict text"), (LIST_TEXT, "list text")):
            for m in pattern.finditer(line):
                yield line_no, what, m.group(0), line
        for m in ORDINAL.finditer(line):
            number, suffix = m.group(1), m.group(2)
            if "." in number or right_suffix(int(number)) != suffix:
                yield line_no, "wrong ordinal", m.group(0), line


def page_text(body: str) -> str:
    body = re.sub(r"(?is)<(script|style)\b.*?</\1>", " ", body)
    body = re.sub(r"(?s)<[^>]*>", "\n", body)
    return html.unescape(body)


def json_texts(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for v in value.values():
            yield from json_texts(v)
    elif isinstance(value, list):
        for v in value:
            yield from json_texts(v)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--url", help="dashboard base, e.g. http://127.0.0.1:8791")
    ap.add_argument("--path", action="append", default=[], help="page or /api/ path to fetch (repeatable)")
    ap.add_argument("--max", type=int, default=20, help="findings shown per source")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    sources = []
    for f in args.files:
        with open(f, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        sources.append((f, page_text(text) if f.lower().endswith((".html", ".htm")) else text))
    for path in args.path:
        with urllib.request.urlopen(args.url.rstrip("/") + path, timeout=120) as r:
            body = r.read().decode("utf-8", errors="replace")
            kind = r.headers.get("Content-Type", "")
        if "json" in kind:
            text = "\n".join(json_texts(json.loads(body)))
        else:
            text = page_text(body)
        sources.append((path, text))
    total = 0
    for name, text in sources:
        found = list(findings(text))
        total += len(found)
        if found:
            print(f"{name}: {len(found)} finding(s)")
            for line_no, what, match, line in found[: args.max]:
                print(f"  {line_no}: {what} {match!r}: {line.strip()[:160]}")
    print(f"scanned {len(sources)} source(s), {total} finding(s)")
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
