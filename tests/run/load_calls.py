#!/usr/bin/env python3
"""The pandas calls of docs/reports.md, run on real output.

Runs matriline on examples/royal92.txt with every table and the summary,
then runs the python block of "Loading the tables in pandas and R" as it
stands in the docs, and checks that each table comes out whole, with its
IDs as text. Exits 77 (skipped) when no Python 3 here has pandas.

Usage: load_calls.py MATRILINE SOURCE_DIR WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys

try:
    import pandas  # noqa: F401
except ImportError:
    # Debian's python3-pandas serves /usr/bin/python3, which may not be the
    # python3 first on PATH.
    system = "/usr/bin/python3"
    if os.environ.get("MATRILINE_LOAD_CALLS_AGAIN") or not os.path.exists(system) or \
            os.path.realpath(system) == os.path.realpath(sys.executable):
        print("skipped: no Python 3 with pandas (Debian: apt-get install python3-pandas)")
        sys.exit(77)
    os.environ["MATRILINE_LOAD_CALLS_AGAIN"] = "1"
    os.execv(system, [system] + sys.argv)

matriline, source, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
docs = open(os.path.join(source, "docs", "reports.md"), encoding="utf-8").read()
section = docs[docs.index("### Loading the tables in pandas and R"):]
block = re.search(r"```python\n(.*?)```", section, re.S).group(1)

subprocess.run([matriline, "--detail", "--verdicts", "verdicts.tsv", "--breaks", "breaks.tsv",
                "--lineages", "lineages.tsv", "--plan", "plan.tsv",
                "--summary", "summary.json", os.path.join(source, "examples", "royal92.txt")],
               cwd=work, check=True)
os.chdir(work)
loaded = {}
exec(block, loaded)
summary = loaded["summary"]


def lines(name):
    with open(name, "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n").split("\n")[:-1]


def expect(what, got, want):
    if got != want:
        sys.exit(f"{what}: loaded {got!r}, the file holds {want!r}")


for name, frame, file in [("verdicts", loaded["verdicts"], "verdicts.tsv"),
                          ("breaks", loaded["breaks"], "breaks.tsv"),
                          ("lineages", loaded["lineages"], "lineages.tsv"),
                          ("plan", loaded["plan"], "plan.tsv")]:
    rows = lines(file)
    expect(name + " columns", list(frame.columns), rows[0].split("\t"))
    expect(name + " rows", frame.values.tolist(), [r.split("\t") for r in rows[1:]])
expect("verdict counts", loaded["verdicts"]["verdict"].value_counts().to_dict(),
       {k: v for k, v in summary["verdicts"].items() if v > 0})

pairs = loaded["pairs"]
records = lines("main_output.txt")[2:2 + summary["main_output"]["pair_records"]]
expect("pair records", len(pairs), len(records))
expect("pair columns", len(pairs.columns), 9)
expect("pair IDs", list(pairs.iloc[:, 0] + "," + pairs.iloc[:, 1]),
       [",".join(r.split(",")[:2]) for r in records])
expect("closing lines left out", any("errors in" in str(v) for v in pairs.iloc[:, 0]), False)

errors = loaded["errors"]
expect("error records", errors.values.tolist(), [r.split(",") for r in lines("error_records.txt")])

table1 = loaded["table1"]
expect("table1", [f"{r.id}, {r.haplotype}  \t{r.open_conflicts}" for r in table1.itertuples()],
       lines("Table1.txt")[2:])
table2 = loaded["table2"]
expect("sequenced", str(table2["sequenced"]), lines("Table2.txt")[1].split("\t")[-1])
print(f"loaded {len(loaded['verdicts'])} verdicts, {len(loaded['breaks'])} breaks, "
      f"{len(pairs)} pair records, {len(errors)} error records, {len(table1)} removed")
