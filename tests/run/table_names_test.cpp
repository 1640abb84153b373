// The names and rows of the TSV tables as the tables take them: each name
// viewed where the input keeps it, a name to recode copied and recoded once
// for every table of the run, and the verdict rows of a table large enough
// to be made on the pool's threads in the order of the individuals' first
// rows.
#include "report/table_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {
namespace {

// The rows of a TSV table after its header, each split into its fields.
std::vector<std::vector<std::string>> rows_of(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<std::string> fields(1);
    for (const char c : line) {
      if (c == '\t')
        fields.emplace_back();
      else
        fields.back() += c;
    }
    rows.push_back(fields);
  }
  return rows;
}

TEST(TableNames, ACopyStandsInsteadOfTheNameInPlace) {
  const std::vector<std::string_view> in_place = {"", "Ann", "", "Cat"};
  TableNames names(in_place);
  names.add_copies({{3, "Kat"}});
  names.add_copies({{2, "Bea"}, {3, "Cath"}});
  struct Case {
    std::int32_t unit;
    std::string_view name;
  };
  for (const Case& c : {Case{1, "Ann"}, Case{2, "Bea"}, Case{3, "Cath"}, Case{4, ""}}) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(names(c.unit), c.name);
  }
  // Names read again replace every name in place.
  names.set_copies({{2, "Dot"}});
  EXPECT_EQ(names(1), "");
  EXPECT_EQ(names(2), "Dot");
  EXPECT_EQ(TableNames()(1), "");
}

TEST(TableNames, UnitsAreFoundInUnitOrderOnEveryShare) {
  WorkerPool pool(3);
  for (const std::size_t units :
       {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{100003}}) {
    SCOPED_TRACE(units);
    std::vector<std::int32_t> expected;
    for (std::size_t u = 1; u < units; ++u)
      if (u % 7 == 3) expected.push_back(static_cast<std::int32_t>(u));
    EXPECT_EQ(units_where(
                  units, [](std::int32_t u) { return u % 7 == 3; }, pool),
              expected);
  }
}

// Latin-1 names (E9 is an e with an acute accent); "Renee Marie Louise" is
// too long to stand in its unit's entry.
const std::string latin1_pedigree =
    "Gr\xe9"
    "goire,1,0,0\r\nRen\xe9"
    "e,2,0,1,A\r\nRen\xe9"
    "e Marie Louise,3,0,1,A\r\nBob,4,0,1,B\r\nZo\xe9,5,0,4\r\n";
const std::map<std::string, std::string> names_in_utf8 = {{"1", "Gr\xc3\xa9goire"},
                                                          {"2",
                                                           "Ren\xc3\xa9"
                                                           "e"},
                                                          {"3",
                                                           "Ren\xc3\xa9"
                                                           "e Marie Louise"},
                                                          {"4", "Bob"},
                                                          {"5", "Zo\xc3\xa9"}};

// Each table names its individuals in UTF-8, whichever tables come before
// it: a name recoded for one table is not recoded again for the next.
TEST(TableNamesRun, NamesAreRecodedOnceForEveryTable) {
  struct Case {
    const char* name;
    TextEncoding encoding;
    bool verdicts, lineages, plan;
  };
  const Case cases[] = {
      {"AllThreeLatin1", TextEncoding::latin1, true, true, true},
      {"AllThreeAuto", TextEncoding::automatic, true, true, true},
      {"VerdictsThenPlan", TextEncoding::latin1, true, false, true},
      {"LineagesAlone", TextEncoding::cp1252, false, true, false},
      {"PlanAlone", TextEncoding::automatic, false, false, true},
  };
  const std::string warning =
      "matriline: \"pedigree\": names that are not valid UTF-8 are read as Windows-1252 in the "
      "TSV tables and the drawing (--encoding sets another)\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.form.encoding = c.encoding;
    if (c.verdicts) options.verdicts = "verdicts.tsv";
    if (c.lineages) options.lineages = "lineages.tsv";
    if (c.plan) options.plan = "plan.tsv";
    const MemoryRun run = run_in_memory(latin1_pedigree, options);
    ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
    EXPECT_EQ(run.diagnostics, c.encoding == TextEncoding::automatic ? warning : "");
    std::size_t named = 0;
    for (const auto& [file, id_column] : {std::pair<std::string, std::size_t>{"verdicts.tsv", 0},
                                          {"lineages.tsv", 0},
                                          {"plan.tsv", 1}}) {
      if (!run.files.contains(file)) continue;
      for (const std::vector<std::string>& row : rows_of(run.files.at(file))) {
        ASSERT_GT(row.size(), id_column + 1) << file;
        EXPECT_EQ(row[id_column + 1], names_in_utf8.at(row[id_column])) << file;
        ++named;
      }
    }
    EXPECT_GT(named, 0u);
  }
}

// A pedigree of `people` individuals, ID 10 + k for person k, whose units
// are given out in another order than their records: person k of the first
// half names as her mother person k + people / 2, whose record comes later.
// Some names are too long to stand in their unit's entry.
std::string name_of(int k) {
  return (k % 3 == 0 ? "A name longer than fifteen bytes " : "P") + std::to_string(k);
}
int mother_of(int k, int people) {
  return k < people / 2 ? 10 + k + people / 2 : 1;
}
std::string crossed_pedigree(int people, bool haplotypes) {
  std::string pedigree = "Founder,1,0,0\r\n";
  for (int k = 0; k < people; ++k)
    pedigree += name_of(k) + "," + std::to_string(10 + k) + ",0," +
                std::to_string(mother_of(k, people)) + (haplotypes ? ",H1\r\n" : "\r\n");
  return pedigree;
}

// Verdict tables of more rows than one thread makes: each row stands where
// the individual's first record or sample put it, with its name, its
// mother and its count of records.
TEST(TableNamesRun, ALargeVerdictTableFollowsTheFirstRows) {
  constexpr int people = 30000;
  RunOptions options;
  options.verdicts = "verdicts.tsv";
  options.pairs = PairListing::none;
  // Every 97th person is recorded again further on.
  std::string pedigree = crossed_pedigree(people, true);
  for (int k = 0; k < people; k += 97)
    pedigree += name_of(k) + "," + std::to_string(10 + k) + ",0," +
                std::to_string(mother_of(k, people)) + ",H1\r\n";
  MemoryRun run = run_in_memory(pedigree, options);
  ASSERT_EQ(run.exit_status, 0);
  std::vector<std::vector<std::string>> rows = rows_of(run.files.at("verdicts.tsv"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(people));
  for (int k = 0; k < people; ++k) {
    SCOPED_TRACE(k);
    const std::vector<std::string>& row = rows[static_cast<std::size_t>(k)];
    ASSERT_EQ(row.size(), 14u);
    EXPECT_EQ(row[0], std::to_string(10 + k));
    EXPECT_EQ(row[1], name_of(k));
    EXPECT_EQ(row[2], std::to_string(mother_of(k, people)));
    EXPECT_EQ(row[4], k % 97 == 0 ? "2" : "1");
    EXPECT_EQ(row[12], "consistent");
  }
  // The samples from a table: every 97th person has a second sample
  // further on, of another haplotype for every 5th of them, who is set
  // aside.
  std::string samples = "id,haplotype\n";
  for (int k = 0; k < people; ++k) {
    samples += std::to_string(10 + k) + ",H1\n";
    if (k % 97 == 0 && k >= 97)
      samples += std::to_string(10 + k - 97) + ((k - 97) % 5 == 0 ? ",H2\n" : ",H1\n");
  }
  options.haplotypes = "samples.csv";
  run = run_in_memory(crossed_pedigree(people, false), options, {{"samples.csv", samples}});
  ASSERT_EQ(run.exit_status, 0);
  rows = rows_of(run.files.at("verdicts.tsv"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(people));
  std::size_t aside = 0;
  for (int k = 0; k < people; ++k) {
    SCOPED_TRACE(k);
    const std::vector<std::string>& row = rows[static_cast<std::size_t>(k)];
    ASSERT_EQ(row.size(), 14u);
    EXPECT_EQ(row[0], std::to_string(10 + k));
    EXPECT_EQ(row[1], name_of(k));
    EXPECT_EQ(row[2], std::to_string(mother_of(k, people)));
    const bool disagree = k % 97 == 0 && k + 97 < people && k % 5 == 0;
    aside += disagree ? 1 : 0;
    EXPECT_EQ(row[4], disagree ? "0" : "1");
    EXPECT_EQ(row[12], disagree ? "samples disagree" : "consistent");
  }
  EXPECT_GT(aside, 0u);
}

}  // namespace
}  // namespace matriline
