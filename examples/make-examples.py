#!/usr/bin/env python3
"""Makes the examples of the other input forms from the native example files
and the public GEDCOM file bach.ged, so that each form shows the same kind of
data as people keep it:

- herd-book.csv: kennedy.txt as a database export: LF line ends, a header,
  ';' separators, quoted fields, "" for an unknown parent, ear-tag IDs;
- study.fam and study-haplogroups.tsv: ivar.txt as a PLINK .fam with
  string IDs, and a tab-separated haplogroup table with NA where a call
  failed and a second tissue sampled for some people;
- bach-haplotypes.csv: simulated haplotypes for bach.ged, one sample mixed up;
- family-study.tsv: a small study written out by hand, one row per tissue:
  two families that both number their members from 1, calls at different
  depths, a failed call, a sample mix-up and a child off her line.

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

# A small multi-sample study, one row per tissue, as a lab's sample sheet
# gives it: families F1 and F2 both number their members from 1. In F1,
# 2's blood was called at a shallower depth than her saliva; 3's hair
# failed (???); 6's two samples disagree (a tube mixed up); 5 is off her
# line. In F2, 4's blood was not sequenced (0) and 5 is off her line too.
study = [
    # FID, IID, father, mother, tissue, haplogroup
    ('F1', '1', '0', '0', 'blood', 'H1a'),
    ('F1', '1', '0', '0', 'saliva', 'H1a'),
    ('F1', '2', '7', '1', 'blood', 'H1'),
    ('F1', '2', '7', '1', 'saliva', 'H1a'),
    ('F1', '3', '7', '1', 'blood', 'H1a'),
    ('F1', '3', '7', '1', 'hair', '???'),
    ('F1', '4', '0', '2', 'blood', 'H1a'),
    ('F1', '5', '0', '2', 'blood', 'J1c'),
    ('F1', '5', '0', '2', 'saliva', 'J1c'),
    ('F1', '6', '0', '3', 'blood', 'H1a'),
    ('F1', '6', '0', '3', 'saliva', 'U5b'),
    ('F1', '7', '0', '0', 'blood', 'T2b'),
    ('F2', '1', '0', '0', 'blood', 'U5b'),
    ('F2', '2', '0', '1', 'blood', 'U5b2'),
    ('F2', '2', '0', '1', 'saliva', 'U5b'),
    ('F2', '3', '0', '1', 'blood', 'U5b2'),
    ('F2', '4', '0', '3', 'blood', '0'),
    ('F2', '4', '0', '3', 'saliva', 'U5b2'),
    ('F2', '5', '0', '3', 'blood', 'K1a'),
    ('F2', '5', '0', '3', 'saliva', 'K1a'),
    ('F2', '5', '0', '3', 'hair', 'K1a'),
]
with open(os.path.join(here, 'family-study.tsv'), 'w', newline='') as out:
    out.write('FID\tIID\tfather\tmother\ttissue\thaplogroup\n')
    for row in study:
        out.write('\t'.join(row) + '\n')
