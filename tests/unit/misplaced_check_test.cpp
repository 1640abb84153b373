// The misplaced-unit check: equal-haplotype ancestors of removed units and their branches.
#include "analysis/misplaced_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "intake/pedigree_reader.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"
#include "report/pruning_reports.hpp"

namespace matriline {
namespace {

// Runs the misplaced-unit check on small pedigrees written as CSV text and compares its report and
// counts with expected values. The table-driven test parses a case, turns the removed IDs into
// unit indexes, hands them to the check in a Pruning built by hand, and renders the result into a
// string. A separate test calls the ancestor search directly, with no Pruning or report in
// between. Both go through the same parsing helper, which also fails the test if the reader
// reports something.
Pedigree read(std::string_view text) {
  WorkerPool pool(0);
  std::string said;
  Diagnostics diagnostics{nullptr, &said};
  Pedigree pedigree = read_pedigree_bytes(text, {}, ReadOptions{}, diagnostics, pool);
  // A non-fatal check: a message from the reader marks the test as failed, but the pedigree is
  // still returned and the caller goes on.
  EXPECT_EQ(said, "");
  return pedigree;
}

// Gets the report text without touching the disk: the output file is attached to a string, and the
// CRLF line ends match those in the expected texts.
std::string branches_of(const Pedigree& pedigree, const MisplacedCheck& check) {
  std::string bytes;
  OutputFile out;
  out.attach(&bytes, quoted(misplaced_branches_name), LineEnd::crlf);
  write_misplaced_branches(pedigree, check, out);
  // Must come before bytes is read, since output may still be held in the writer.
  out.flush();
  return bytes;
}

struct MisplacedCase {
  const char* name;
  const char* pedigree;
  std::vector<std::int32_t> removed;  // IDs, in removal order
  const char* branches;               // "misplaced_branches.txt"
  // Removed units with no equal-haplotype ancestor at all, such as 60 in SeveralInRemovalOrder.
  std::int64_t pruned;
  // Removed units with exactly one such ancestor. A unit with two or more, like 10 in
  // TwoEqualAncestors, enters neither count, so the two need not add up to the number removed.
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

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const MisplacedCase& c, std::ostream* os) {
  *os << c.name;
}

class MisplacedUnits : public testing::TestWithParam<MisplacedCase> {};

TEST_P(MisplacedUnits, BranchesAndCounts) {
  const MisplacedCase& c = GetParam();
  const Pedigree pedigree = read(c.pedigree);
  Pruning pruning;
  for (std::int32_t id : c.removed) {
    // Index 0 means the ID was not found, so a mistyped ID in a case stops the test here rather
    // than passing a wrong unit to the check.
    ASSERT_NE(pedigree.id_index.find(id), 0) << id;
    pruning.misplaced.push_back(pedigree.id_index.find(id));
  }
  // Kept equal to the length of the misplaced list, as the Pruning is filled by hand here.
  pruning.removed_count = static_cast<std::int64_t>(c.removed.size());

  const MisplacedCheck check = check_removed_units(pedigree, pruning);
  EXPECT_EQ(branches_of(pedigree, check), c.branches);
  EXPECT_EQ(check.pruned_count, c.pruned);
  EXPECT_EQ(check.branch_count, c.branch);
}

INSTANTIATE_TEST_SUITE_P(Cases, MisplacedUnits, testing::ValuesIn(misplaced_cases),
                         [](const testing::TestParamInfo<MisplacedCase>& info) {
                           // Becomes part of the test name, so each case needs a unique name of
                           // letters and digits.
                           return info.param.name;
                         });

// A unit without a haplotype has no equal-haplotype ancestor, not even one
// that lacks a haplotype too; a sequenced unit's come nearest first.
TEST(EqualAncestors, NearestFirstAndNoneWithoutHaplotype) {
  const Pedigree pedigree = read(
      "Unit,10,0,20\r\nMother,20,0,30\r\nGrandmother,30,0,40,H1\r\nAbove,40,0,0,H1\r\n"
      "Below,5,0,10,H1\r\n");
  auto found = [&](std::int32_t id) {
    std::vector<std::pair<std::int32_t, std::int64_t>> out;
    // The search works on unit indexes; they are turned back into IDs so that expectations can be
    // read against the pedigree text.
    for (const EqualAncestor& a : equal_ancestors(pedigree, pedigree.id_index.find(id)))
      out.emplace_back(pedigree.ID_table[a.unit], a.distance);
    return out;
  };
  using Found = std::vector<std::pair<std::int32_t, std::int64_t>>;
  EXPECT_EQ(found(10), Found{});
  EXPECT_EQ(found(20), Found{});
  // The path is 5, 10, 20, 30, 40: the two units without a haplotype are passed over as matches
  // but still count as steps, so 30 is at distance 3.
  EXPECT_EQ(found(5), (Found{{30, 3}, {40, 4}}));
  EXPECT_EQ(found(40), Found{});
}

}  // namespace
}  // namespace matriline
