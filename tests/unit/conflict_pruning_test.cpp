// Conflict pruning: which units are removed, in which order, with which counts.
#include "analysis/conflict_pruning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "intake/pedigree_reader.hpp"
#include "intake/run_driver.hpp"

namespace matriline {
namespace {

const std::string table1_header = "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n";

struct Sample {
  std::int32_t id;
  const char* haplotype;
};

struct PruneCase {
  const char* name;
  std::vector<Sample> positions;               // h_list, in order; an ID may repeat
  std::vector<std::pair<int, int>> conflicts;  // conflicting pairs of positions
  const char* table1;                          // after its header
  std::vector<std::int32_t> removed;           // IDs in removal order
  std::vector<std::pair<std::int32_t, std::int32_t>> final_counts;  // (ID, conflict_count)
};

// Tables as the comparison would leave them for the given conflicts, with
// "Table1.txt" attached to a string.
struct Filled {
  std::unique_ptr<RunState> state = std::make_unique<RunState>();
  std::string table1;
  std::string diagnostics;

  explicit Filled(const PruneCase& c) {
    RunState& s = *state;
    s.diagnostics = Diagnostics{nullptr, &diagnostics};
    s.files.table1.attach(&table1, std::string(table1_name));
    std::string console_text;
    Console console{nullptr, &console_text};
    EXPECT_TRUE(reserve_tables(s, Capacities{}, console));
    std::string pedigree;
    for (const Sample& p : c.positions)
      pedigree += "Sample," + std::to_string(p.id) + ",0,0," + p.haplotype + "\r\n";
    read_pedigree_bytes(s, pedigree, "pedigree");
    EXPECT_EQ(s.h_list.size(), c.positions.size());
    s.conflict_partners.assign(s.h_list.size(), {});
    for (auto [j, k] : c.conflicts) {
      ++s.conflict_count[static_cast<std::size_t>(s.h_list[static_cast<std::size_t>(j)])];
      ++s.conflict_count[static_cast<std::size_t>(s.h_list[static_cast<std::size_t>(k)])];
      s.conflict_partners[static_cast<std::size_t>(j)].push_back(k);
      s.conflict_partners[static_cast<std::size_t>(k)].push_back(j);
    }
    for (auto& partners : s.conflict_partners) std::sort(partners.begin(), partners.end());
  }

  std::int32_t count_of(std::int32_t id) const {
    return state->conflict_count[static_cast<std::size_t>(state->id_index.find(id))];
  }
};

const PruneCase prune_cases[] = {
    {"NoSequencedUnit", {}, {}, "", {}, {}},
    {"NoConflictingPair", {{10, "Ha"}, {20, "Hb"}}, {}, "", {}, {{10, 0}, {20, 0}}},
    {"OneConflictingPair",
     {{10, "Ha"}, {20, "Hb"}},
     {{0, 1}},
     "10, Ha  \t1\r\n",
     {10},
     {{10, 0}, {20, 0}}},
    // Equal counts: the earliest position wins.
    {"AllThreeConflicting",
     {{10, "Ha"}, {20, "Hb"}, {30, "Hc"}},
     {{0, 1}, {0, 2}, {1, 2}},
     "10, Ha  \t2\r\n20, Hb  \t1\r\n",
     {10, 20},
     {{10, -1}, {20, 0}, {30, 0}}},
    {"ChainMiddleAlone",
     {{10, "Ha"}, {20, "Hb"}, {30, "Ha"}},
     {{0, 1}, {1, 2}},
     "20, Hb  \t2\r\n",
     {20},
     {{10, 0}, {20, 0}, {30, 0}}},
    {"UnitWithThreePartners",
     {{10, "Ha"}, {20, "Ha"}, {40, "Hb"}, {30, "Ha"}},
     {{0, 2}, {1, 2}, {2, 3}},
     "40, Hb  \t3\r\n",
     {40},
     {{10, 0}, {20, 0}, {40, 0}, {30, 0}}},
    // Every pair of four conflicts: the removed units keep dropping below 0 as
    // later partners go, and are never chosen again.
    {"RemovedEntriesFallBelowZero",
     {{10, "Ha"}, {20, "Hb"}, {30, "Hc"}, {40, "Hd"}},
     {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}},
     "10, Ha  \t3\r\n20, Hb  \t2\r\n30, Hc  \t1\r\n",
     {10, 20, 30},
     {{10, -2}, {20, -1}, {30, 0}, {40, 0}}},
    // 10 holds positions 0 and 3 and conflicts with 20 and 30 at both. It is
    // chosen first, and both of its positions close their conflicts.
    {"TwoPositionsChosenFirst",
     {{10, "Ha"}, {20, "Hb"}, {30, "Hb"}, {10, "Ha"}},
     {{0, 1}, {0, 2}, {1, 3}, {2, 3}},
     "10, Ha  \t4\r\n",
     {10},
     {{10, 0}, {20, 0}, {30, 0}}},
    // 10 holds positions 0 and 2; its partner 20 has more conflicts and goes
    // first, taking 10 down by 2.
    {"TwoPositionsPartnerChosenFirst",
     {{10, "Ha"}, {20, "Hb"}, {10, "Ha"}, {30, "Ha"}},
     {{0, 1}, {1, 2}, {1, 3}},
     "20, Hb  \t3\r\n",
     {20},
     {{10, 0}, {20, 0}, {30, 0}}},
};

void PrintTo(const PruneCase& c, std::ostream* os) {
  *os << c.name;
}

class ConflictPruning : public testing::TestWithParam<PruneCase> {};

TEST_P(ConflictPruning, RemovesTheMostConflictingUntilNoneIsOpen) {
  const PruneCase& c = GetParam();
  Filled run(c);
  prune_conflicts(*run.state);
  const RunState& s = *run.state;
  run.state->files.table1.flush();
  EXPECT_EQ(run.table1, table1_header + c.table1);
  std::vector<std::int32_t> removed;
  for (std::int32_t unit : s.misplaced)
    removed.push_back(s.ID_table[static_cast<std::size_t>(unit)]);
  EXPECT_EQ(removed, c.removed);
  EXPECT_EQ(s.removed_count, static_cast<std::int64_t>(c.removed.size()));
  EXPECT_EQ(s.first_removed_set, !c.removed.empty());
  if (!c.removed.empty()) {
    EXPECT_EQ(s.first_removed_id, c.removed.front());
  }
  for (auto [id, count] : c.final_counts) EXPECT_EQ(run.count_of(id), count) << "ID " << id;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConflictPruning, testing::ValuesIn(prune_cases),
                         [](const testing::TestParamInfo<PruneCase>& info) {
                           return info.param.name;
                         });

const std::string main_header =
    "ID1,ID2,common ancestor exists (0/1),common ancestor ID,weight (path length),haplotype of "
    "ID1,haplotype of ID2, haplotype match (0/1),conflict in pedigree (ERROR/empty field)\r\n"
    "\r\n";

// The same two duplicate-record cases from pedigrees, through a whole run: three
// sisters, one of them sampled in two records.
TEST(DuplicateRecordPruning, WholeRunBothOrders) {
  const struct {
    const char* name;
    const char* pedigree;
    const char* table1;
    const char* main_output;  // after its header
  } cases[] = {
      {"chosen first",
       "Sample,10,0,1,H1\r\nSister,20,0,1,H2\r\nSister,30,0,1,H2\r\nSample,10,0,1,H1\r\n",
       "10, H1  \t4\r\n",
       "10,20,1,1,2,H1,H2,0,ERROR\r\n"
       "10,30,1,1,2,H1,H2,0,ERROR\r\n"
       "10,10,1,10,0,H1,H1,1\r\n"
       "20,30,1,1,2,H2,H2,1\r\n"
       "20,10,1,1,2,H2,H1,0,ERROR\r\n"
       "30,10,1,1,2,H2,H1,0,ERROR\r\n"
       "\r\n"
       "4 errors in 6 common ancestors out of 4 x 4 total cases with haplotypes\r\n"
       "maximal_conflict_count=4  found for unit=10  \r\n"
       "INFORMATIVE_UNITS_COUNT = 3  total_conflict_units_count=3\r\n"
       "actual number of conflicting or misplaced units=1\r\n"
       "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
       "there are 0 misplaced units in 0 branches\r\n"},
      {"partner chosen first",
       "Sample,10,0,1,H1\r\nSister,20,0,1,H2\r\nSample,10,0,1,H1\r\nSister,30,0,1,H1\r\n",
       "20, H2  \t3\r\n",
       "10,20,1,1,2,H1,H2,0,ERROR\r\n"
       "10,10,1,10,0,H1,H1,1\r\n"
       "10,30,1,1,2,H1,H1,1\r\n"
       "20,10,1,1,2,H2,H1,0,ERROR\r\n"
       "20,30,1,1,2,H2,H1,0,ERROR\r\n"
       "10,30,1,1,2,H1,H1,1\r\n"
       "\r\n"
       "3 errors in 6 common ancestors out of 4 x 4 total cases with haplotypes\r\n"
       "maximal_conflict_count=3  found for unit=20  \r\n"
       "INFORMATIVE_UNITS_COUNT = 3  total_conflict_units_count=3\r\n"
       "actual number of conflicting or misplaced units=1\r\n"
       "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
       "there are 0 misplaced units in 0 branches\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRun run = run_in_memory(c.pedigree, false);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.files["Table1.txt"], table1_header + c.table1);
    EXPECT_EQ(run.files["main_output.txt"], main_header + c.main_output);
  }
}

}  // namespace
}  // namespace matriline
