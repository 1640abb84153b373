// The detail lists and the unit tallies, as the comparison leaves them.
#include "report/detail_lists.hpp"

#include <gtest/gtest.h>

#include <string>

#include "analysis/unit_tallies.hpp"
#include "app/run.hpp"
#include "report/output_file.hpp"
#include "support/memory_run.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

const std::string conflicting_header = "ID;   number of conflicts\r\n\r\n";

struct TallyCase {
  const char* name;
  const char* pedigree;
  const char* informative_list;
  const char* conflicting_all;  // after its header
  const char* explicit_matrix;
  std::int64_t informative;
  std::int64_t participating;
};

const TallyCase tally_cases[] = {
    // Position 0 (11) conflicts with positions 1 (12) and 2 (13), which agree.
    {"FirstPositionWithTwoPartners",
     "Daughter,11,0,5,H1\r\nDaughter,12,0,5,H2\r\nDaughter,13,0,5,H2\r\n", "11\r\n12\r\n13\r\n",
     "11;  2\r\n12;  1\r\n13;  1\r\n", "11:12,13,\r\n12:11,\r\n13:11,\r\n", 3, 3},
    // Units by first appearance: 50, 3 (as a mother), 40. h_list: 50, 40, 3.
    // The lists by unit follow 50, 3, 40; the matrix follows h_list.
    {"RegistrationOrderNotIdOrder", "A,50,0,3,H1\r\nB,40,0,50,H2\r\nC,3,0,0,H2\r\n", "50\r\n40\r\n",
     "50;  2\r\n3;  1\r\n40;  1\r\n", "50:40,3,\r\n40:50,\r\n3:50,\r\n", 2, 3},
    {"NoConflict", "Daughter,11,0,5,H1\r\nDaughter,12,0,5,H1\r\nOther,14,0,0,H2\r\n",
     "11\r\n12\r\n", "", "", 2, 0},
    // The cousins' mothers carry no haplotype and are listed all the same.
    {"IntermediateMothersWithoutHaplotype",
     "Cousin,21,0,11,H1\r\nCousin,22,0,12,H2\r\nMother,11,0,1\r\nMother,12,0,1\r\n",
     "21\r\n11\r\n22\r\n12\r\n", "21;  1\r\n22;  1\r\n", "21:22,\r\n22:21,\r\n", 4, 2},
    // 11 holds positions 0 and 2: a line per position, twice in 12's line,
    // one line in conflicting_all with the conflicts of both positions.
    {"OneIdInTwoPositions", "Sample,11,0,5,H1\r\nSister,12,0,5,H2\r\nSample,11,0,5,H1\r\n",
     "11\r\n12\r\n", "11;  2\r\n12;  2\r\n", "11:12,\r\n12:11,11,\r\n11:12,\r\n", 2, 2},
    {"EmptyInput", "", "", "", "", 0, 0},
};

void PrintTo(const TallyCase& c, std::ostream* os) {
  *os << c.name;
}

class DetailLists : public testing::TestWithParam<TallyCase> {};

TEST_P(DetailLists, CountsAndDetailLists) {
  const TallyCase& c = GetParam();
  for (bool detail : {false, true}) {
    SCOPED_TRACE(detail ? "detail on" : "detail off");
    SteppedRun run(c.pedigree, detail);
    const UnitTallies& tallies = run.tally();
    EXPECT_EQ(tallies.informative_count, c.informative);
    EXPECT_EQ(tallies.participating_count, c.participating);
    EXPECT_EQ(run.file(informative_list_name), detail ? c.informative_list : "");
    EXPECT_EQ(run.file(conflicting_all_name), detail ? conflicting_header + c.conflicting_all : "");
    EXPECT_EQ(run.file(explicit_matrix_name), detail ? c.explicit_matrix : "");
  }
}

// In a whole run the lists are written before pruning lowers the counts.
TEST_P(DetailLists, WholeRunListsTheComparisonsCounts) {
  const TallyCase& c = GetParam();
  MemoryRun run = run_in_memory(c.pedigree, test_support::with_detail(true));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.files["informative_list.txt"], c.informative_list);
  EXPECT_EQ(run.files["conflicting_all.txt"], conflicting_header + c.conflicting_all);
  EXPECT_EQ(run.files["explicit_matrix_of_conflicts.txt"], c.explicit_matrix);
}

INSTANTIATE_TEST_SUITE_P(Cases, DetailLists, testing::ValuesIn(tally_cases),
                         [](const testing::TestParamInfo<TallyCase>& info) {
                           return info.param.name;
                         });

// A table large enough to be tallied on several threads in ranges: the lists
// keep unit order across the ranges' ends. Triples of sisters, two agreeing
// and one not, stand at the start, the end and in between of 300000 units.
TEST(DetailListsOfALargeTable, KeepUnitOrderAcrossRanges) {
  std::string pedigree;
  std::string informative, conflicting;
  constexpr int units = 300000;
  int next_id = 1;
  for (int i = 0; i < units; ++i) {
    if (i % 59999 == 0 || i == units - 1) {
      const int mother = 1000000 + i;
      for (int k = 0; k < 3; ++k) {
        const int id = next_id++;
        pedigree += "Sister," + std::to_string(id) + ",0," + std::to_string(mother) +
                    (k == 0 ? ",H1\r\n" : ",H2\r\n");
        informative += std::to_string(id) + "\r\n";
        conflicting += std::to_string(id) + (k == 0 ? ";  2\r\n" : ";  1\r\n");
      }
      continue;
    }
    pedigree += "Filler," + std::to_string(next_id++) + ",0,0\r\n";
  }
  for (bool detail : {false, true}) {
    SCOPED_TRACE(detail ? "detail on" : "detail off");
    SteppedRun run(pedigree, detail);
    const UnitTallies& tallies = run.tally();
    EXPECT_EQ(tallies.informative_count, 21);
    EXPECT_EQ(tallies.participating_count, 21);
    EXPECT_EQ(run.file(informative_list_name), detail ? informative : "");
    EXPECT_EQ(run.file(conflicting_all_name), detail ? conflicting_header + conflicting : "");
  }
}

}  // namespace
}  // namespace matriline
