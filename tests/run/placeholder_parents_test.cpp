// Placeholder parents: --missing-parents in the native form (IDs) and in the
// text forms (values besides the usual ones), and the warning about an
// individual recorded as the mother of more individuals than any real
// mother has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.hpp"
#include "intake/registration.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {
namespace {

constexpr std::int64_t threshold = tuning::crowded_mother_children;

// A native pedigree: `children` sequenced daughters of `mother` (the ID as
// their mother fields give it), and the mother's own record with ID 9.
std::string daughters_of(const std::string& mother, std::int64_t children) {
  std::string out;
  for (std::int64_t i = 1; i <= children; ++i)
    out += "d," + std::to_string(100 + i) + ",0," + mother + ",H" + std::to_string(i % 3) + "\r\n";
  return out + "m,9,0,0,H1\r\n";
}

std::string crowded(const std::string& id, std::int64_t children) {
  return "matriline: \"" + id + "\" is the recorded mother of " + std::to_string(children) +
         " individuals; if it stands for an unknown mother, see --missing-parents\n";
}

RunOptions missing_parents(std::string list, InputForm form = InputForm::native) {
  RunOptions o;
  o.form.form = form;
  o.form.missing.more_parents = parse_missing_list(list);
  return o;
}

TEST(CrowdedMothers, AreNamedAboveTheThresholdWithTheirExactCount) {
  // At the threshold nothing is said; above it, and far above what a byte
  // counts, the count is exact.
  for (const std::int64_t children : {threshold, threshold + 1, std::int64_t{300}}) {
    SCOPED_TRACE(children);
    const MemoryRun r = run_in_memory(daughters_of("9", children));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.diagnostics, children > threshold ? crowded("9", children) : "");
  }
}

TEST(CrowdedMothers, AreCappedLikeRecordWarningsInUnitOrder) {
  std::string pedigree;
  const std::int64_t mothers = Diagnostics::record_warning_limit + 2;
  for (std::int64_t m = 0; m < mothers; ++m)
    for (std::int64_t i = 0; i <= threshold; ++i)
      pedigree +=
          "d," + std::to_string(100000 * (m + 1) + i) + ",0," + std::to_string(m + 1) + ",H1\r\n";
  const MemoryRun r = run_in_memory(pedigree);
  std::string expected;
  for (std::int64_t m = 0; m < Diagnostics::record_warning_limit; ++m)
    expected += crowded(std::to_string(m + 1), threshold + 1);
  expected += "matriline: ... and 2 more records like it\n";
  EXPECT_EQ(r.diagnostics, expected);
}

TEST(CrowdedMothers, AreCountedAlikeOnThePoolsThreads) {
  // Enough units for the shared count: one mother far past a byte's
  // range, one just above the threshold, one at it.
  Pedigree p;
  const std::int32_t units = 1 << 17;
  make_room_for_units(p, static_cast<std::size_t>(units));
  p.unit_count = units;
  // Even units: mother 1. Odd ones: the first threshold + 1 mother 2, the
  // next threshold up from 1001 mother 3, those from 2001 each the mother
  // of one, the rest none.
  for (std::int32_t u = 1; u < units; ++u) {
    p.ID_table[u] = u;
    if (u % 2 == 0)
      p.mother_table[u] = 1;
    else if (u < 2 * (threshold + 1))
      p.mother_table[u] = 2;
    else if (u >= 1001 && u < 1001 + 2 * threshold)
      p.mother_table[u] = 3;
    else if (u >= 2001)
      p.mother_table[u] = u - 1;
  }
  std::int64_t first = 0;
  for (std::int32_t u = 1; u < units; ++u) first += p.mother_table[u] == 1;
  WorkerPool pool;
  std::string alone;
  std::string shared;
  Diagnostics d_alone{nullptr, &alone};
  Diagnostics d_shared{nullptr, &shared};
  warn_crowded_mothers(p, d_alone);
  warn_crowded_mothers(p, d_shared, &pool);
  EXPECT_EQ(alone, crowded("1", first) + crowded("2", threshold + 1));
  EXPECT_EQ(shared, alone);
}

TEST(MissingParents, NativeIdsReadAsNoParentAndLeaveOtherReportsAlone) {
  // With the placeholder read as none, the reports are those of the same
  // records with 0 in its place, the placeholder's own record aside.
  const std::string placeholder = daughters_of("999999", threshold + 1);
  const MemoryRun plain = run_in_memory(placeholder);
  EXPECT_EQ(plain.diagnostics, crowded("999999", threshold + 1));
  const MemoryRun read = run_in_memory(placeholder, missing_parents("999999,5"));
  const MemoryRun zero = run_in_memory(daughters_of("0", threshold + 1));
  EXPECT_EQ(read.exit_status, 0);
  EXPECT_EQ(read.diagnostics, "");
  EXPECT_EQ(read.files.at("main_output.txt"), zero.files.at("main_output.txt"));
  EXPECT_EQ(read.files.at("Table1.txt"), zero.files.at("Table1.txt"));
  // A father or mother field alike; an ID field keeps its individual.
  const MemoryRun both =
      run_in_memory("a,1,7,7,H1\r\nb,2,7,7,H2\r\nc,7,0,0,H1\r\n", missing_parents("7"));
  const MemoryRun none = run_in_memory("a,1,0,0,H1\r\nb,2,0,0,H2\r\nc,7,0,0,H1\r\n");
  EXPECT_EQ(both.files, none.files);
}

TEST(MissingParents, TextFormsReadThemBesidesTheUsualValues) {
  std::string table = "id\tmother\thaplotype\n";
  std::string zeros = table;
  for (int i = 1; i <= threshold + 1; ++i) {
    table += "A" + std::to_string(i) + "\tDE0000000000\tH" + std::to_string(i % 3) + "\n";
    zeros += "A" + std::to_string(i) + "\t0\tH" + std::to_string(i % 3) + "\n";
  }
  table += "B\tNA\tH1\n";
  zeros += "B\tNA\tH1\n";
  const MemoryRun plain = run_in_memory(table, missing_parents("", InputForm::table));
  EXPECT_EQ(plain.diagnostics, crowded("DE0000000000", threshold + 1));
  const MemoryRun read = run_in_memory(table, missing_parents("DE0000000000", InputForm::table));
  const MemoryRun zero = run_in_memory(zeros, missing_parents("", InputForm::table));
  EXPECT_EQ(read.diagnostics, "");
  EXPECT_EQ(read.files, zero.files);
}

TEST(MissingParents, ANativeValueThatIsNoIdIsAUsageErrorBeforeAnyReport) {
  for (const std::string value : {"DE0000000000", "12x", " 12", "2147483648", "7,"}) {
    SCOPED_TRACE(value);
    const MemoryRun r = run_in_memory("a,1,0,0,H1\r\n", missing_parents(value));
    const std::string shown = value == "7," ? "" : value;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.diagnostics,
              "matriline: --missing-parents: \"" + shown +
                  "\" is no ID of the native form, whose IDs are integers in the signed 32-bit "
                  "range; no report was written\n");
    EXPECT_TRUE(r.files.empty());
  }
}

}  // namespace
}  // namespace matriline
