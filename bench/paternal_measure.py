#!/usr/bin/env python3
"""A surname project along father links: how well --line paternal with
--compare steps points at false fathers, against --compare exact, and how
fast --line paternal is beside the maternal run of the same pedigree with
its father and mother fields swapped.

The simulation: generations of men, each son's recorded father drawn from
the generation before (a few men have many sons, most have one or none);
37 Y-STR values on 30 markers (DYS385, DYS459, YCAII and CDY with 2
copies, DYS464 with 4), each marker mutating at its own rate from 0.002 to
0.004 per generation (a step of 1, one in twenty a step of 2); the
founders' haplotypes some hundreds of generations apart. A share of the
sons (--false-fathers, 2 %) has another biological father: a man from
outside the project, whose haplotype his descendants carry. A share of the
men (--sequenced, 40 %) is sequenced.

A false father of X is detectable when a sequenced man below X's link (X's
recorded paternal subtree) and a sequenced man elsewhere in the recorded
father's clan are in conflict under the model. A --breaks row brackets a
false father of X when its link runs through X's link, or it (or one of its
alternatives) names X or a man below X; a row is true when it brackets a
false father or names a man whose own link is one.

    bench/paternal_measure.py [--program build/matriline] [--men 20000]
                              [--seed 1] [--keep DIR]
    bench/paternal_measure.py --example DIR   # the small example of examples/
"""
import argparse
import csv
import os
import random
import subprocess
import sys
import tempfile
import time

MARKERS = [("DYS393", 1), ("DYS390", 1), ("DYS19", 1), ("DYS391", 1), ("DYS385", 2),
           ("DYS426", 1), ("DYS388", 1), ("DYS439", 1), ("DYS389I", 1), ("DYS392", 1),
           ("DYS389II", 1), ("DYS458", 1), ("DYS459", 2), ("DYS455", 1), ("DYS454", 1),
           ("DYS447", 1), ("DYS437", 1), ("DYS448", 1), ("DYS449", 1), ("DYS464", 4),
           ("DYS460", 1), ("Y-GATA-H4", 1), ("YCAII", 2), ("DYS456", 1), ("DYS607", 1),
           ("DYS576", 1), ("DYS570", 1), ("CDY", 2), ("DYS442", 1), ("DYS438", 1)]
assert sum(c for _, c in MARKERS) == 37


def mutate(hap, rates, rng, generations=1):
    out = [list(v) for v in hap]
    for _ in range(generations):
        for m, values in enumerate(out):
            for k in range(len(values)):
                if rng.random() < rates[m]:
                    step = 2 if rng.random() < 0.05 else 1
                    values[k] = max(5, values[k] + (step if rng.random() < 0.5 else -step))
    return [tuple(v) for v in out]


def text_of(hap):
    return ",".join(f"{name}={'-'.join(str(v) for v in sorted(values))}"
                    for (name, _), values in zip(MARKERS, hap))


def distance(a, b):
    d = 0
    for x, y in zip(a, b):
        if len(x) != len(y):
            d += 1
        else:
            d += sum(abs(p - q) for p, q in zip(sorted(x), sorted(y)))
    return d


def simulate(men, generations, founders, sequenced, false_fathers, seed):
    rng = random.Random(seed)
    rates = [rng.uniform(0.002, 0.004) for _ in MARKERS]
    modal = [tuple(rng.randint(10, 30) for _ in range(c)) for _, c in MARKERS]
    # Generation sizes growing to give about `men` men in all.
    growth = 1.0
    while founders * sum(growth ** g for g in range(generations)) < men:
        growth += 0.001
    sizes = [max(1, round(founders * growth ** g)) for g in range(generations)]
    father, hap, gen_of = {}, {}, {}
    true_father = {}
    ident = 0
    previous = []
    planted = set()
    for g, size in enumerate(sizes):
        current = []
        # A few fathers have many sons: fathers are drawn with weights.
        weights = [rng.expovariate(1.0) for _ in previous]
        for _ in range(size):
            ident += 1
            current.append(ident)
            gen_of[ident] = g
            if g == 0:
                father[ident] = 0
                hap[ident] = mutate(modal, rates, rng, 300)
                continue
            f = rng.choices(previous, weights)[0]
            father[ident] = f
            if rng.random() < false_fathers:
                planted.add(ident)
                outsider = mutate(modal, rates, rng, 300)
                hap[ident] = mutate(outsider, rates, rng)
            else:
                hap[ident] = mutate(hap[f], rates, rng)
            true_father[ident] = f
        previous = current
    ids = sorted(father)
    seq = {i for i in ids if rng.random() < sequenced}
    return ids, father, hap, seq, planted


def write_native(path, ids, father, hap, seq, paternal):
    with open(path, "w", newline="") as out:
        for i in ids:
            f = father[i]
            h = "," + text_of(hap[i]) if i in seq else ""
            parents = f"{f},0" if paternal else f"0,{f}"
            out.write(f"x,{i},{parents}{h}\r\n")


def measure(program, path, model, limit, tmp, line):
    # --pairs none: the pair records (tens of millions here) would only time
    # the disk; every other report is the same.
    args = [program, "--line", line, "--compare", model, "--pairs", "none", "--breaks", "b.tsv",
            path]
    if model == "steps":
        args[5:5] = ["--max-differences", str(limit)]  # after --compare MODEL
    start = time.perf_counter()
    subprocess.run(args, cwd=tmp, check=True, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    with open(os.path.join(tmp, "b.tsv"), newline="") as f:
        return list(csv.DictReader(f, delimiter="\t")), wall


def judge(rows, ids, father, hap, seq, planted, conflict):
    children = {}
    for i in ids:
        children.setdefault(father[i], []).append(i)
    root, line = {}, {}
    for i in ids:  # fathers come before their sons
        line[i] = [i] + line.get(father[i], [])
        root[i] = line[i][-1]

    def below(x):
        out, todo = [], [x]
        while todo:
            y = todo.pop()
            out.append(y)
            todo.extend(children.get(y, []))
        return out

    clan_seq = {}
    for i in seq:
        clan_seq.setdefault(root[i], []).append(i)
    detectable = []
    for x in planted:
        under = [y for y in below(x) if y in seq]
        under_set = set(under)
        rest = [y for y in clan_seq.get(root[x], []) if y not in under_set]
        if any(conflict(hap[a], hap[b]) for a in under for b in rest):
            detectable.append(x)

    def in_line(u, x):
        return x in line.get(u, [])

    def link_brackets(row, x):
        path = line.get(int(row["below"]), [])
        return x in path and int(row["above"]) in path[path.index(x) + 1:]

    def row_ids(row):
        return [int(a.removeprefix("link:")) for a in row["alternatives"].split(",")
                if a and a != "..."]

    def brackets(row, x):
        if row["kind"] == "link" and link_brackets(row, x):
            return True
        if row["kind"] == "sample" and in_line(int(row["below"]), x):
            return True
        return any(in_line(a, x) for a in row_ids(row))

    def true_row(row):
        if any(brackets(row, x) for x in planted):
            return True
        return int(row["below"]) in planted or any(a in planted for a in row_ids(row))

    found = sum(1 for x in detectable if any(brackets(r, x) for r in rows))
    right = sum(1 for r in rows if true_row(r))
    return len(detectable), found, len(rows), right


def pct(a, b):
    return f"{100.0 * a / b:.1f} %" if b else "-"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(here, "..", "build", "matriline"))
    ap.add_argument("--men", type=int, default=20000)
    ap.add_argument("--generations", type=int, default=12)
    ap.add_argument("--founders", type=int, default=150)
    ap.add_argument("--sequenced", type=float, default=0.4)
    ap.add_argument("--false-fathers", type=float, default=0.02)
    ap.add_argument("--max-differences", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--runs", type=int, default=5, help="timed runs of each speed case")
    ap.add_argument("--keep", help="write the generated pedigrees into this directory")
    ap.add_argument("--example", help="write the small example (.fam and haplotype table) here")
    args = ap.parse_args()

    if args.example:
        ids, father, hap, seq, planted = simulate(240, 8, 6, 0.5, 0.02, args.seed)
        os.makedirs(args.example, exist_ok=True)
        with open(os.path.join(args.example, "surname-project.fam"), "w") as out:
            for i in ids:
                out.write(f"SMITH m{i} {'m' + str(father[i]) if father[i] else 0} 0 1 -9\n")
        with open(os.path.join(args.example, "surname-project-ystr.tsv"), "w") as out:
            out.write("IID\thaplotype\n")
            for i in ids:
                if i in seq:
                    out.write(f"m{i}\t{text_of(hap[i]).replace(',', ' ')}\n")
        with open(os.path.join(args.example, "surname-project.truth"), "w") as out:
            for i in sorted(planted):
                out.write(f"false-father m{i} m{father[i]}\n")
        return 0

    program = os.path.abspath(args.program)
    ids, father, hap, seq, planted = simulate(args.men, args.generations, args.founders,
                                              args.sequenced, args.false_fathers, args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        keep = args.keep or tmp
        os.makedirs(keep, exist_ok=True)
        paternal = os.path.join(keep, "surname.txt")
        swapped = os.path.join(keep, "surname-swapped.txt")
        write_native(paternal, ids, father, hap, seq, True)
        write_native(swapped, ids, father, hap, seq, False)
        print(f"{len(ids)} men over {args.generations} generations, {len(seq)} sequenced, "
              f"{len(planted)} false fathers (seed {args.seed})\n")
        print("| --compare | detectable false fathers | bracketed by --breaks | rows | true rows |")
        print("|---|---|---|---|---|")
        limit = args.max_differences
        for model, conflict in (("steps", lambda a, b: distance(a, b) > limit),
                                ("exact", lambda a, b: a != b)):
            rows, _ = measure(program, paternal, model, limit, tmp, "paternal")
            det, found, n, right = judge(rows, ids, father, hap, seq, planted, conflict)
            shown = f"steps --max-differences {limit}" if model == "steps" else "exact"
            print(f"| {shown} | {det} | {found} ({pct(found, det)}) | {n} | {right} "
                  f"({pct(right, n)}) |")
        # Speed: --line paternal against the maternal run of the swapped file,
        # in turns.
        walls = {"paternal": [], "maternal": []}
        for _ in range(args.runs):
            for line, path in (("paternal", paternal), ("maternal", swapped)):
                _, wall = measure(program, path, "steps", limit, tmp, line)
                walls[line].append(wall)
        med = {k: sorted(v)[len(v) // 2] for k, v in walls.items()}
        print(f"\nspeed (median of {args.runs}, --compare steps --pairs none --breaks): --line paternal "
              f"{med['paternal'] * 1000:.1f} ms, maternal run of the swapped file "
              f"{med['maternal'] * 1000:.1f} ms, ratio {med['paternal'] / med['maternal']:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
