// Registration of records whose IDs are text: unit order, ID texts, missing
// values, IDs that would break the reports' lines, .fam families and the
// samples of a haplotype table.
#include "intake/text_registration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace matriline {
namespace {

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
  bool has_haplotype;
  std::string family;
  bool unreadable;
};

struct Registered {
  Pedigree pedigree;
  std::string said;
};

Registered enter_rows(const std::vector<Row>& rows, SampleTable* samples = nullptr,
                      const MissingValues& missing = {}) {
  Registered out;
  Diagnostics d{nullptr, &out.said};
  TextRegistrar registrar(out.pedigree, d, missing, samples);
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
  registrar.finish();
  d.close_record_warnings();
  return out;
}

std::vector<std::string> labels(const Pedigree& p) {
  std::vector<std::string> out;
  for (std::int32_t u = 1; u < p.unit_count; ++u) out.push_back(p.id_text(u));
  return out;
}

std::vector<std::int32_t> h_list(const Pedigree& p) {
  return {p.h_list.begin(), p.h_list.end()};
}

TEST(TextRegistration, UnitsInTheOrderOfNativeRegistration) {
  // The three records of the native registration example, with text IDs.
  const Registered r = enter_rows(
      {{"a10", "b20", "c30", "H1"}, {"c30", "0", "0", "H1"}, {"d40", "b20", "e50", "", false}});
  const Pedigree& p = r.pedigree;
  EXPECT_EQ(labels(p), (std::vector<std::string>{"a10", "b20", "c30", "d40", "e50"}));
  EXPECT_EQ(p.unit_count, 6);
  EXPECT_EQ(p.father_table[1], 2);
  EXPECT_EQ(p.mother_table[1], 3);
  EXPECT_EQ(p.mother_table[3], 0);
  EXPECT_EQ(p.father_table[4], 2);
  EXPECT_EQ(p.mother_table[4], 5);
  EXPECT_EQ(h_list(p), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(p.haplotype_count, 1);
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
  const Case cases[] = {{"", true, true},     {"0", true, false},   {"NA", true, true},
                        {"N/A", true, true},  {".", true, true},    {"-", true, true},
                        {"?", true, true},    {"na", false, false}, {"0x", false, false},
                        {"H 1", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("field \"" + c.field + "\"");
    const Registered r = enter_rows({{"x", c.field, c.field, c.field}});
    const Pedigree& p = r.pedigree;
    EXPECT_EQ(p.unit_count, c.parent_none ? 2 : 3);
    EXPECT_EQ(p.mother_table[1], c.parent_none ? 0 : 2);
    EXPECT_EQ(p.father_table[1], c.parent_none ? 0 : 2);
    EXPECT_EQ(p.h_count, c.haplotype_none ? 0 : 1);
    if (!c.haplotype_none) {
      EXPECT_EQ(p.haplotype_of(1), c.field);
    }
  }
  // --missing replaces the haplotype list, not the parents'.
  MissingValues missing;
  missing.haplotype = parse_missing_list("unknown,");
  const Registered r = enter_rows(
      {{"x", "NA", "NA", "unknown"}, {"y", "NA", "NA", "NA"}, {"z", "", "", ""}}, nullptr, missing);
  EXPECT_EQ(r.pedigree.unit_count, 4);
  EXPECT_EQ(h_list(r.pedigree), (std::vector<std::int32_t>{2}));
}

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
  EXPECT_EQ(p.record_count, 8);
  // Only c (without its father) and e (not sequenced) are registered.
  EXPECT_EQ(labels(p), (std::vector<std::string>{"c", "m", "e"}));
  EXPECT_EQ(p.father_table[1], 0);
  EXPECT_EQ(p.mother_table[1], 2);
  EXPECT_EQ(h_list(p), (std::vector<std::int32_t>{1}));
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
  EXPECT_EQ(shared.pedigree.mother_table[3], 4);

  const Registered two =
      enter_rows({{"i1", "0", "0", "H1", true, "F1"}, {"i1", "0", "0", "H2", true, "F2"}});
  EXPECT_EQ(labels(two.pedigree), (std::vector<std::string>{"F1/i1", "F2/i1"}));
}

TEST(TextRegistration, SamplesArePlacedAtEachIdsFirstRecordInRowOrder) {
  SampleTable samples;
  samples.name = "haps.csv";
  samples.add({"m", "H1", 2});
  samples.add({"k", "H2", 3});
  samples.add({"m", "H3", 4});
  samples.add({"ghost", "H1", 5});
  samples.add({"nobody", "H1", 6});
  // The records' own haplotypes give way to the table's.
  const Registered r =
      enter_rows({{"k", "0", "m", "X"}, {"m", "0", "0", "X"}, {"k", "0", "m", "X"}}, &samples);
  const Pedigree& p = r.pedigree;
  // k's record comes first, then m's two samples at m's record; the second
  // record of k adds nothing.
  EXPECT_EQ(h_list(p), (std::vector<std::int32_t>{1, 2, 2}));
  EXPECT_EQ(p.haplotype_of(1), "H2");
  EXPECT_EQ(p.haplotype_of(2), "H3");
  EXPECT_EQ(r.said,
            "matriline: record 2: individual m has 2 samples in \"haps.csv\" (lines 2, 4); its "
            "pairs are counted once per sample\n"
            "matriline: record 2: individual m: haplotype \"H3\" (line 4) differs from \"H1\" "
            "(line 2)\n");
  std::string said;
  Diagnostics d{nullptr, &said};
  samples.report_unused(d, "haps.csv");
  EXPECT_EQ(said,
            "matriline: \"haps.csv\": 2 IDs name nobody in the pedigree, so their samples are "
            "not used: \"ghost\" (line 5), \"nobody\" (line 6)\n");
}

TEST(TextRegistration, FamilySamplesNamedByIidOrByFidIid) {
  SampleTable samples;
  samples.add({"F2/i1", "H2", 2});
  samples.add({"i1", "H1", 3});
  const Registered r =
      enter_rows({{"i1", "0", "0", "", false, "F1"}, {"i1", "0", "0", "", false, "F2"}}, &samples);
  EXPECT_EQ(h_list(r.pedigree), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(r.pedigree.haplotype_of(1), "H1");
  EXPECT_EQ(r.pedigree.haplotype_of(2), "H2");
}

}  // namespace
}  // namespace matriline
