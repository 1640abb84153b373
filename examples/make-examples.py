#!/usr/bin/env python3
"""Makes the examples of the other input forms from the native example files
and the public GEDCOM file bach.ged, so that each form shows the same kind of
data as people keep it:

- herd-book.csv: kennedy.txt as a database export: LF line ends, a header,
  ';' separators, quoted fields, "" for an unknown parent, ear-tag IDs;
- study.fam and study-haplogroups.tsv: ivar.txt as a PLINK .fam with
  string IDs, and a tab-separated haplogroup table with NA where a call
  failed and a second tissue sampled for some people;
- bach-haplotypes.csv: simulated haplotypes for bach.ged, one sample mixed up.

Usage: examples/make-examples.py SHARED_DATA_DIR   (writes into examples/)
"""
import os
import random
import sys

here = os.path.dirname(os.path.abspath(__file__))
data = sys.argv[1]


def native_records(path):
    with open(path, 'rb') as f:
        text = f.read().decode('utf-8')
    for line in text.split('\r\n'):
        if not line:
            continue
        fields = line.split(',')
        name, ident, father, mother = fields[:4]
        hap = ','.join(fields[4:]) if len(fields) > 4 else None
        yield name, int(ident), int(father), int(mother), hap


def quote(text):
    return '"' + text.replace('"', '""') + '"'


# The herd book: kennedy.txt's maternal structure, with cattle names.
tag = lambda n: 'DE09%08d' % n
barn = ['Bella', 'Daisy', 'Elsa', 'Flora', 'Greta', 'Heidi', 'Ida', 'Lotte', 'Mira', 'Rosi']
with open(os.path.join(here, 'herd-book.csv'), 'w', newline='') as out:
    out.write('animal_id;name;dam;sire;mtDNA\n')
    for _, ident, father, mother, hap in native_records(os.path.join(data, 'kennedy.txt')):
        name = '%s %d' % (barn[ident % len(barn)], ident)
        if ident % 17 == 0:
            name += ' "the %s"' % ('Red', 'Tall', 'Old')[ident % 3]
        dam = quote(tag(mother)) if mother else '""'
        sire = quote(tag(father)) if father else '""'
        out.write(';'.join([quote(tag(ident)), quote(name), dam, sire, hap or '']) + '\n')

# The family study.
rng = random.Random(7)
iid = lambda n: 'ind%d' % n
with open(os.path.join(here, 'study.fam'), 'w', newline='') as fam, \
        open(os.path.join(here, 'study-haplogroups.tsv'), 'w', newline='') as haps:
    haps.write('IID\thaplogroup\ttissue\n')
    for name, ident, father, mother, hap in native_records(os.path.join(data, 'ivar.txt')):
        fam.write(' '.join(['IVAR', iid(ident), iid(father) if father else '0',
                            iid(mother) if mother else '0', '0', '-9']) + '\n')
        if hap is None:
            if rng.random() < 0.02:
                haps.write('%s\tNA\tblood\n' % iid(ident))
            continue
        haps.write('%s\t%s\tblood\n' % (iid(ident), hap))
        if rng.random() < 0.1:
            haps.write('%s\t%s\tsaliva\n' % (iid(ident), hap))

# Haplotypes for bach.ged: founders' haplogroups passed down the maternal
# lines, a third of the people sequenced, one sample mixed up.
indi, fam_wife, famc = [], {}, {}
current = None
with open(os.path.join(data, 'gedcom', 'bach.ged'), 'rb') as f:
    for raw in f.read().decode('utf-8-sig').splitlines():
        parts = raw.split(' ', 2)
        if parts[0] == '0':
            current = None
            if len(parts) == 3 and parts[2].strip() == 'INDI':
                current = ('INDI', parts[1].strip('@'))
                indi.append(current[1])
            elif len(parts) == 3 and parts[2].strip() == 'FAM':
                current = ('FAM', parts[1].strip('@'))
        elif parts[0] == '1' and current and len(parts) == 3:
            if current[0] == 'FAM' and parts[1] == 'WIFE':
                fam_wife[current[1]] = parts[2].strip().strip('@')
            if current[0] == 'INDI' and parts[1] == 'FAMC' and current[1] not in famc:
                famc[current[1]] = parts[2].strip().strip('@')
mother = {i: fam_wife.get(famc.get(i)) for i in indi}
groups = ['H1a', 'U5b2', 'K1a', 'J1c', 'T2b', 'W6', 'I4a', 'X2b']
line_of = {}


def line(i):
    if i not in line_of:
        m = mother.get(i)
        line_of[i] = line(m) if m else groups[len(line_of) % len(groups)]
    return line_of[i]


rng = random.Random(3)
with open(os.path.join(here, 'bach-haplotypes.csv'), 'w', newline='') as out:
    out.write('id,haplotype\n')
    sequenced = [i for i in indi if rng.random() < 0.45 or mother.get(i)]
    swapped = sequenced[len(sequenced) // 2]
    for i in sequenced:
        hap = line(i)
        if i == swapped:
            hap = next(g for g in groups if g != hap)
        out.write('@%s@,%s\n' % (i, hap))
