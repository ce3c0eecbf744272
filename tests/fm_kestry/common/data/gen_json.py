#!/usr/bin/env python3
"""Writes json.dumps outputs of one awkward document in several styles, and str() of values.
Run from this folder; the output is deterministic."""
import json

controls = "".join(chr(c) for c in range(0x20)) + "\x7f"
doc = {
    "name": "Ğüß Çelik",
    "escapes": 'quote " backslash \\ slash / ' + controls,
    "astral": "\U0001F600 \U0001D11E",
    "separators": "\u2028\u2029 \ufeff \uffff",
    "ints": [0, -1, 224, 2 ** 63 - 1, -2 ** 63, 2 ** 64 - 1],
    "floats": [0.1, 224.0, -0.0, 1e16, 1.5e16, 1e-05, 0.0001, 5e-324, 1.7976931348623157e308, 2.675, 123456.789],
    "flags": [True, False, None],
    "empty": {"list": [], "map": {}, "text": ""},
    "nested": [[1, [2, [3, []]]], {"a": {"b": {}}}],
    "Zeta": 1,
    "alpha": 2,
    "10": "ten",
    "9": "nine",
    "é": "e-acute",
    "z": "zed",
    "\U0001F600": "astral key",
    "\uffff": "last BMP key",
}

styles = [
    ("json_file_style.txt", dict(indent=2, ensure_ascii=False), True),
    ("json_default.txt", dict(), False),
    ("json_compact.txt", dict(separators=(",", ":"), ensure_ascii=False), False),
    ("json_indent1_sorted_ascii.txt", dict(indent=1, sort_keys=True), True),
    ("json_indent2_spaced_sorted.txt", dict(indent=2, separators=(", ", ": "), sort_keys=True, ensure_ascii=False), True),
    ("json_indent0.txt", dict(indent=0, ensure_ascii=False), False),
    ("json_cell.txt", dict(ensure_ascii=False), False),
]

manifest = []
for name, kw, newline in styles:
    text = json.dumps(doc, **kw) + ("\n" if newline else "")
    with open(name, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    sep = kw.get("separators")
    manifest.append({
        "file": name,
        "indent": kw.get("indent", -1),
        "item_sep": sep[0] if sep else None,
        "key_sep": sep[1] if sep else ": ",
        "ensure_ascii": kw.get("ensure_ascii", True),
        "sort_keys": kw.get("sort_keys", False),
        "trailing_newline": newline,
    })

with open("json_input.json", "w", encoding="ascii", newline="") as f:
    json.dump(doc, f)
with open("json_styles.json", "w", encoding="ascii", newline="") as f:
    json.dump(manifest, f, indent=1)

values = [224, 224.0, -0.0, 1e16, 1e-05, True, False, None, "text as is", "", [1, "a", None],
          {"k": 2.5}, ["it's", 'say "hi"', "both ' \""], {"n": {"m": [True, 0.1]}, "e": []}, [], {}]
with open("value_text.json", "w", encoding="ascii", newline="") as f:
    json.dump([[v, str(v)] for v in values], f, indent=1)
