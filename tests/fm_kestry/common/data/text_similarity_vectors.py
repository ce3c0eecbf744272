#!/usr/bin/env python3
"""Writes difflib ratios and close matches that the similarity tests compare against (run from this folder)."""
import difflib
import random
import sys

PAIRS = [
    ("", ""), ("", "a"), ("abc", "abc"), ("abc", "xyz"), ("😀a", "a😀"),
    ("Atlético Madrid", "Atletico Madrid"), ("Bayern München", "Bayern Munich"), ("Beşiktaş", "Besiktas"),
    ("Türkiye", "Turkey"), ("Côte d'Ivoire", "Cote d'Ivoire"), ("Österreich", "Austria"),
    ("Ligue 1 Uber Eats", "Ligue 1"), ("Süper Lig", "Super Lig"), ("Ekstraklasa", "Ekstraklasa Polska"),
    ("Brasileirão Série A", "Brasileirao Serie A"), ("Primera División", "Primera Division"),
    ("Eliteserien", "Allsvenskan"), ("Česká republika", "Czech Republic"), ("Ελλάδα", "Ελλαδα"),
    ("Bodø/Glimt", "Bodo Glimt"), ("İstanbul", "Istanbul"), ("Straße", "Strasse"),
]

LEAGUES = [
    "Premier League", "Premier Liga", "Primera División", "Primeira Liga", "Prva HNL", "Premiership",
    "Bundesliga", "2. Bundesliga", "Süper Lig", "Super League Greece", "Serie A", "Série A", "Serie B",
    "Ligue 1", "Ligue 2", "Eredivisie", "Eerste Divisie", "Jupiler Pro League", "Ekstraklasa", "Allsvenskan",
    "Eliteserien", "Superliga", "Superligaen", "Fortuna Liga", "Liga Portugal", "Česká liga",
]
COUNTRIES = [
    "Türkiye", "Turkmenistan", "Côte d'Ivoire", "Costa Rica", "Österreich", "Australia", "Austria",
    "España", "Estonia", "Česko", "Chile", "China", "Curaçao", "Cuba", "São Tomé", "Saudi Arabia",
]
CLOSE = [
    ("Premier Leage", LEAGUES, 3, 0.6), ("premier league", LEAGUES, 3, 0.6), ("Bundesliga 2", LEAGUES, 3, 0.6),
    ("Super Lig", LEAGUES, 5, 0.5), ("Serie", LEAGUES, 4, 0.6), ("Ligue", LEAGUES, 10, 0.0),
    ("Turkiye", COUNTRIES, 3, 0.6), ("Cote dIvoire", COUNTRIES, 3, 0.6), ("Osterreich", COUNTRIES, 2, 0.6),
    ("Cesko", COUNTRIES, 3, 0.6), ("Sao Tome", COUNTRIES, 1, 0.6), ("Austria", COUNTRIES, 3, 1.0),
    ("zzz", COUNTRIES, 3, 0.6), ("abcd", ["abce", "abcf", "abcx", "abcx", "dcba"], 3, 0.5),
    ("", ["", "a"], 3, 0.0),
]


def rand_text(rng, alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n))


def random_pairs():
    rng = random.Random(2710)
    out = []
    alphabets = ["ab", "abc ", "aeiouáéíóúñç ", "Σσςαβ xy", "abcdefghijklmnopqrstuvwxyz "]
    for i in range(60):
        alpha = alphabets[i % len(alphabets)]
        la = rng.randrange(0, 320) if i % 3 else rng.randrange(0, 30)
        lb = rng.choice([rng.randrange(0, 30), 199, 200, 201, rng.randrange(190, 320)])
        out.append((rand_text(rng, alpha, la), rand_text(rng, alpha, lb)))
    # Long texts where the popular-element rule of the second text decides the result.
    para = "Der FC Bayern München gewann das Spiel gegen Borussia Dortmund mit zwei zu eins. " * 3
    out.append((para.replace("zwei", "drei"), para))
    out.append((para, para[:199]))
    out.append(("ab" * 100, "ba" * 100))
    out.append(("x" + "a" * 250, "a" * 250 + "x"))
    return out


def esc(s):
    return "".join("\\\\" if c == "\\" else ("\\x%02x" % ord(c) if ord(c) < 0x20 else c) for c in s)


if __name__ == "__main__":
    with open("text_similarity.tsv", "w", encoding="utf-8", newline="\n") as f:
        f.write("# Python %s difflib\n" % sys.version.split()[0])
        f.write("# ratio\ta\tb\tSequenceMatcher(None, a, b).ratio()\n")
        for a, b in PAIRS + random_pairs():
            f.write("ratio\t%s\t%s\t%r\n" % (esc(a), esc(b), difflib.SequenceMatcher(None, a, b).ratio()))
        f.write("# close\tword\tn\tcutoff\tpossibilities joined by |\tget_close_matches joined by |\n")
        for word, poss, n, cutoff in CLOSE:
            got = difflib.get_close_matches(word, poss, n, cutoff)
            f.write("close\t%s\t%d\t%r\t%s\t%s\n" % (esc(word), n, cutoff, "|".join(poss), "|".join(got)))
        # A long word: the popular-element rule applies to it, the second sequence.
        long_word = "Sport Club Internacional de Porto Alegre Futebol Clube " * 4
        poss = [long_word.replace("Porto", "Puerto"), long_word[:150], long_word.upper(), long_word[::-1]]
        f.write("close\t%s\t3\t0.3\t%s\t%s\n" % (long_word, "|".join(poss),
                                                 "|".join(difflib.get_close_matches(long_word, poss, 3, 0.3))))
