#!/usr/bin/env python3
"""How well --breaks and Table1.txt point at the planted errors of the real
pedigrees: runs matriline on every NAME.txt beside a NAME.truth and prints a
Markdown table.

    bench/breaks_measure.py [--program PATH] [--data DIR]

A planted wrong mother of X is detectable when sequenced individuals below
X's link (X's maternal subtree) and elsewhere in the recorded mother's clan
carry different haplotypes. What a row names is read the same way for both
answers:
- a link row brackets the links from `above` down to `below`;
- an individual (a Table1 row, a sample row, or an ID among a row's
  alternatives) brackets a wrong mother of X when it is X or lies in X's
  maternal subtree, and points at a swap when it is the swapped individual.
A row points at a planted error when it, or one of its alternatives,
brackets a wrong mother or names a swap."""

import argparse
import csv
import os
import subprocess
import sys
import tempfile


def read_pedigree(path):
    mother, hap = {}, {}
    with open(path, "rb") as f:
        for record in f.read().split(b"\r"):
            record = record.lstrip(b"\n")
            if not record:
                continue
            fields = record.split(b",")
            if len(fields) < 4:
                continue
            ident, mum = fields[1].decode().strip(), fields[3].decode().strip()
            mother[ident] = mum if mum != "0" else None
            mother.setdefault(mum, None) if mum != "0" else None
            if len(fields) >= 5 and fields[4]:
                hap[ident] = fields[4].decode()
    return mother, hap


def read_truth(path):
    swaps, wrong = set(), set()
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            (swaps if parts[0] == "swap" else wrong).add(parts[1])
    return swaps, wrong


def line_of(mother, x):
    out = []
    while x is not None:
        out.append(x)
        x = mother.get(x)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(here, "..", "build", "matriline"))
    ap.add_argument("--data", default="/work/shared/data")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    rows_out = []
    totals = [0] * 8
    for name in sorted(os.listdir(args.data)):
        if not name.endswith(".truth"):
            continue
        stem = name[:-6]
        txt = os.path.join(args.data, stem + ".txt")
        mother, hap = read_pedigree(txt)
        swaps, wrong = read_truth(os.path.join(args.data, name))
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([program, "--breaks", "b.tsv", os.path.abspath(txt)], cwd=tmp,
                           check=True)
            with open(os.path.join(tmp, "b.tsv"), newline="") as f:
                breaks = list(csv.DictReader(f, delimiter="\t"))
            with open(os.path.join(tmp, "Table1.txt"), "rb") as f:
                table1 = [l.split(b",")[0].decode() for l in f.read().split(b"\r\n")[2:] if l]
        lines = {x: line_of(mother, x) for x in mother}
        root = {x: l[-1] for x, l in lines.items()}
        # Detectable wrong mothers.
        detectable = []
        for x in wrong:
            below = {y for y in hap if x in lines[y]}
            else_ = {y for y in hap if root[y] == root[x] and y not in below}
            if {hap[y] for y in below} and any(hap[a] != hap[b] for a in below for b in else_):
                detectable.append(x)

        def individual_brackets(u, x):
            return x in lines.get(u, [])

        def individual_points(u):
            return u in swaps or any(individual_brackets(u, x) for x in wrong)

        def link_brackets(row, x):
            path = lines.get(row["below"], [])
            return x in path and row["above"] in path[path.index(x) + 1:]

        def row_ids(row):
            # A link alternative (link:ID) is read by its lower end.
            return [a.removeprefix("link:") for a in row["alternatives"].split(",")
                    if a and a != "..."]

        def diag_brackets(x):
            for row in breaks:
                if row["kind"] == "link" and link_brackets(row, x):
                    return True
                if row["kind"] == "sample" and individual_brackets(row["below"], x):
                    return True
                if any(individual_brackets(a, x) for a in row_ids(row)):
                    return True
            return False

        def diag_points(row):
            if row["kind"] == "link":
                own = row["below"] in swaps or any(link_brackets(row, x) for x in wrong)
            else:
                own = individual_points(row["below"])
            return own or any(individual_points(a) for a in row_ids(row))

        d_br = sum(1 for x in detectable if diag_brackets(x))
        t_br = sum(1 for x in detectable if any(individual_brackets(u, x) for u in table1))
        d_pt = sum(1 for row in breaks if diag_points(row))
        t_pt = sum(1 for u in table1 if individual_points(u))
        figures = [len(detectable), d_br, t_br, len(breaks), d_pt, len(table1), t_pt,
                   len(swaps) + len(wrong)]
        totals = [a + b for a, b in zip(totals, figures)]
        rows_out.append((stem, figures))
    rows_out.append(("all", totals))

    def pct(a, b):
        return f"{100.0 * a / b:.0f} %" if b else "-"

    print("| file | planted | detectable wrong mothers | bracketed by --breaks | by Table1 "
          "| --breaks rows | pointing at a planted error | Table1 rows | pointing at a planted error |")
    print("|---|---|---|---|---|---|---|---|---|")
    for stem, (det, dbr, tbr, nb, dpt, nt, tpt, planted) in rows_out:
        print(f"| {stem} | {planted} | {det} | {dbr} ({pct(dbr, det)}) | {tbr} ({pct(tbr, det)}) "
              f"| {nb} | {dpt} ({pct(dpt, nb)}) | {nt} | {tpt} ({pct(tpt, nt)}) |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
