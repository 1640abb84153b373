// The pair records of main_output.txt: every kind of record as it reads, and
// under --pairs conflicts exactly the ERROR records of the full listing,
// also with ancestors' IDs far longer than the sequenced individuals', long
// haplotypes and weights of several digits.
#include <gtest/gtest.h>

#include <string>

#include "app/run.hpp"

namespace matriline {
namespace {

// The pair records of a main_output.txt: the lines after the header and its
// empty line, up to the empty line before the closing lines.
std::string records_of(const std::string& main_output) {
  const std::size_t from = main_output.find("\r\n\r\n");
  const std::size_t to = main_output.find("\r\n\r\n", from + 2);
  if (from == std::string::npos || to == std::string::npos) return "(no records)";
  return main_output.substr(from + 4, to + 2 - (from + 4));
}

std::string error_records_of(const std::string& records) {
  std::string errors;
  std::size_t at = 0;
  for (std::size_t end; (end = records.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = records.substr(at, end + 1 - at);
    if (line.ends_with(",ERROR\r\n")) errors += line;
  }
  return errors;
}

MemoryRun run_table(const std::string& table, PairListing pairs, bool detail,
                    CompareModel model = CompareModel::exact) {
  RunOptions options;
  options.form.form = InputForm::table;
  options.pairs = pairs;
  options.model.model = model;
  options.detail = detail;
  return run_in_memory(table, options);
}

TEST(PairRecords, EveryKindOfRecord) {
  const std::string table =
      "id,mother,haplotype\nGrandmother_with_a_long_id,,\nS1,Grandmother_with_a_long_id,H1\n"
      "S2,Grandmother_with_a_long_id,H2\nT,,H1a\nD,S1,H1a\nS3,Grandmother_with_a_long_id,H1\n";
  const MemoryRun exact = run_table(table, PairListing::all, false);
  ASSERT_EQ(exact.exit_status, 0) << exact.diagnostics;
  EXPECT_EQ(records_of(exact.files.at("main_output.txt")),
            "S1,S2,1,Grandmother_with_a_long_id,2,H1,H2,0,ERROR\r\n"
            "S1,T,0,N/A,N/A,H1,H1a,0\r\n"
            "S1,D,1,S1,1,H1,H1a,0,ERROR\r\n"
            "S1,S3,1,Grandmother_with_a_long_id,2,H1,H1,1\r\n"
            "S2,T,0,N/A,N/A,H2,H1a,0\r\n"
            "S2,D,1,Grandmother_with_a_long_id,3,H2,H1a,0,ERROR\r\n"
            "S2,S3,1,Grandmother_with_a_long_id,2,H2,H1,0,ERROR\r\n"
            "T,D,0,N/A,N/A,H1a,H1a,1\r\n"
            "T,S3,0,N/A,N/A,H1a,H1,0\r\n"
            "D,S3,1,Grandmother_with_a_long_id,3,H1a,H1,0,ERROR\r\n");
  const MemoryRun labels = run_table(table, PairListing::all, false, CompareModel::haplogroup);
  ASSERT_EQ(labels.exit_status, 0) << labels.diagnostics;
  const std::string records = records_of(labels.files.at("main_output.txt"));
  EXPECT_NE(records.find("S1,D,1,S1,1,H1,H1a,0,UNRESOLVED\r\n"), std::string::npos) << records;
  EXPECT_NE(records.find("D,S3,1,Grandmother_with_a_long_id,3,H1a,H1,0,UNRESOLVED\r\n"),
            std::string::npos)
      << records;
}

struct ListingCase {
  const char* name;
  std::string table;
};

// A founder with an ID of `id_length` bytes and `daughters` daughters, the
// first of haplotype `odd`, the others of `usual`; and under the last
// daughter a line of `generations` more, sequenced at its end.
std::string clan(std::size_t id_length, int daughters, const std::string& usual,
                 const std::string& odd, int generations) {
  const std::string founder = "F" + std::string(id_length - 1, 'x');
  std::string t = "id,mother,haplotype\n" + founder + ",,\n";
  for (int i = 0; i < daughters; ++i)
    t += "d" + std::to_string(i) + "," + founder + "," + (i == 0 ? odd : usual) + "\n";
  std::string mother = "d" + std::to_string(daughters - 1);
  for (int g = 0; g < generations; ++g) {
    const std::string child = "g" + std::to_string(g);
    t += child + "," + mother + "," + (g + 1 == generations ? odd : "") + "\n";
    mother = child;
  }
  return t;
}

class ConflictListing : public testing::TestWithParam<ListingCase> {};

TEST_P(ConflictListing, ListsTheErrorRecordsOfTheFullListing) {
  for (const bool detail : {false, true}) {
    SCOPED_TRACE(detail ? "detail on" : "detail off");
    const MemoryRun all = run_table(GetParam().table, PairListing::all, detail);
    const MemoryRun conflicts = run_table(GetParam().table, PairListing::conflicts, detail);
    ASSERT_EQ(all.exit_status, 0) << all.diagnostics;
    ASSERT_EQ(conflicts.exit_status, 0) << conflicts.diagnostics;
    const std::string errors = error_records_of(records_of(all.files.at("main_output.txt")));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(records_of(conflicts.files.at("main_output.txt")), errors);
    if (detail) {
      EXPECT_EQ(conflicts.files.at("error_records.txt"), all.files.at("error_records.txt"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PairRecords, ConflictListing,
    testing::Values(ListingCase{"AncestorIdsLongerThanAnySequenced", clan(400, 40, "A", "B", 0)},
                    ListingCase{"LongHaplotypes", clan(30, 12, std::string(40, 'h'), "H2", 0)},
                    ListingCase{"WeightsOfSeveralDigits", clan(5, 4, "A", "B", 120)}),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace matriline
