#!/usr/bin/env python3
"""How well the answers of --breaks (candidate mothers), --lineages and --plan
do: on a simulated herd book, on the example genealogies, and for speed on
a large generated pedigree. Prints Markdown tables.

    bench/answers_measure.py [--program PATH] [--data DIR] [--seeds N]
                             [--large FILE] [--skip-large]

The herd book: herds of cows over 25 years, each cow calving most years
from two years of age, a bull as each calf's sire, and every calf in its
dam's herd. Its wrong dams are what they mostly are in practice: a
herd-mate of the true dam born within 3 years of her. It is written as a
herd-book export (a table with id, name, dam, sire, herd, birth, sex and
haplotype columns) and read with --format table. A share of the animals is
sequenced, and a share of the samples carries another animal's haplotype.

- Candidates: for each planted wrong dam whose calf is the topmost
  individual below a break (the lower end of a link row, or of the link on
  a sample row's own line that ties with it), whether the true dam is among
  candidate_mothers, at which rank, and candidate_count against the cows of
  her herd born within 3 years of her.
- Inference: among the unsequenced animals whose true maternal line holds
  a correctly typed sample (the same true maternal founder), the share that
  is `certain`, and how often a certain state is the true haplotype; the
  same among those with a correctly typed sample on their own true line of
  mothers (a narrower reading); and the certain but wrong states by cause:
  below a wrong dam whose calf has no sequenced animal at or below it (no
  record can show it), below a wrong dam with sequenced animals below, on
  the true line but with a wrong sample in the recorded clan, or other (a
  fault of the inference); and the rows whose inferred states or certainty
  differ from a plain least-cost calculation over every link of the
  recorded pedigree.
- Plan: the planted wrong dams brought into a bracket by sequencing the
  plan's 20 animals (their true haplotypes revealed) against 20 unsequenced
  animals chosen at random, over seeds 1 to N.
- Speed: a --pairs none run with and without --lineages and --plan.
"""

import argparse
import csv
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

LABELS = [
    f"{a}{b}{c}" for a in ("H", "U", "K", "J", "T", "V", "W", "X", "I") for b in "12345" for c in "ab"
]


def simulate(seed, herds=30, start=1995, years=25, cows=40, sequenced=0.3, wrong=0.02, swap=0.01):
    rng = random.Random(seed)
    animals = {}  # id -> dict
    counter = [0]

    def new(sex, birth, herd, dam, sire, hap):
        counter[0] += 1
        a = dict(id=counter[0], sex=sex, birth=birth, herd=herd, dam=dam, sire=sire, hap=hap)
        animals[a["id"]] = a
        return a

    bulls = [new(1, start - rng.randint(2, 6), -1, 0, 0, rng.choice(LABELS)) for _ in range(60)]
    breeding = {h: [new(2, start - rng.randint(2, 9), h, 0, 0, rng.choice(LABELS))
                    for _ in range(cows)] for h in range(herds)}
    for year in range(start, start + years):
        if year % 5 == 0:
            bulls = [new(1, year - 2, -1, 0, 0, rng.choice(LABELS)) for _ in range(60)]
        for h in range(herds):
            alive = [c for c in breeding[h] if 2 <= year - c["birth"] <= 12]
            heifers = []
            for cow in alive:
                if rng.random() < 0.85:
                    sex = rng.choice((1, 2))
                    calf = new(sex, year, h, cow["id"], rng.choice(bulls)["id"], cow["hap"])
                    if sex == 2:
                        heifers.append(calf)
            keep = max(0, cows + 10 - len(alive))
            rng.shuffle(heifers)
            breeding[h] = alive + heifers[:keep]
    # Wrong dams: a herd-mate of the true dam, born within 3 years of her,
    # old enough to have calved.
    by_herd = {}
    for a in animals.values():
        if a["sex"] == 2 and a["herd"] >= 0:
            by_herd.setdefault(a["herd"], []).append(a)
    recorded = {a["id"]: a["dam"] for a in animals.values()}
    wrong_dams = {}
    for a in animals.values():
        if a["dam"] == 0 or rng.random() >= wrong:
            continue
        dam = animals[a["dam"]]
        mates = [c for c in by_herd[dam["herd"]] if c["id"] != dam["id"]
                 and abs(c["birth"] - dam["birth"]) <= 3 and a["birth"] - c["birth"] >= 2]
        if mates:
            recorded[a["id"]] = rng.choice(mates)["id"]
            wrong_dams[a["id"]] = dam["id"]
    samples = {}
    for a in animals.values():
        if rng.random() < sequenced:
            samples[a["id"]] = a["hap"] if rng.random() >= swap else rng.choice(LABELS)
    return animals, recorded, wrong_dams, samples


def write_table(path, animals, recorded, samples, extra=None):
    extra = extra or {}
    with open(path, "w", newline="") as f:
        f.write("id;name;dam;sire;herd;birth;sex;haplotype\n")
        for a in animals.values():
            i = a["id"]
            hap = extra.get(i, samples.get(i, ""))
            dam = recorded[i]
            f.write(f"DE{i};cow {i};{'DE%d' % dam if dam else ''};"
                    f"{'DE%d' % a['sire'] if a['sire'] else ''};{a['herd'] if a['herd'] >= 0 else ''};"
                    f"{a['birth']};{'M' if a['sex'] == 1 else 'F'};{hap}\n")


def run(program, args, cwd):
    r = subprocess.run([program] + args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit(f"matriline {' '.join(args)} failed ({r.returncode}): {r.stderr.decode()[:500]}")


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


def line_of(mother, x):
    out, seen = [], set()
    while x and x not in seen:
        seen.add(x)
        out.append(x)
        x = mother.get(x)
    return out


def row_child(row, mother):
    """The topmost individual below the break that the row's candidates are for."""
    if row["kind"] == "link":
        return row["below"]
    line = line_of(mother, row["below"])
    links = [a[5:] for a in row["alternatives"].split(",") if a.startswith("link:")]
    on_line = [x for x in links if x in line]
    return min(on_line, key=line.index) if on_line else None


def bracketed(rows, mother):
    """Individuals X whose link (X and her recorded mother) a row brackets."""
    out = set()
    for row in rows:
        if row["kind"] == "link":
            x = row["below"]
            while x and x != row["above"]:
                out.add(x)
                x = mother.get(x)
        for a in row["alternatives"].split(","):
            if a.startswith("link:"):
                out.add(a[5:])
    return out


def candidate_figures(rows, mother, wrong, peers):
    """wrong: calf -> true dam (IDs as text); peers: calf -> cows of the true dam's herd and age."""
    by_child = {}
    for row in rows:
        if row.get("candidate_count", "") == "":
            continue
        child = row_child(row, mother)
        if child is not None:
            by_child.setdefault(child, row)
    counted, hits, ranks, counts, herd_age = 0, 0, [], [], []
    for calf, dam in wrong.items():
        row = by_child.get(calf)
        if row is None:
            continue
        counted += 1
        listed = [c for c in row["candidate_mothers"].split(",") if c]
        counts.append(int(row["candidate_count"]))
        if peers is not None:
            herd_age.append(peers[calf])
        if dam in listed:
            hits += 1
            ranks.append(listed.index(dam) + 1)
    return counted, hits, ranks, counts, herd_age


MISS_CAUSES = {
    0: "below a wrong dam, nothing sequenced at or below her calf",
    1: "below a wrong dam, sequenced animals below her calf",
    2: "on the true line, a wrong sample in the recorded clan",
    3: "other (a fault of the inference)",
}


def miss_cause(i, recorded, daughters, wrong, samples, misled_tops):
    """Why animal i's certain state is not its true haplotype (a MISS_CAUSES key).
    daughters: the recorded daughters of each animal; misled_tops: the recorded
    tops of the lines that hold a wrong sample."""
    x = i
    while x and x not in wrong:
        x = recorded[x]
    if x:
        # x: the lowest calf on i's recorded line whose recorded dam is wrong.
        stack = [x]
        while stack:
            y = stack.pop()
            if y in samples:
                return 1
            stack.extend(daughters.get(y, ()))
        return 0
    return 2 if top_of(i, recorded) in misled_tops else 3


def least_cost_states(recorded, samples):
    """Per animal, the haplotypes that some least-cost explanation gives it
    on the recorded pedigree (None without a sample in its clan): every
    link costs 1 where the haplotype changes, every sample 1 where it is
    not its animal's; costs down each subtree, then from above."""
    daughters = {}
    for c, dam in recorded.items():
        if dam:
            daughters.setdefault(dam, []).append(c)
    out = {}
    for top in (i for i, dam in recorded.items() if not dam):
        order, stack = [], [top]
        while stack:
            u = stack.pop()
            order.append(u)
            stack.extend(daughters.get(u, ()))
        labels = sorted({samples[u] for u in order if u in samples})
        if not labels:
            out.update((u, None) for u in order)
            continue
        down, least = {}, {}
        for u in reversed(order):
            row = {h: int(u in samples and samples[u] != h) for h in labels}
            for d in daughters.get(u, ()):
                for h in labels:
                    row[h] += min(down[d][h], least[d] + 1)
            down[u], least[u] = row, min(row.values())
        up = {top: {h: 0 for h in labels}}
        for u in order:
            for d in daughters.get(u, ()):
                rest = {g: up[u][g] + down[u][g] - min(down[d][g], least[d] + 1) for g in labels}
                best = min(rest.values())
                up[d] = {h: min(rest[h], best + 1) for h in labels}
            total = {h: down[u][h] + up[u][h] for h in labels}
            out[u] = {h for h in labels if total[h] == min(total.values())}
    return out


def top_of(i, recorded):
    while recorded[i]:
        i = recorded[i]
    return i


def pct(a, b):
    return f"{100.0 * a / b:.1f} %" if b else "-"


def med(v):
    return f"{statistics.median(v):g}" if v else "-"


def herd_book(program, seeds, wrong_rate):
    print(f"## Simulated herd book ({100 * wrong_rate:g} % wrong dams)\n")
    print("| seed | animals | wrong dams | calf topmost below a break | true dam listed | "
          "median rank | median candidate_count | median cows of her herd and age | "
          "certain (share of the unsequenced with a typed line) | certain correct | "
          "certain correct (typed mother line) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    totals = dict(counted=0, hits=0, certain=0, correct=0, eligible=0, line_certain=0, line_correct=0,
                  differ=0)
    causes = {}
    for seed in range(1, seeds + 1):
        animals, recorded, wrong, samples = simulate(seed, wrong=wrong_rate)
        with tempfile.TemporaryDirectory() as d:
            write_table(os.path.join(d, "herd.csv"), animals, recorded, samples)
            run(program, ["--format", "table", "--pairs", "none", "--breaks", "breaks.tsv",
                          "--lineages", "lineages.tsv", "--parent-age", "2,15", "herd.csv"], d)
            rows = read_tsv(os.path.join(d, "breaks.tsv"))
            lineages = read_tsv(os.path.join(d, "lineages.tsv"))
        mother = {f"DE{i}": (f"DE{m}" if m else None) for i, m in recorded.items()}
        wrong_text = {f"DE{c}": f"DE{dm}" for c, dm in wrong.items()}
        peers = {}
        for c, dm in wrong.items():
            dam = animals[dm]
            peers[f"DE{c}"] = sum(1 for a in animals.values() if a["sex"] == 2 and a["herd"] == dam["herd"]
                                  and abs(a["birth"] - dam["birth"]) <= 3)
        counted, hits, ranks, counts, herd_age = candidate_figures(rows, mother, wrong_text, peers)
        # Inference: the true founder of each animal, and the founders with a
        # correctly typed sample.
        founder = {}
        for i in animals:
            x = i
            while animals[x]["dam"]:
                x = animals[x]["dam"]
            founder[i] = x
        right = {i for i, h in samples.items() if h == animals[i]["hap"]}
        typed = {founder[i] for i in right}
        # A correctly typed sample among the true mothers up the line (ids
        # grow with birth, so mothers come first).
        typed_above = {}
        for i in sorted(animals):
            dam = animals[i]["dam"]
            typed_above[i] = bool(dam) and (dam in right or typed_above[dam])
        daughters = {}
        for c, dam in recorded.items():
            if dam:
                daughters.setdefault(dam, []).append(c)
        misled_tops = {top_of(i, recorded) for i in samples if i not in right}
        # Every row against the least-cost states of the recorded pedigree.
        states = least_cost_states(recorded, samples)
        for row in lineages:
            i = int(row["id"][2:])
            want = states[i]
            shown = set(row["inferred"].split(",")) if row["inferred"] else None
            told = ("observed" if i in samples else "none" if want is None
                    else "certain" if len(want) == 1 else "ambiguous")
            if shown != want or row["certainty"] != told:
                totals["differ"] += 1
        eligible = certain = correct = line_certain = line_correct = 0
        for row in lineages:
            i = int(row["id"][2:])
            if i in samples or founder[i] not in typed:
                continue
            eligible += 1
            if row["certainty"] == "certain":
                certain += 1
                hit = row["inferred"] == animals[i]["hap"]
                correct += hit
                if typed_above[i]:
                    line_certain += 1
                    line_correct += hit
                if not hit:
                    cause = miss_cause(i, recorded, daughters, wrong, samples, misled_tops)
                    causes[cause] = causes.get(cause, 0) + 1
        for k, v in dict(counted=counted, hits=hits, certain=certain, correct=correct,
                         eligible=eligible, line_certain=line_certain, line_correct=line_correct).items():
            totals[k] += v
        print(f"| {seed} | {len(animals)} | {len(wrong)} | {counted} | {hits} ({pct(hits, counted)}) | "
              f"{med(ranks)} | {med(counts)} | {med(herd_age)} | {pct(certain, eligible)} | "
              f"{pct(correct, certain)} | {pct(line_correct, line_certain)} |")
    print(f"| all | | | {totals['counted']} | {totals['hits']} ({pct(totals['hits'], totals['counted'])}) "
          f"| | | | {pct(totals['certain'], totals['eligible'])} | "
          f"{pct(totals['correct'], totals['certain'])} | "
          f"{pct(totals['line_correct'], totals['line_certain'])} |\n")
    wrong_states = totals["certain"] - totals["correct"]
    print(f"Certain but wrong: {wrong_states} of {totals['certain']}, by cause: "
          + (", ".join(f"{MISS_CAUSES[c]} {n}" for c, n in sorted(causes.items())) or "none") + ". "
          f"Animals whose row differs from the least-cost states of the recorded pedigree: "
          f"{totals['differ']}.\n")


def examples(program, data):
    print("## The example genealogies (wrong mothers: unrelated women)\n")
    print("| file | planted wrong mothers | calf topmost below a break | true mother listed | "
          "median rank | median candidate_count |")
    print("|---|---|---|---|---|---|")
    for name in sorted(os.listdir(data)):
        if not name.endswith(".truth"):
            continue
        base = name[:-6]
        ped = os.path.join(data, base + ".txt")
        if not os.path.exists(ped):
            continue
        wrong = {}
        with open(os.path.join(data, name)) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[0] == "wrong-mother":
                    wrong[parts[1]] = parts[2].split("->")[0]
        mother = {}
        with open(ped, "rb") as f:
            for record in f.read().split(b"\r"):
                fields = record.lstrip(b"\n").split(b",")
                if len(fields) >= 4:
                    m = fields[3].decode().strip()
                    mother[fields[1].decode().strip()] = m if m != "0" else None
        with tempfile.TemporaryDirectory() as d:
            run(program, ["--pairs", "none", "--output-dir", d, "--breaks",
                          os.path.join(d, "breaks.tsv"), os.path.abspath(ped)], d)
            rows = read_tsv(os.path.join(d, "breaks.tsv"))
        counted, hits, ranks, counts, _ = candidate_figures(rows, mother, wrong, None)
        print(f"| {base} | {len(wrong)} | {counted} | {hits} ({pct(hits, counted)}) | {med(ranks)} | "
              f"{med(counts)} |")
    print()


def plan_figures(program, seeds):
    print("## The plan against random picks (20 animals, 10 % sequenced)\n")
    print("| seed | wrong dams | bracketed before | after the plan's 20 | after 20 at random |")
    print("|---|---|---|---|---|")
    plan_gain, random_gain = [], []
    for seed in range(1, seeds + 1):
        animals, recorded, wrong, samples = simulate(seed, sequenced=0.1)
        mother = {f"DE{i}": (f"DE{m}" if m else None) for i, m in recorded.items()}
        wrong_text = {f"DE{c}" for c in wrong}
        with tempfile.TemporaryDirectory() as d:
            def bracketed_with(extra):
                write_table(os.path.join(d, "herd.csv"), animals, recorded, samples, extra)
                run(program, ["--format", "table", "--pairs", "none", "--breaks", "breaks.tsv",
                              "--plan", "plan.tsv", "herd.csv"], d)
                return len(bracketed(read_tsv(os.path.join(d, "breaks.tsv")), mother) & wrong_text)
            before = bracketed_with({})
            picks = [int(r["id"][2:]) for r in read_tsv(os.path.join(d, "plan.tsv"))]
            after_plan = bracketed_with({i: animals[i]["hap"] for i in picks})
            rng = random.Random(1000 + seed)
            unsequenced = [i for i in animals if i not in samples]
            chosen = rng.sample(unsequenced, 20)
            after_random = bracketed_with({i: animals[i]["hap"] for i in chosen})
        plan_gain.append(after_plan - before)
        random_gain.append(after_random - before)
        print(f"| {seed} | {len(wrong)} | {before} | {after_plan} (+{after_plan - before}) | "
              f"{after_random} (+{after_random - before}) |")
    mp, mr = statistics.median(plan_gain), statistics.median(random_gain)
    ratio = f"{mp / mr:.1f}x" if mr else "random gains nothing"
    print(f"\nMedian gain: plan {mp:g}, random {mr:g} ({ratio}).\n")


def speed(program, large):
    print("## Speed (--pairs none)\n")
    print("| run | wall (s) | peak RSS (MB) |")
    print("|---|---|---|")
    with tempfile.TemporaryDirectory() as d:
        for label, extra in (("plain", []), ("--lineages --plan", ["--lineages", "l.tsv", "--plan", "p.tsv"]),
                             ("--breaks --verdicts", ["--breaks", "b.tsv", "--verdicts", "v.tsv"]),
                             ("--breaks --verdicts --lineages --plan",
                              ["--breaks", "b.tsv", "--verdicts", "v.tsv", "--lineages", "l.tsv",
                               "--plan", "p.tsv"])):
            start = time.monotonic()
            r = subprocess.run(["/usr/bin/time", "-f", "%M", program, "--pairs", "none", "--output-dir", d]
                               + [os.path.join(d, x) if x.endswith(".tsv") else x for x in extra]
                               + [large], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wall = time.monotonic() - start
            rss = int(r.stderr.decode().strip().splitlines()[-1]) / 1024
            print(f"| {label} | {wall:.2f} | {rss:.0f} |")
    print()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--program", default=os.path.join(here, "..", "build", "matriline"))
    ap.add_argument("--data", default=os.path.join(here, "..", "..", "shared", "data"))
    ap.add_argument("--seeds", type=int, default=10)
    ap.add_argument("--wrong-rates", type=float, nargs="+", default=[0.02, 0.005],
                    help="shares of wrong dams in the herd books")
    ap.add_argument("--large", help="a large native pedigree for the speed table (bench/make_pedigree)")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    for rate in args.wrong_rates:
        herd_book(program, 3, rate)
    if os.path.isdir(args.data):
        examples(program, args.data)
    plan_figures(program, args.seeds)
    if args.large:
        speed(program, os.path.abspath(args.large))


if __name__ == "__main__":
    main()
