// The per-unit facts of the text forms: the last record with a fact wins,
// a herd value that means none is none, units without a record have none,
// and families are numbered from the registrar's keys.
#include "intake/recorded_facts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace matriline {
namespace {

TextRecord record(char sex, std::int32_t born, std::string_view herd) {
  TextRecord r;
  r.sex = sex;
  r.birth_year = born;
  r.herd = herd;
  return r;
}

TEST(RecordedFacts, TheLastRecordWithAFactWins) {
  FactNotes notes;
  notes.note(1, record('F', 1990, "H1"));
  notes.note(2, record('M', 0, "0"));
  notes.note(1, record(0, 1991, ""));   // keeps F and H1
  notes.note(1, record('M', 0, "NA"));  // keeps 1991 and H1
  notes.note(3, record(0, 0, "n/a"));
  notes.note(4, record(0, 0, "--"));
  notes.note(5, record(0, 0, "H1"));
  Pedigree p;
  p.unit_count = 7;  // unit 6 has no record
  notes.settle(p, nullptr);
  EXPECT_EQ(p.facts.sex, (std::vector<char>{0, 'M', 'M', 0, 0, 0, 0}));
  EXPECT_EQ(p.facts.birth_year,
            (std::vector<std::int32_t>{no_birth_year, 1991, no_birth_year, no_birth_year,
                                       no_birth_year, no_birth_year, no_birth_year}));
  EXPECT_EQ(p.facts.herd, (std::vector<std::int32_t>{-1, 0, 1, -1, -1, 0, -1}));
  EXPECT_TRUE(p.facts.family.empty());
}

TEST(RecordedFacts, NoneGivenLeavesTheListsEmpty) {
  FactNotes notes;
  notes.note(1, record(0, 0, ""));
  Pedigree p;
  p.unit_count = 2;
  notes.settle(p, nullptr);
  EXPECT_TRUE(p.facts.sex.empty());
  EXPECT_TRUE(p.facts.birth_year.empty());
  EXPECT_TRUE(p.facts.herd.empty());
  EXPECT_TRUE(p.facts.family.empty());
}

TEST(RecordedFacts, FamiliesFromTheKeys) {
  TextList keys;
  for (std::string_view key : {"", "f1\ta", "f1\tb", "f2\ta", "c", "f1\td"}) keys.push_back(key);
  FactNotes notes;
  Pedigree p;
  p.unit_count = 6;
  notes.settle(p, &keys);
  EXPECT_EQ(p.facts.family, (std::vector<std::int32_t>{-1, 0, 0, 1, -1, 0}));
}

}  // namespace
}  // namespace matriline
