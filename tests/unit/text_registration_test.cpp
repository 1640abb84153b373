// Registration of records whose IDs are text: unit order, ID texts, missing
// values, IDs that would break the reports' lines, families, and each
// individual's samples, from its rows or a haplotype table, as they come out
// of their reconciliation.
#include "intake/text_registration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/sample_reconciliation.hpp"

namespace matriline {
namespace {

// Rows are written as brace lists of ID, father, mother and haplotype; what is left off means a
// haplotype field that is present, no family and a readable record. The initializers keep the
// order of the member declarations, which is the order the members are built in.
struct Row {
  Row(std::string i, std::string f, std::string m, std::string h = "", bool has = true,
      std::string fam = "", bool bad = false)
      : id(std::move(i)),
        father(std::move(f)),
        mother(std::move(m)),
        haplotype(std::move(h)),
        has_haplotype(has),
        family(std::move(fam)),
        unreadable(bad) {}
  std::string id, father, mother;
  std::string haplotype;
  // Kept apart from the text, so that a row can say it has no haplotype field at all, as d40's
  // does with false, or has one that is empty, which is the default.
  bool has_haplotype;
  std::string family;
  // Passed on to the record as it is. The one row that sets it is expected to be counted, but to
  // get neither a unit nor a message.
  bool unreadable;
};

// What a test looks at after enter_rows: the pedigree once its samples are settled, the
// individuals taken out because their samples disagree, and the diagnostics as one string.
struct Registered {
  Pedigree pedigree;
  std::vector<SetAside> set_aside;
  std::string said;
};

// The rows registered, then their samples reconciled under `model`.
Registered enter_rows(const std::vector<Row>& rows, SampleTable* samples = nullptr,
                      const MissingValues& missing = {}, const ModelOptions& model = {}) {
  // Declared before the diagnostics, which keep writing into its string until the reconciliation
  // is done.
  Registered out;
  Diagnostics d{nullptr, &out.said};
  Pedigree read;
  TextRegistrar registrar(read, d, missing, samples);
  std::int64_t line = 1;
  for (const Row& row : rows) {
    TextRecord r;
    r.line = ++line;
    r.family = row.family;
    r.id = row.id;
    r.father = row.father;
    r.mother = row.mother;
    r.haplotype = row.haplotype;
    r.has_haplotype = row.has_haplotype;
    r.unreadable = row.unreadable;
    registrar.enter(r);
  }
  // The order matters from here on: registration ends and its record warnings are closed before
  // the reconciliation adds warnings of its own, so the two sets of messages do not mix.
  registrar.finish();
  d.close_record_warnings();
  // This is the name that the messages on disagreeing samples quote, so it has to be set before
  // the reconciliation runs.
  read.samples.file = "ped.csv";
  // The pedigree is moved in here. From now on the one to use is the settled one; nothing may read
  // the local again.
  SettledPedigree settled = reconcile_samples(std::move(read), HaplotypeModel(model), d);
  out.pedigree = std::move(settled.pedigree);
  out.set_aside = std::move(settled.set_aside);
  return out;
}

// Unit 0 stands for no individual, as a 0 in the parent tables shows, so labels start at 1 and
// there is one fewer of them than unit_count.
std::vector<std::string> labels(const Pedigree& p) {
  std::vector<std::string> out;
  for (std::int32_t u = 1; u < p.unit_count; ++u) out.push_back(p.id_text(u));
  return out;
}

// The units that still have a haplotype after the reconciliation, copied into a plain vector to
// compare with a literal one.
std::vector<std::int32_t> h_list(const Pedigree& p) {
  return {p.h_list.begin(), p.h_list.end()};
}

// A new ID takes the next unit where it first appears, with the individual before its father and
// the father before its mother. The first row gives a10 1, b20 2 and c30 3; c30's own row adds
// nothing; the last row gives d40 4, finds b20 again as 2, and gives e50 5.
TEST(TextRegistration, UnitsInTheOrderOfNativeRegistration) {
  // The three records of the native registration example, with text IDs.
  const Registered r = enter_rows(
      {{"a10", "b20", "c30", "H1"}, {"c30", "0", "0", "H1"}, {"d40", "b20", "e50", "", false}});
  const Pedigree& p = r.pedigree;
  EXPECT_EQ(labels(p), (std::vector<std::string>{"a10", "b20", "c30", "d40", "e50"}));
  // Five individuals and unit 0.
  EXPECT_EQ(p.unit_count, 6);
  EXPECT_EQ(p.father_table[1], 2);
  EXPECT_EQ(p.mother_table[1], 3);
  EXPECT_EQ(p.mother_table[3], 0);
  EXPECT_EQ(p.father_table[4], 2);
  EXPECT_EQ(p.mother_table[4], 5);
  EXPECT_EQ(h_list(p), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(p.haplotype_count, 1);
  // b20 is named as a father but has no row of its own, so nothing gives it a haplotype.
  EXPECT_EQ(p.haplotype_table[2], no_haplotype);
  EXPECT_EQ(p.record_count, 3);
  EXPECT_EQ(r.said, "");
}

TEST(TextRegistration, MissingValues) {
  struct Case {
    std::string field;
    bool parent_none;
    bool haplotype_none;
  };
  const Case cases[] = {
      {"", true, true},     {"0", true, true},     {"NA", true, true},   {"N/A", true, true},
      {".", true, true},    {"-", true, true},     {"?", true, true},    {"na", false, false},
      {"0x", false, false}, {"H 1", false, false}, {"???", false, true}, {"--", false, true},
      {"*", false, true},   {" ", false, true},    {"00", false, false}, {"?1", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("field \"" + c.field + "\"");
    // The same text stands as father, mother and haplotype, so one row tests both lists. If it
    // names a parent, both parents are the same unit, 2.
    const Registered r = enter_rows({{"x", c.field, c.field, c.field}});
    const Pedigree& p = r.pedigree;
    // Unit 0 and x make 2; a text that names a parent adds a single unit and makes 3.
    EXPECT_EQ(p.unit_count, c.parent_none ? 2 : 3);
    EXPECT_EQ(p.mother_table[1], c.parent_none ? 0 : 2);
    EXPECT_EQ(p.father_table[1], c.parent_none ? 0 : 2);
    EXPECT_EQ(p.h_count, c.haplotype_none ? 0 : 1);
    if (!c.haplotype_none) {
      EXPECT_EQ(p.haplotype_of(1), c.field);
    }
  }
  // --missing replaces the haplotype list, not the parents', and failed
  // calls stay missing besides it.
  MissingValues missing;
  // With this list "NA" turns into a haplotype, so y alone is sequenced, while "unknown", the
  // empty field, "0" and "**" are missing.
  missing.haplotype = parse_missing_list("unknown,");
  const Registered r = enter_rows({{"x", "NA", "NA", "unknown"},
                                   {"y", "NA", "NA", "NA"},
                                   {"z", "", "", ""},
                                   {"w", "", "", "0"},
                                   {"v", "", "", "**"}},
                                  nullptr, missing);
  // Five rows and unit 0: "NA" and the empty text still name no parent, although the haplotype
  // list was replaced.
  EXPECT_EQ(r.pedigree.unit_count, 6);
  EXPECT_EQ(h_list(r.pedigree), (std::vector<std::int32_t>{2}));
}

// What is lost depends on the field. A bad ID or mother costs the whole record, a bad father just
// the father, and a bad haplotype just the haplotype.
TEST(TextRegistration, IdsThatWouldBreakTheReportsAndMissingIds) {
  const Registered r = enter_rows({{"a,1", "0", "m", "H1"},
                                   {"b", "0", "m;2", "H1"},
                                   {"c", "f;1", "m", "H2"},
                                   {"NA", "0", "m", "H1"},
                                   {"", "0", "m", "H1"},
                                   {"d", "0", "m\n", "H1"},
                                   {"e", "0", "m", "H\n1"},
                                   {"unread", "0", "m", "H1", true, "", true}});
  const Pedigree& p = r.pedigree;
  // Skipped records and the unreadable one are counted too. A skipped record leaves no unit
  // behind: the first row names the mother m, yet c is unit 1 and m comes after it.
  EXPECT_EQ(p.record_count, 8);
  // Only c (without its father) and e (not sequenced) are registered.
  EXPECT_EQ(labels(p), (std::vector<std::string>{"c", "m", "e"}));
  EXPECT_EQ(p.father_table[1], 0);
  EXPECT_EQ(p.mother_table[1], 2);
  EXPECT_EQ(h_list(p), (std::vector<std::int32_t>{1}));
  // These messages number the records from 1, unlike the sample messages, which give file lines. A
  // line end inside a value is printed as \n, so that the message itself stays on one line.
  EXPECT_EQ(r.said,
            "matriline: record 1: ID \"a,1\" holds a comma, which would break the lines of the "
            "reports; record skipped\n"
            "matriline: record 2: mother \"m;2\" holds a semicolon, which would break the lines "
            "of the reports; record skipped\n"
            "matriline: record 3: father \"f;1\" holds a semicolon, which would break the lines "
            "of the reports; the father is left out and the rest of the record kept\n"
            "matriline: record 4: the ID \"NA\" means none; record skipped\n"
            "matriline: record 5: the ID is empty; record skipped\n"
            "matriline: record 6: mother \"m\\n\" holds a line end (LF), which would break the "
            "lines of the reports; record skipped\n"
            "matriline: record 7: haplotype \"H\\n1\" holds a line end, which would break the "
            "lines of the reports; the record is read as not sequenced\n");
}

// One shared IID is enough to change the labels of the whole pedigree: i1 and i3 stand in one
// family each, but are printed as F1/i1 and F2/i3 once i2 stands in both.
TEST(TextRegistration, FamilyIdsPrintAsIidOrAsFidIidWhenOneIidStandsInTwoFamilies) {
  // Parents are looked up in the individual's own family.
  const Registered one = enter_rows({{"i1", "0", "i2", "H1", true, "F1"},
                                     {"i2", "0", "0", "H1", true, "F1"},
                                     {"i3", "0", "i4", "H2", true, "F2"}});
  EXPECT_EQ(labels(one.pedigree), (std::vector<std::string>{"i1", "i2", "i3", "i4"}));
  const Registered shared = enter_rows({{"i1", "0", "i2", "H1", true, "F1"},
                                        {"i2", "0", "0", "H1", true, "F1"},
                                        {"i3", "0", "i2", "H2", true, "F2"}});
  EXPECT_EQ(labels(shared.pedigree),
            (std::vector<std::string>{"F1/i1", "F1/i2", "F2/i3", "F2/i2"}));
  // The mother i2 of F2/i3 is a new unit, 4, although F1 already has an i2 with a row of its own
  // as unit 2.
  EXPECT_EQ(shared.pedigree.mother_table[3], 4);

  // The same IID in two families is two individuals, so H1 and H2 here are no disagreement.
  const Registered two =
      enter_rows({{"i1", "0", "0", "H1", true, "F1"}, {"i1", "0", "0", "H2", true, "F2"}});
  EXPECT_EQ(labels(two.pedigree), (std::vector<std::string>{"F1/i1", "F2/i1"}));
}

// A sample is given as family, ID, haplotype and line. The order of the pedigree's rows decides
// the units and the numbering of the haplotypes, whatever the order of the table.
TEST(TextRegistration, SamplesOfATablePlacedAtEachIndividualsFirstRowOncePerIndividual) {
  SampleTable samples;
  samples.name = "haps.csv";
  samples.add({"", "m", "H1", 2});
  samples.add({"", "k", "H2", 3});
  samples.add({"", "m", "H1", 4});
  samples.add({"", "ghost", "H1", 5});
  samples.add({"", "nobody", "H1", 6});
  // The records' own haplotypes give way to the table's.
  const Registered r =
      enter_rows({{"k", "0", "m", "X"}, {"m", "0", "0", "X"}, {"k", "0", "m", "X"}}, &samples);
  const Pedigree& p = r.pedigree;
  // k's first row comes first, then m with its two agreeing samples; the
  // second row of k counts neither as a record nor as a sample.
  EXPECT_EQ(h_list(p), (std::vector<std::int32_t>{1, 2}));
  // Counts individuals and not samples: three samples of the table find their individual, two of
  // them the same m.
  EXPECT_EQ(p.h_count, 2);
  EXPECT_EQ(p.record_count, 2);
  EXPECT_EQ(p.haplotype_of(1), "H2");
  EXPECT_EQ(p.haplotype_of(2), "H1");
  // H2 comes first because k's row does, though the table starts with H1. The records' own X is
  // not entered at all.
  EXPECT_EQ(p.haplotype_strings, (std::vector<std::string>{"H2", "H1"}));
  EXPECT_EQ(r.said, "");
  std::string said;
  Diagnostics d{nullptr, &said};
  // Asked after the registration, since the IDs of the table must first have been looked up in the
  // pedigree.
  samples.report_unused(d, "haps.csv");
  EXPECT_EQ(said,
            "matriline: \"haps.csv\": 2 IDs name nobody in the pedigree, so their samples are "
            "not used: \"ghost\" (line 5), \"nobody\" (line 6)\n");
}

TEST(TextRegistration, RepeatedRowsAreOneIndividualWhoseSamplesAreReconciledInAnyRowOrder) {
  // The minimal study: A's blood and cheek samples disagree, in either order.
  const std::vector<Row> blood_first = {
      {"M", "0", "0", "H1"}, {"A", "0", "M", "H2"}, {"A", "0", "M", "H1"}, {"B", "0", "M", "H1"}};
  std::vector<Row> cheek_first = blood_first;
  std::swap(cheek_first[1], cheek_first[2]);
  const Registered one = enter_rows(blood_first);
  const Registered two = enter_rows(cheek_first);
  for (const Registered* r : {&one, &two}) {
    const Pedigree& p = r->pedigree;
    EXPECT_EQ(labels(p), (std::vector<std::string>{"M", "A", "B"}));
    // Four rows, but A's two count as one record.
    EXPECT_EQ(p.record_count, 3);
    EXPECT_EQ(h_list(p), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(p.haplotype_table[2], no_haplotype);
    ASSERT_EQ(r->set_aside.size(), 1u);
    EXPECT_EQ(r->set_aside[0].unit, 2);
    EXPECT_EQ(r->set_aside[0].before, 1);
  }
  EXPECT_EQ(one.said,
            "matriline: \"ped.csv\": individual A: its samples disagree: \"H2\" (line 3), \"H1\" "
            "(line 4); it is set aside from every pair and count\n"
            "matriline: 1 individual is set aside, as its own samples disagree: it stands in no "
            "pair and no count; --verdicts gives it the verdict \"samples disagree\"\n");
  EXPECT_EQ(two.said,
            "matriline: \"ped.csv\": individual A: its samples disagree: \"H1\" (line 3), \"H2\" "
            "(line 4); it is set aside from every pair and count\n"
            "matriline: 1 individual is set aside, as its own samples disagree: it stands in no "
            "pair and no count; --verdicts gives it the verdict \"samples disagree\"\n");
}

TEST(TextRegistration, WarningsAboutSetAsideIndividualsAreCappedLikeOtherRecordWarnings) {
  std::vector<Row> rows;
  for (int i = 0; i < 25; ++i) {
    rows.push_back({"x" + std::to_string(i), "0", "0", "H1"});
    rows.push_back({"x" + std::to_string(i), "0", "0", "H2"});
  }
  const Registered r = enter_rows(rows);
  std::string expected;
  for (int i = 0; i < 20; ++i)
    expected += "matriline: \"ped.csv\": individual x" + std::to_string(i) +
                ": its samples disagree: \"H1\" (line " + std::to_string(2 * i + 2) +
                "), \"H2\" (line " + std::to_string(2 * i + 3) +
                "); it is set aside from every pair and count\n";
  expected +=
      "matriline: ... and 5 more records like it\n"
      "matriline: 25 individuals are set aside, as their own samples disagree: they stand in no "
      "pair and no count; --verdicts gives them the verdict \"samples disagree\"\n";
  EXPECT_EQ(r.said, expected);
  // The cap holds for the messages alone; the list has the individuals whose warnings were not
  // printed as well.
  EXPECT_EQ(r.set_aside.size(), 25u);
  EXPECT_EQ(r.pedigree.record_count, 25);
}

// Settling depends on the compare model. H, H1, H1a and H1a3 nest, so the deepest wins. Among
// variant lists "73G 263G" wins with two samples against one; with one sample each, the longer
// list wins; at equal length "73G 263G" comes before "73G 263Y", as G sorts before Y.
TEST(TextRegistration, AgreeingSamplesBecomeTheMostResolvedValueWhateverTheirOrder) {
  ModelOptions haplogroup;
  haplogroup.model = CompareModel::haplogroup;
  ModelOptions variants;
  variants.model = CompareModel::variants;
  struct Case {
    std::string what;
    const ModelOptions* model;
    std::vector<std::string> samples;
    std::string settled;  // empty: set aside
  };
  const ModelOptions exact;
  const Case cases[] = {
      {"the same value", &exact, {"H1", "H1"}, "H1"},
      {"exact strings that differ", &exact, {"H1", "H1a"}, ""},
      {"the deepest label of a nesting", &haplogroup, {"H1", "H1a3", "H", "H1a"}, "H1a3"},
      {"labels that do not nest", &haplogroup, {"H1", "C1b4", "H"}, ""},
      {"one label at two depths", &haplogroup, {"C1b4", "C1b6"}, ""},
      {"the most positions at one depth", &haplogroup, {"H1a", "H1a*", "H1a+152"}, "H1a+152"},
      {"the most frequent list", &variants, {"73G 263G", "73G 263G 310C", "73G 263G"}, "73G 263G"},
      {"then the most positions", &variants, {"73G 263G", "73G 263G 310C"}, "73G 263G 310C"},
      {"then byte order", &variants, {"73G 263Y", "73G 263G"}, "73G 263G"},
      {"lists too far apart", &variants, {"73G", "263G 310C"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> order = c.samples;
    // next_permutation stops after the last order, so the samples must start sorted for the loop
    // to reach every distinct one. Four different labels give 24 orders, two equal ones a single
    // order.
    std::sort(order.begin(), order.end());
    do {
      std::vector<Row> rows;
      for (const std::string& h : order) rows.push_back({"x", "0", "0", h});
      const Registered r = enter_rows(rows, nullptr, {}, *c.model);
      if (c.settled.empty()) {
        EXPECT_EQ(r.set_aside.size(), 1u);
        // x is the only individual here, so setting it aside leaves no haplotype in the pedigree.
        EXPECT_EQ(r.pedigree.h_count, 0);
      } else {
        // An assertion, since haplotype_of(1) has a value to compare only if unit 1 is in the
        // list.
        ASSERT_EQ(h_list(r.pedigree), (std::vector<std::int32_t>{1}));
        EXPECT_EQ(r.pedigree.haplotype_of(1), c.settled);
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// The rows give units 1 and 2 to FAM1 and 3, 4 and 5 to FAM2. The mother "2" of FAM2/3 is
// therefore unit 4, not FAM1's unit 2.
TEST(TextRegistration, FamilySamplesNamedByFamilyAndIdOrByABareIdOfOneFamily) {
  // A .fam whose families both number their members 1 and 2.
  const std::vector<Row> rows = {{"1", "0", "2", "", false, "FAM1"},
                                 {"2", "0", "0", "", false, "FAM1"},
                                 {"1", "0", "2", "", false, "FAM2"},
                                 {"2", "0", "0", "", false, "FAM2"},
                                 {"3", "0", "2", "", false, "FAM2"}};
  SampleTable keyed;
  keyed.add({"FAM1", "1", "H1", 2});
  keyed.add({"FAM2", "1", "U5", 3});
  keyed.add({"FAM2", "2", "U5", 4});
  // No row has the family FAM3, so this sample is reported as unused, although "1" is an ID in
  // both other families.
  keyed.add({"FAM3", "1", "K", 5});
  const Registered by_family = enter_rows(rows, &keyed);
  EXPECT_EQ(labels(by_family.pedigree),
            (std::vector<std::string>{"FAM1/1", "FAM1/2", "FAM2/1", "FAM2/2", "FAM2/3"}));
  EXPECT_EQ(h_list(by_family.pedigree), (std::vector<std::int32_t>{1, 3, 4}));
  EXPECT_EQ(by_family.pedigree.haplotype_of(1), "H1");
  EXPECT_EQ(by_family.pedigree.haplotype_of(3), "U5");
  std::string said;
  Diagnostics d{nullptr, &said};
  keyed.report_unused(d, "haps.tsv");
  EXPECT_EQ(said,
            "matriline: \"haps.tsv\": 1 ID names nobody in the pedigree, so their samples are not "
            "used: \"FAM3/1\" (line 5)\n");

  // Without a family column: a bare ID of one family, an ID as the reports
  // print it, and bare IDs that stand in both families, which name nobody.
  SampleTable bare;
  bare.add({"", "3", "H1", 2});
  bare.add({"", "FAM2/1", "U5", 3});
  bare.add({"", "1", "K", 4});
  bare.add({"", "2", "K", 5});
  const Registered by_id = enter_rows(rows, &bare);
  // "3" stands in FAM2 alone and is unit 5; "FAM2/1" is unit 3. The list follows the units, not
  // the table, where "3" comes first.
  EXPECT_EQ(h_list(by_id.pedigree), (std::vector<std::int32_t>{3, 5}));
  EXPECT_EQ(by_id.pedigree.haplotype_of(3), "U5");
  EXPECT_EQ(by_id.pedigree.haplotype_of(5), "H1");
  // The diagnostics still write to this string, so the first report has to go before the second is
  // compared.
  said.clear();
  bare.report_unused(d, "haps.tsv");
  EXPECT_EQ(said,
            "matriline: \"haps.tsv\": 2 IDs name nobody in the pedigree, as each stands in "
            "several families and the table gives no family, so their samples are not used: "
            "\"1\" (line 4), \"2\" (line 5); give the table a family column (see "
            "--haplotype-columns)\n");
}

// As an ID "0" is a name like any other, unlike "NA", for which the record is skipped.
TEST(TextRegistration, AnIndividualCalledZeroIsReadAndZeroMeansNoneOnlyAsAParent) {
  const Registered r = enter_rows({{"0", "0", "0", "H1"}, {"5", "0", "0", "H1"}});
  EXPECT_EQ(labels(r.pedigree), (std::vector<std::string>{"0", "5"}));
  EXPECT_EQ(h_list(r.pedigree), (std::vector<std::int32_t>{1, 2}));
  // This 0 is unit 0, no mother. The individual called "0" is unit 1, so reading the parent field
  // as a name would have made it its own mother.
  EXPECT_EQ(r.pedigree.mother_table[1], 0);
  EXPECT_EQ(r.said, "");
}

}  // namespace
}  // namespace matriline
