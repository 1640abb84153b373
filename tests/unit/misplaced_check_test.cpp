// The misplaced-unit check: equal-haplotype ancestors of removed units and their branches.
#include "analysis/misplaced_check.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "intake/pedigree_reader.hpp"
#include "intake/run_driver.hpp"

namespace matriline {
namespace {

struct MisplacedCase {
  const char* name;
  const char* pedigree;
  std::vector<std::int32_t> removed;  // IDs, in removal order
  const char* branches;               // "misplaced_branches.txt"
  std::int64_t pruned;
  std::int64_t branch;
};

const MisplacedCase misplaced_cases[] = {
    {"NothingRemoved", "Unit,10,0,20,H1\r\nMother,20,0,0,H1\r\n", {}, "", 0, 0},
    {"NoMother", "Unit,10,0,0,H1\r\n", {10}, "", 1, 0},
    {"OnlyTheMotherIsEqual",
     "Unit,10,0,20,H1\r\nMother,20,0,0,H1\r\n",
     {10},
     "ancestor with equal haplotype:  H1  H1   ID=10  ancestor_ID=20  distance=1\r\n"
     "10\r\n20\r\n\r\n",
     0,
     1},
    // 30 has a different haplotype: it counts in the distance and stands in
    // the branch, without an ancestor line.
    {"TwoEqualAncestors",
     "Unit,10,0,20,H1\r\nMother,20,0,30,H1\r\nGrandmother,30,0,40,H2\r\nGreatGrandmother,40,0,0,"
     "H1\r\n",
     {10},
     "ancestor with equal haplotype:  H1  H1   ID=10  ancestor_ID=20  distance=1\r\n"
     "ancestor with equal haplotype:  H1  H1   ID=10  ancestor_ID=40  distance=3\r\n"
     "10\r\n20\r\n30\r\n40\r\n\r\n",
     0,
     0},
    {"AncestorWithoutHaplotypeBetween",
     "Unit,10,0,20,H1\r\nMother,20,0,30\r\nGrandmother,30,0,0,H1\r\n",
     {10},
     "ancestor with equal haplotype:  H1  H1   ID=10  ancestor_ID=30  distance=2\r\n"
     "10\r\n20\r\n30\r\n\r\n",
     0,
     1},
    // 40 and 50 (named only as a mother) lie above the furthest equal ancestor.
    {"AncestorsAboveTheFurthestNotWritten",
     "Unit,10,0,20,H1\r\nMother,20,0,30,H2\r\nGrandmother,30,0,40,H1\r\nAbove,40,0,50,H2\r\n",
     {10},
     "ancestor with equal haplotype:  H1  H1   ID=10  ancestor_ID=30  distance=2\r\n"
     "10\r\n20\r\n30\r\n\r\n",
     0,
     1},
    {"NoEqualAncestor",
     "Unit,10,0,20,H1\r\nMother,20,0,30,H2\r\nGrandmother,30,0,0\r\n",
     {10},
     "",
     1,
     0},
    {"CaseCounts", "Unit,10,0,20,h1\r\nMother,20,0,0,H1\r\n", {10}, "", 1, 0},
    // Blocks in removal order: 30 (two equal ancestors), 60 (none), 10 (one).
    {"SeveralInRemovalOrder",
     "Unit,10,0,20,H1\r\nMother,20,0,0,H1\r\nUnit,30,0,40,H2\r\nMother,40,0,50,H2\r\n"
     "Grandmother,50,0,0,H2\r\nLone,60,0,0,H3\r\n",
     {30, 60, 10},
     "ancestor with equal haplotype:  H2  H2   ID=30  ancestor_ID=40  distance=1\r\n"
     "ancestor with equal haplotype:  H2  H2   ID=30  ancestor_ID=50  distance=2\r\n"
     "30\r\n40\r\n50\r\n\r\n"
     "ancestor with equal haplotype:  H1  H1   ID=10  ancestor_ID=20  distance=1\r\n"
     "10\r\n20\r\n\r\n",
     1,
     1},
};

void PrintTo(const MisplacedCase& c, std::ostream* os) {
  *os << c.name;
}

class MisplacedCheck : public testing::TestWithParam<MisplacedCase> {};

TEST_P(MisplacedCheck, BranchesAndCounts) {
  const MisplacedCase& c = GetParam();
  auto state = std::make_unique<RunState>();
  RunState& s = *state;
  std::string branches, diagnostics, console_text;
  s.diagnostics = Diagnostics{nullptr, &diagnostics};
  s.files.misplaced_branches.attach(&branches, std::string(misplaced_branches_name));
  Console console{nullptr, &console_text};
  ASSERT_TRUE(reserve_tables(s, Capacities{}, console));
  read_pedigree_bytes(s, c.pedigree, "pedigree");
  for (std::int32_t id : c.removed) {
    ASSERT_NE(s.id_index.find(id), 0) << id;
    s.misplaced.push_back(s.id_index.find(id));
  }
  s.removed_count = static_cast<std::int64_t>(c.removed.size());

  check_removed_units(s);
  s.files.misplaced_branches.flush();
  EXPECT_EQ(branches, c.branches);
  EXPECT_EQ(s.pruned_count, c.pruned);
  EXPECT_EQ(s.branch_count, c.branch);
}

INSTANTIATE_TEST_SUITE_P(Cases, MisplacedCheck, testing::ValuesIn(misplaced_cases),
                         [](const testing::TestParamInfo<MisplacedCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace matriline
