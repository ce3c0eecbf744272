#!/usr/bin/env python3
"""Writes CSV vectors with Python's csv module: a table of awkward values written with
csv.DictWriter (BOM, CR LF, minimal quoting), and messy inputs with what csv.DictReader makes
of them. Run from this folder; the output is deterministic."""
import csv
import io
import json

rows = [
    {"id": 1, "name": "Plain", "note": "comma, inside", "q": 'say "hi"', "f": 0.1, "b": True, "n": None,
     "m": {"k": 2.5, "ü": [1, "x"]}, "l": [1, 2.0, None, "é"]},
    {"id": -7, "name": " leading space ", "note": "line\nbreak", "q": "cr\rhere", "f": 1e16, "b": False,
     "n": "", "m": {}, "l": []},
    {"name": "Ğüß \U0001F600", "f": 1e-05, "extra": "crlf\r\ninside", "id": 2 ** 63 - 1},
    {"id": 0, "f": -0.0, "note": "'single'", "q": '"', "b": None, "m": {"nested": {"a": None, "b": True}},
     "l": [[1], {}]},
    {"f": 123.0, "name": "tab\there", "note": ",", "extra": "", "q": '""'},
    {"f": 2.675, "name": 'ends with quote"', "note": "semi;colon", "m": {"quote": 'a "b"', "nl": "x\ny"}},
]


def cell(v):
    if v is None:
        return ""
    if isinstance(v, (dict, list)):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, float):
        return repr(v)
    return str(v)


def write(path, table):
    columns = []
    for r in table:
        for k in r:
            if k not in columns:
                columns.append(k)
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        w = csv.DictWriter(f, fieldnames=columns, lineterminator="\r\n", restval="")
        w.writeheader()
        for r in table:
            w.writerow({k: cell(v) for k, v in r.items()})


write("csv_rows.csv", rows)
with open("csv_rows.json", "w", encoding="ascii", newline="") as f:
    json.dump(rows, f, indent=1)

one_column = [{"only": None}, {"only": "x"}, {"only": ""}]
write("csv_one_column.csv", one_column)
with open("csv_one_column.json", "w", encoding="ascii", newline="") as f:
    json.dump(one_column, f, indent=1)

reader_cases = [
    ("plain", "a,b,c\r\n1,2,3\r\n"),
    ("lf_only", "a,b\n1,2\n"),
    ("cr_only", "a,b\r1,2\r"),
    ("no_final_newline", "a,b\r\n1,2"),
    ("bom", "\ufeffa,b\r\n1,2\r\n"),
    ("quoted_newlines", 'a,b\r\n"line1\r\nline2\nline3\rend",x\r\n'),
    ("doubled_quotes", 'a,b\r\n"he said ""hi""",""""\r\n'),
    ("quote_mid_field", 'a,b\r\nab"c,2\r\n'),
    ("text_after_quote", 'a,b\r\n"ab"cd"e,2\r\n'),
    ("spaces_around_quotes", 'a,b\r\n 1 , "2" \r\n'),
    ("short_and_long", "a,b,c\r\n1\r\n1,2,3,4,5\r\n"),
    ("blank_lines", "a,b\r\n\r\n1,2\r\n\n\r\n3,4\r\n\r\n"),
    ("empty_cells", 'a,b,c\r\n,,\r\n"",x,\r\n'),
    ("trailing_comma", "a,b\r\n1,\r\n"),
    ("duplicate_header", "a,b,a\r\n1,2,3\r\n4,5\r\n"),
    ("header_only", "a,b\r\n"),
    ("empty", ""),
    ("unterminated_quote", 'a,b\r\n1,"abc\r\ndef'),
    ("unicode", 'név,ß\r\n"Ğ,ü",\U0001F600\r\n'),
    ("single_column", 'a\r\n""\r\n\r\nx\r\n'),
]
out = []
for name, text in reader_cases:
    decoded = text.encode("utf-8").decode("utf-8-sig")
    got = []
    for d in csv.DictReader(io.StringIO(decoded, newline="")):
        d.pop(None, None)  # cells beyond the header
        got.append(d)
    out.append({"name": name, "text": text, "rows": got})
with open("csv_reader_cases.json", "w", encoding="ascii", newline="") as f:
    json.dump(out, f, indent=1)
