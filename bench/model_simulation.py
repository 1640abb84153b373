#!/usr/bin/env python3
"""Fit of the comparison models for real data: a simulation on the maternal
structure of the genealogies in shared/data.

For each NAME.txt with NAME.truth: the true maternal lines are the recorded
ones with each planted wrong mother put back; every maternal founder's
haplogroup label gets a fixed list of variants; 3 % of transmissions add a
point variant or a heteroplasmy, inherited below; the sequenced records get
their line's haplotype, or (planted swaps) another line's. The variant lists
are run under --compare variants, the labels, a third of them reported one or
two levels shallower, under --compare haplogroup; each against --compare exact
on the same haplotypes, and beside exact on the clean labels of the file.
Prints a Markdown table.

    bench/model_simulation.py [--program build/matriline] [--data ../shared/data]
"""
import argparse
import os
import random
import re
import subprocess
import tempfile

BASES = "ACGT"
HETEROPLASMY = {frozenset("CT"): "Y", frozenset("AG"): "R", frozenset("AC"): "M",
                frozenset("GT"): "K", frozenset("CG"): "S", frozenset("AT"): "W"}


def read_pedigree(path):
    records = []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\r"):
            line = raw.strip(b"\n").decode("utf-8", "replace")
            if not line:
                continue
            fields = line.split(",")
            if len(fields) < 4:
                continue
            hap = ",".join(fields[4:]) if len(fields) > 4 else None
            records.append((fields[0], int(fields[1]), int(fields[2]), int(fields[3]), hap))
    return records


def read_truth(path):
    swaps, wrong = {}, {}
    for line in open(path):
        m = re.match(r"swap (\d+) (\S+)->(\S+)", line)
        if m:
            swaps[int(m.group(1))] = (m.group(2), m.group(3))
        m = re.match(r"wrong-mother (\d+) (\d+)->(\d+)", line)
        if m:
            wrong[int(m.group(1))] = (int(m.group(2)), int(m.group(3)))
    return swaps, wrong


def shallower(label, rng):
    """The label one or two levels up: H1a1 -> H1a or H1."""
    runs = re.findall(r"[A-Za-z]+|[0-9]+", re.match(r"[A-Za-z0-9]*", label).group(0))
    cut = min(len(runs) - 1, rng.choice((1, 2)))
    return "".join(runs[:len(runs) - cut]) if cut > 0 else label


def simulate(records, swaps, wrong, rng):
    mother = {}
    for _, i, _, m, _ in records:
        mother[i] = m
    for i, (true, _) in wrong.items():
        mother[i] = true
    label_of = {}  # the true line's label, from the records that carry the clean one
    for _, i, _, _, hap in records:
        if hap is not None and i not in swaps:
            label_of[i] = hap
    # Each label's founders share a list of variants.
    base = {}

    def founder_variants(label):
        if label not in base:
            positions = rng.sample(range(1, 16570), 12)
            base[label] = {p: rng.choice(BASES) for p in positions}
        return base[label]

    def root_and_path(i):
        path = []
        seen = set()
        while i and i not in seen:
            seen.add(i)
            path.append(i)
            i = mother.get(i, 0)
        return path

    haplotype = {}  # true haplotype by individual, made top down

    def line_haplotype(i):
        if i in haplotype:
            return haplotype[i]
        path = root_and_path(i)
        top = path[-1]
        # The founder's label: any labelled individual of the path, else of the clan.
        label = next((label_of[x] for x in path if x in label_of), None)
        for x in reversed(path):
            if x in haplotype:
                continue
            up = mother.get(x, 0)
            if x == top or up not in haplotype:
                haplotype[x] = dict(founder_variants(label or "?"))
                continue
            h = dict(haplotype[up])
            if rng.random() < 0.03:
                p = rng.randrange(1, 16570)
                while p in h:
                    p = rng.randrange(1, 16570)
                ref = rng.choice(BASES)
                alt = rng.choice([b for b in BASES if b != ref])
                h[p] = alt if rng.random() < 0.5 else HETEROPLASMY[frozenset(ref + alt)]
            haplotype[x] = h
        return haplotype[i]

    by_label = {}
    for _, i, _, _, hap in records:
        if hap is not None and i not in swaps:
            by_label.setdefault(hap, []).append(i)
    variants_out, labels_out = [], []
    for name, i, f, m, hap in records:
        if hap is None:
            variants_out.append(f"{name},{i},{f},{m}")
            labels_out.append(f"{name},{i},{f},{m}")
            continue
        if i in swaps:
            donors = by_label.get(swaps[i][1])
            h = line_haplotype(rng.choice(donors)) if donors else founder_variants(swaps[i][1])
        else:
            h = line_haplotype(i)
        text = ",".join(f"{p}{b}" for p, b in sorted(h.items()))
        variants_out.append(f"{name},{i},{f},{m},{text}")
        reported = shallower(hap, rng) if rng.random() < 1 / 3 else hap
        labels_out.append(f"{name},{i},{f},{m},{reported}")
    return "\r\n".join(variants_out) + "\r\n", "\r\n".join(labels_out) + "\r\n", mother


def removed_ids(program, pedigree_text, args, scratch):
    path = os.path.join(scratch, "in.txt")
    with open(path, "wb") as f:
        f.write(pedigree_text.encode("utf-8"))
    subprocess.run([program, *args, "--output-dir", scratch, path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ids = []
    for line in open(os.path.join(scratch, "Table1.txt"), "rb").read().split(b"\r\n")[2:]:
        if line:
            ids.append(int(line.split(b",")[0]))
    return ids


def score(removed, swaps, wrong, mother):
    """Planted errors removed (a swap itself; a wrong mother's individual or
    one below it on the true lines), and removed individuals explained by none."""
    below = {}
    for i in mother:
        x, seen = i, set()
        while x and x not in seen:
            seen.add(x)
            if x in wrong:
                below.setdefault(i, set()).add(x)
            x = mother.get(x, 0)
    found, other = set(), 0
    for i in removed:
        hits = ({i} if i in swaps else set()) | below.get(i, set())
        found |= hits
        if not hits:
            other += 1
    return len(found), other


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "matriline"))
    parser.add_argument("--data", default=os.path.join(here, "..", "..", "shared", "data"))
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    totals = {k: [0, 0] for k in ("exact", "variants", "haplogroup", "exact-v", "exact-h")}
    planted_total = 0
    print("| file | planted | exact: found / other | variants: found / other | "
          "haplogroup: found / other | exact on the noisy variants / labels: found / other |")
    print("|---|---|---|---|---|---|")
    for name in sorted(os.listdir(args.data)):
        if not name.endswith(".truth"):
            continue
        stem = name[:-6]
        records = read_pedigree(os.path.join(args.data, stem + ".txt"))
        swaps, wrong = read_truth(os.path.join(args.data, name))
        rng = random.Random(f"{args.seed}:{stem}")
        variants, labels, mother = simulate(records, swaps, wrong, rng)
        with open(os.path.join(args.data, stem + ".txt"), "rb") as f:
            clean = f.read().decode("utf-8", "replace")
        row = {}
        with tempfile.TemporaryDirectory() as scratch:
            runs = {"exact": (clean, []), "variants": (variants, ["--compare", "variants"]),
                    "haplogroup": (labels, ["--compare", "haplogroup"]),
                    "exact-v": (variants, []), "exact-h": (labels, [])}
            for key, (text, extra) in runs.items():
                row[key] = score(removed_ids(args.program, text, extra, scratch), swaps, wrong,
                                 mother)
                totals[key][0] += row[key][0]
                totals[key][1] += row[key][1]
        planted = len(swaps) + len(wrong)
        planted_total += planted
        cell = lambda k: f"{row[k][0]} / {row[k][1]}"
        print(f"| {stem} | {planted} | {cell('exact')} | {cell('variants')} | "
              f"{cell('haplogroup')} | {cell('exact-v')} ; {cell('exact-h')} |")
    cell = lambda k: f"{totals[k][0]} / {totals[k][1]}"
    print(f"| all | {planted_total} | {cell('exact')} | {cell('variants')} | "
          f"{cell('haplogroup')} | {cell('exact-v')} ; {cell('exact-h')} |")
    # Each model against exact on the same simulated haplotypes.
    for k, e in (("variants", totals["exact-v"]), ("haplogroup", totals["exact-h"])):
        t = totals[k]
        print(f"\n{k}: {t[0]} planted errors removed, {100 * t[0] / max(e[0], 1):.1f} % of "
              f"exact's {e[0]} on the same haplotypes (target >= 85 %); {t[1]} other "
              f"individuals, {100 * t[1] / max(e[1], 1):.1f} % of exact's {e[1]} (target <= 50 %)")


if __name__ == "__main__":
    main()
