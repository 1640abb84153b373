// Pairwise comparison: pair records, counters, marks, mother-link cycles, deep lines.
#include "analysis/pair_comparison.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/run.hpp"
#include "model/diagnostics.hpp"
#include "report/output_file.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::main_output_header;
using test_support::SteppedRun;

// IDs of the units with the informative mark, in unit index order.
std::vector<std::int32_t> informative(const Pedigree& pedigree, const Comparison& comparison) {
  std::vector<std::int32_t> ids;
  for (std::int32_t u = 0; u < pedigree.unit_count; ++u)
    if (comparison.informative_node[u] == 1) ids.push_back(pedigree.ID_table[u]);
  return ids;
}

// (ID, conflict_count) of every unit whose count is not 0, in unit index order.
std::vector<std::pair<std::int32_t, std::int32_t>> conflicts(const Pedigree& pedigree,
                                                             const Comparison& comparison) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (std::int32_t u = 0; u < pedigree.unit_count; ++u)
    if (comparison.conflict_count[u] != 0)
      out.emplace_back(pedigree.ID_table[u], comparison.conflict_count[u]);
  return out;
}

// The ERROR records among the lines of `records`, in order.
std::string error_lines(const std::string& records) {
  std::string out;
  std::size_t start = 0;
  while (start < records.size()) {
    std::size_t end = records.find("\r\n", start) + 2;
    std::string line = records.substr(start, end - start);
    if (line.find(",ERROR\r\n") != std::string::npos) out += line;
    start = end;
  }
  return out;
}

// error_count, common_ancestor_count and max_conflicts after the comparison.
struct Totals {
  std::int64_t errors, common, max_conflicts;
  bool operator==(const Totals&) const = default;
};

void PrintTo(const Totals& t, std::ostream* os) {
  *os << "errors " << t.errors << ", common " << t.common << ", max " << t.max_conflicts;
}

struct PairCase {
  const char* name;
  const char* pedigree;
  const char* records;  // "main_output.txt" after its header
  std::vector<std::int32_t> informative;
  std::vector<std::pair<std::int32_t, std::int32_t>> conflicts;
  std::vector<std::vector<std::int32_t>> partners;  // per h_list position
  Totals totals;
};

// Each case: the pedigree; the pair records; the informative IDs in unit index
// order; (ID, conflict_count) of the units in conflict; the conflict partners of
// each h_list position; the three totals.
const PairCase pair_cases[] = {
    {"Sisters",
     "Daughter,11,1,5,H1\r\nDaughter,12,1,5,H1\r\n",
     "11,12,1,5,2,H1,H1,1\r\n",
     {11, 12},
     {},
     {{}, {}},
     {0, 1, 0}},
    {"MotherBeforeDaughter",
     "Mother,5,0,0,H1\r\nDaughter,11,0,5,H1\r\n",
     "5,11,1,5,1,H1,H1,1\r\n",
     {11},
     {},
     {{}, {}},
     {0, 1, 0}},
    {"DaughterBeforeMother",
     "Daughter,11,0,5,H1\r\nMother,5,0,0,H1\r\n",
     "11,5,1,5,1,H1,H1,1\r\n",
     {11},
     {},
     {{}, {}},
     {0, 1, 0}},
    {"DaughterDiffersFromMother",
     "Daughter,11,0,5,H2\r\nMother,5,0,0,H1\r\n",
     "11,5,1,5,1,H2,H1,0,ERROR\r\n",
     {11},
     {{11, 1}, {5, 1}},
     {{1}, {0}},
     {1, 1, 1}},
    // The grandmother has a mother of her own: the first common ancestor is
    // the grandmother, not anyone above her.
    {"MaternalCousins",
     "Cousin,21,0,11,H1\r\nCousin,22,0,12,H1\r\nMother,11,0,1\r\nMother,12,0,1\r\n"
     "Grandmother,1,0,100\r\n",
     "21,22,1,1,4,H1,H1,1\r\n",
     {21, 11, 22, 12},
     {},
     {{}, {}},
     {0, 1, 0}},
    // 1 has no record: she is named only as a mother.
    {"AuntAndNieceThroughAncestorNamedOnlyAsMother",
     "Niece,21,0,11,H1\r\nAunt,12,0,1,H2\r\nMother,11,0,1\r\n",
     "21,12,1,1,3,H1,H2,0,ERROR\r\n",
     {21, 11, 12},
     {{21, 1}, {12, 1}},
     {{1}, {0}},
     {1, 1, 1}},
    {"ThreeGenerationsAllSequenced",
     "Grandmother,1,0,0,H1\r\nGranddaughter,3,0,2,H1\r\nMother,2,0,1,H1\r\n",
     "1,3,1,1,2,H1,H1,1\r\n1,2,1,1,1,H1,H1,1\r\n3,2,1,2,1,H1,H1,1\r\n",
     {3, 2},
     {},
     {{}, {}, {}},
     {0, 3, 0}},
    {"NoSharedLineEqualStrings",
     "A,1,0,3,H1\r\nB,2,0,4,H1\r\n",
     "1,2,0,N/A,N/A,H1,H1,1\r\n",
     {},
     {},
     {{}, {}},
     {0, 0, 0}},
    {"NoSharedLineDifferentStrings",
     "A,1,0,3,H1\r\nB,2,0,4,H2\r\n",
     "1,2,0,N/A,N/A,H1,H2,0\r\n",
     {},
     {},
     {{}, {}},
     {0, 0, 0}},
    {"StringsDifferingOnlyInCase",
     "Daughter,11,0,5,H1\r\nDaughter,12,0,5,h1\r\n",
     "11,12,1,5,2,H1,h1,0,ERROR\r\n",
     {11, 12},
     {{11, 1}, {12, 1}},
     {{1}, {0}},
     {1, 1, 1}},
    {"NegativeIds",
     "Daughter,-11,0,-5,H1\r\nDaughter,-12,0,-5,H2\r\n",
     "-11,-12,1,-5,2,H1,H2,0,ERROR\r\n",
     {-11, -12},
     {{-11, 1}, {-12, 1}},
     {{1}, {0}},
     {1, 1, 1}},
    // Two records with a haplotype for one ID: its own pair has weight 0 and
    // marks nothing.
    {"OneIdInTwoPositionsAlone",
     "Sample,11,0,5,H1\r\nSample,11,0,5,H1\r\n",
     "11,11,1,11,0,H1,H1,1\r\n",
     {},
     {},
     {{}, {}},
     {0, 1, 0}},
    // Its pairs with the other sister are written, and counted, twice.
    {"OneIdInTwoPositionsWithSister",
     "Sample,11,0,5,H1\r\nSister,12,0,5,H2\r\nSample,11,0,5,H1\r\n",
     "11,12,1,5,2,H1,H2,0,ERROR\r\n11,11,1,11,0,H1,H1,1\r\n12,11,1,5,2,H2,H1,0,ERROR\r\n",
     {11, 12},
     {{11, 2}, {12, 2}},
     {{1}, {0, 2}, {1}},
     {2, 3, 2}},
    {"NoSequencedRecord", "Mother,5,0,1\r\n", "", {}, {}, {}, {0, 0, 0}},
    {"OneSequencedRecord", "Daughter,11,0,5,H1\r\nMother,5,0,1\r\n", "", {}, {}, {{}}, {0, 0, 0}},
    {"EmptyInput", "", "", {}, {}, {}, {0, 0, 0}},
};

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << c.name;
}

class PairComparison : public testing::TestWithParam<PairCase> {};

TEST_P(PairComparison, RecordsCountersPartnersAndMarks) {
  const PairCase& c = GetParam();
  for (bool detail : {false, true}) {
    SCOPED_TRACE(detail ? "detail on" : "detail off");
    SteppedRun run(c.pedigree, detail);
    const Comparison& result = run.compare();
    EXPECT_EQ(run.file(main_output_name), main_output_header + c.records);
    EXPECT_EQ(run.file(error_records_name), detail ? error_lines(c.records) : "");
    EXPECT_EQ(informative(run.pedigree, result), c.informative);
    EXPECT_EQ(conflicts(run.pedigree, result), c.conflicts);
    PositionList<std::vector<std::int32_t>> partners(run.pedigree.h_list.size());
    for (std::size_t j = 0; j < partners.size(); ++j)
      run.counts().list_partners(static_cast<std::int64_t>(j), partners[j]);
    EXPECT_EQ(partners, c.partners);
    EXPECT_EQ((Totals{result.error_count, result.common_ancestor_count, result.max_conflicts}),
              c.totals);
    for (std::string_view other :
         {informative_list_name, conflicting_all_name, explicit_matrix_name,
          misplaced_branches_name, table1_name, table2_name})
      EXPECT_EQ(run.file(other), "") << other;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PairComparison, testing::ValuesIn(pair_cases),
                         [](const testing::TestParamInfo<PairCase>& info) {
                           return info.param.name;
                         });

// Mother links that loop back on a sequenced individual's maternal line end the
// run before any byte is written.
struct CycleCase {
  const char* name;
  std::string pedigree;
  std::string diagnostics;
};

std::vector<CycleCase> cycle_cases() {
  std::vector<CycleCase> cases = {
      // The reader says first that the record names 7 as its own parent.
      {"SelfMother", "Loop,7,0,7,H1\r\n",
       "matriline: record 1: \"7\" is recorded as its own parent\n"
       "matriline: mother links form a cycle: 7 -> 7; it is on the maternal line of sequenced "
       "individual 7, so no pair is compared and the run stops\n"},
      // The unrelated 3 comes first and is clean; the run stops all the same.
      {"TwoCycle", "Other,3,0,0,H1\r\nLoop,7,0,9,H1\r\nLoop,9,0,7\r\n",
       "matriline: mother links form a cycle: 7 -> 9 -> 7; it is on the maternal line of "
       "sequenced individual 7, so no pair is compared and the run stops\n"},
  };
  // Sequenced 5 hangs below a cycle of 1000: 1001 -> 1002 -> ... -> 2000 -> 1001.
  std::string pedigree = "Sample,5,0,1001,H1\r\n";
  for (int id = 1001; id <= 2000; ++id)
    pedigree +=
        "Loop," + std::to_string(id) + ",0," + std::to_string(id == 2000 ? 1001 : id + 1) + "\r\n";
  std::string shown;
  for (int id = 1001; id <= 1050; ++id) shown += std::to_string(id) + " -> ";
  cases.push_back({"LongCycle", pedigree,
                   "matriline: mother links form a cycle: " + shown +
                       "... -> 1001 (1000 individuals); it is on the maternal line of sequenced "
                       "individual 5, so no pair is compared and the run stops\n"});
  return cases;
}

void PrintTo(const CycleCase& c, std::ostream* os) {
  *os << c.name;
}

class CycleOnSequencedLine : public testing::TestWithParam<CycleCase> {};

TEST_P(CycleOnSequencedLine, RefusedWithMessageAndNoOutput) {
  const CycleCase& c = GetParam();
  // The forest step says why, then stops the run.
  SteppedRun steps(c.pedigree, true);
  EXPECT_THROW(steps.forest(), RunError);
  EXPECT_EQ(steps.diagnostics, c.diagnostics);
  for (const auto& [name, bytes] : steps.files()) EXPECT_EQ(bytes, "") << name;
  // A whole run leaves its eight files empty and fails.
  MemoryRun run = run_in_memory(c.pedigree, test_support::with_detail(true));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.diagnostics, c.diagnostics);
  ASSERT_EQ(run.files.size(), 8u);
  for (const auto& [name, bytes] : run.files) EXPECT_EQ(bytes, "") << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CycleOnSequencedLine, testing::ValuesIn(cycle_cases()),
                         [](const testing::TestParamInfo<CycleCase>& info) {
                           return info.param.name;
                         });

// A cycle that no sequenced line reaches is reported and changes nothing: the
// files equal those of the same pedigree with the cycle's records left blank
// (blank records still count as records).
TEST(CycleAwayFromSequencedLines, WarnsAndRunsNormally) {
  const std::string sisters = "Daughter,11,0,5,H1\r\nDaughter,12,0,5,H2\r\nMother,5,0,1\r\n";
  const std::string with_cycle = sisters + "Loop,8,0,9\r\nLoop,9,0,8\r\nBelow,20,0,8\r\n";
  const std::string blanked = sisters + "\r\n\r\n\r\n";
  MemoryRun run = run_in_memory(with_cycle, test_support::with_detail(true));
  MemoryRun reference = run_in_memory(blanked, test_support::with_detail(true));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.diagnostics,
            "matriline: mother links form a cycle: 8 -> 9 -> 8; no sequenced individual's maternal "
            "line reaches it, so it changes no result\n");
  EXPECT_EQ(reference.diagnostics, "");
  EXPECT_EQ(run.files, reference.files);
  // The reference itself holds the sisters' conflict.
  EXPECT_EQ(reference.files["main_output.txt"].rfind(
                main_output_header + "11,12,1,5,2,H1,H2,0,ERROR\r\n\r\n", 0),
            0u);
}

// A pedigree in shuffled record order whose mother links form cycles away
// from the sequenced lines, with lines of daughters hanging into them; the
// units reaching a cycle lie all over the unit tables.
std::string pedigree_with_cycles(std::uint32_t seed, int individuals) {
  std::mt19937 random(seed);
  auto draw = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  // Individual i's mother ranks lower (an earlier i), so these links form no
  // cycle; IDs are a shuffle, so ranks do not follow unit numbers.
  std::vector<int> id(static_cast<std::size_t>(individuals));
  for (int i = 0; i < individuals; ++i) id[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(id.begin(), id.end(), random);
  std::vector<int> mother(static_cast<std::size_t>(individuals), 0);
  for (int i = 1; i < individuals; ++i)
    if (draw(10) != 0) mother[static_cast<std::size_t>(i)] = id[static_cast<std::size_t>(draw(i))];
  // Cycles among the top ranks: whoever descends from those is cut off from
  // every line's end. Their lengths run from 1 (an own mother) up to 40.
  const int cycles = 1 + draw(6);
  int at = 0;
  for (int c = 0; c < cycles && at < individuals / 4; ++c) {
    const int length = c == 0 ? 1 : 1 + draw(40);
    for (int k = 0; k < length && at + k < individuals; ++k)
      mother[static_cast<std::size_t>(at + k)] =
          id[static_cast<std::size_t>(at + (k + 1) % length)];
    at += length;
  }
  std::vector<int> order(static_cast<std::size_t>(individuals));
  for (int i = 0; i < individuals; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), random);
  std::string text;
  for (int i : order) {
    text += "N," + std::to_string(id[static_cast<std::size_t>(i)]) + ",0," +
            std::to_string(mother[static_cast<std::size_t>(i)]);
    // About ten sequenced founders: their lines end at nobody at once.
    if (mother[static_cast<std::size_t>(i)] == 0 && draw(std::max(1, individuals / 100)) == 0)
      text += ",H" + std::to_string(draw(3));
    text += "\r\n";
  }
  return text;
}

// What a whole run with detail lists said and wrote, with the cycle check in
// `threads` shares, and whether a step stopped it.
struct CheckedRun {
  bool stopped = false;
  std::string diagnostics;
  std::map<std::string, std::string> files;
};

CheckedRun run_with_cycle_check(const std::string& pedigree, unsigned threads) {
  SteppedRun run(pedigree, true);
  run.forest_options.cycle_check_threads = threads;
  CheckedRun out;
  try {
    run.run_all();
  } catch (const RunError&) {
    out.stopped = true;
  }
  out.diagnostics = run.diagnostics;
  out.files = run.files();
  return out;
}

// The cycle check shares large tables out among threads, then walks what they
// leave. Messages, their order and every file must stay those of walks alone.
TEST(CycleCheckOnThreads, SameMessagesAndFilesAsOneThread) {
  struct Case {
    std::uint32_t seed;
    int individuals;
    unsigned threads;  // 0: as a large table picks them
  };
  std::vector<Case> cases;
  for (std::uint32_t seed = 1; seed <= 24; ++seed)
    cases.push_back({seed, 200 + static_cast<int>(seed) * 150, 2 + seed % 7});
  cases.push_back({99, 300000, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const std::string pedigree = pedigree_with_cycles(c.seed, c.individuals);
    const CheckedRun alone = run_with_cycle_check(pedigree, 1);
    const CheckedRun shared = run_with_cycle_check(pedigree, c.threads);
    EXPECT_NE(alone.diagnostics.find("no sequenced individual's maternal line reaches it"),
              std::string::npos);
    EXPECT_FALSE(alone.stopped);
    EXPECT_EQ(shared.stopped, alone.stopped);
    EXPECT_EQ(shared.diagnostics, alone.diagnostics);
    EXPECT_EQ(shared.files, alone.files);
  }
}

// When a sequenced individual's line runs into a cycle, the run stops with
// the same message, threads or not.
TEST(CycleCheckOnThreads, SequencedLineIntoACycle) {
  for (const unsigned threads : {0u, 3u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Pedigree IDs run from 1 up; the daughter gets a new one. The first
    // cycle is an individual who is her own mother: find her record.
    std::string pedigree = pedigree_with_cycles(5, 300000);
    std::string own_mother;
    for (std::size_t at = 0; at < pedigree.size();) {
      const std::size_t end = pedigree.find("\r\n", at);
      const std::string record = pedigree.substr(at, end - at);
      const std::size_t first = record.find(',');
      const std::size_t second = record.find(',', first + 1);
      const std::size_t third = record.find(',', second + 1);
      const std::string id = record.substr(first + 1, second - first - 1);
      const std::size_t stop = record.find(',', third + 1);
      if (record.substr(third + 1, stop == std::string::npos ? stop : stop - third - 1) == id) {
        own_mother = id;
        break;
      }
      at = end + 2;
    }
    ASSERT_FALSE(own_mother.empty());
    pedigree += "Daughter,900000,0," + own_mother + ",H1\r\n";
    const CheckedRun alone = run_with_cycle_check(pedigree, 1);
    const CheckedRun shared = run_with_cycle_check(pedigree, threads);
    EXPECT_NE(alone.diagnostics.find("it is on the maternal line of sequenced individual 900000"),
              std::string::npos);
    EXPECT_TRUE(alone.stopped);
    EXPECT_EQ(shared.stopped, alone.stopped);
    EXPECT_EQ(shared.diagnostics, alone.diagnostics);
    EXPECT_EQ(shared.files, alone.files);
  }
}

// One maternal line of 100 000 generations, ID i+1 the daughter of ID i, with
// three sequenced individuals on it and one on a side branch.
TEST(DeepMaternalLine, HundredThousandGenerations) {
  std::string pedigree =
      "Bottom,100000,0,99999,H1\r\nMiddle,50000,0,49999,H2\r\nRoot,1,0,0,H1\r\n"
      "Side,200000,0,99999,H2\r\n";
  for (int id = 2; id < 100000; ++id)
    if (id != 50000)
      pedigree += "Line," + std::to_string(id) + ",0," + std::to_string(id - 1) + "\r\n";
  MemoryRun run = run_in_memory(pedigree);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.diagnostics, "");
  EXPECT_EQ(run.files["main_output.txt"],
            main_output_header +
                "100000,50000,1,50000,50000,H1,H2,0,ERROR\r\n"
                "100000,1,1,1,99999,H1,H1,1\r\n"
                "100000,200000,1,99999,2,H1,H2,0,ERROR\r\n"
                "50000,1,1,1,49999,H2,H1,0,ERROR\r\n"
                "50000,200000,1,50000,50000,H2,H2,1\r\n"
                "1,200000,1,1,99999,H1,H2,0,ERROR\r\n"
                "\r\n"
                "4 errors in 6 common ancestors out of 4 x 4 total cases with haplotypes\r\n"
                "maximal_conflict_count=2  found for unit=100000  \r\n"
                "INFORMATIVE_UNITS_COUNT = 100000  total_conflict_units_count=4\r\n"
                "actual number of conflicting or misplaced units=2\r\n"
                "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
                "there are 2 misplaced units in 1 branches\r\n");
  EXPECT_EQ(run.files["Table1.txt"],
            "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n"
            "100000, H1  \t2\r\n"
            "1, H1  \t2\r\n");
  // The bottom individual's only equal ancestor is the root, 99 999 generations up.
  std::string branch =
      "ancestor with equal haplotype:  H1  H1   ID=100000  ancestor_ID=1  distance=99999\r\n";
  for (int id = 100000; id >= 2; --id) branch += std::to_string(id) + "\r\n";
  branch += "1\r\n\r\n";
  EXPECT_EQ(run.files["misplaced_branches.txt"], branch);
  EXPECT_EQ(run.files["Table2.txt"],
            "No. of individuals in pedigree\t\t\t\t100001\r\n"
            "No. of individuals with sequenced haplotype\t\t4\r\n"
            "No. of pairwise mismatches\t\t\t\t\t4\r\n"
            "Maximal no. of conflicts/individual\t\t\t\t2 / 100000\r\n"
            "No. of informative individuals\t\t\t\t100000\r\n"
            "No. of individuals participating in conflicts\t\t4\r\n"
            "No. of conflicting or misplaced individuals\t\t2\r\n"
            "Pruned no. of conflicting individuals\t\t\t1\r\n"
            "------------------------------------------------------------------\r\n"
            "HC index = 50.000000, IC index = 0.002000, MISPLACED index = 50.000000\r\n");
}

}  // namespace
}  // namespace matriline
