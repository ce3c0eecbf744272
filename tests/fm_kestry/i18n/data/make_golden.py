# Writes the cache files the small test install must give, as Python's json module writes them.
# The source path, the fingerprint and lang_db.dat's size depend on the run: the test puts them in.
import json

tr = {"language": "Türkçe", "source": "{source}", "fingerprint": "{fingerprint}",
      "strings": {"7": "", "30001": "Kadro", "52023": "Kanat Oyuncusu"}}
open("tr.json.golden", "w", encoding="utf-8").write(json.dumps(tr, indent=0, ensure_ascii=False))
comp = {"130286": ["Türkiye Süper Ligi", "Süper Lig", "TSL"], "510224": ["Veltmark Premier Ligi", "Premier Lig", "VPL"]}
open("competitions_tr.json.golden", "w", encoding="utf-8").write(json.dumps(comp, ensure_ascii=False))
manifest = {"fingerprint": "{fingerprint}", "languages": [
    {"name": "English", "file": "en-GB.json", "keys": 3},
    {"name": "Türkçe", "file": "tr.json", "keys": 3}]}
open("manifest.json.golden", "w", encoding="utf-8").write(json.dumps(manifest, indent=1, ensure_ascii=False))
request = {"fingerprint": "{fingerprint}", "keys": [7, 30001, 52023], "competition_ids": [130286, 510224, 510999],
           "lang_db_size": 123456789, "lang_db_mtime_ns": 1767225600123456789}
open("request.json.golden", "w", encoding="utf-8").write(json.dumps(request, indent=1) + "\n")
