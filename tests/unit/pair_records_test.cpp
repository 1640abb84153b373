// The pair records of main_output.txt: every kind of record as it reads, and
// under --pairs conflicts exactly the ERROR records of the full listing,
// also with ancestors' IDs far longer than the sequenced individuals', long
// haplotypes and weights of several digits.
#include "report/pair_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/haplotype_models.hpp"
#include "analysis/haplotype_relation.hpp"
#include "analysis/unreadable_values.hpp"
#include "app/environment.hpp"
#include "app/run.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

// The pair records of a main_output.txt: the lines after the header and its
// empty line, up to the empty line before the closing lines.
std::string records_of(const std::string& main_output) {
  // The header line, its empty line and the records are told apart by CR LF CR LF alone. The
  // second search starts at from + 2, inside the first match, so a listing without records, where
  // one empty line follows another, is found at once and gives an empty string. The "(no records)"
  // text stands for a file where either mark is missing, so a comparison fails readably.
  const std::size_t from = main_output.find("\r\n\r\n");
  const std::size_t to = main_output.find("\r\n\r\n", from + 2);
  if (from == std::string::npos || to == std::string::npos) return "(no records)";
  // from + 4 steps over the first mark; to + 2 keeps the CR LF that ends the last record.
  return main_output.substr(from + 4, to + 2 - (from + 4));
}

// Picks the lines whose last field is ERROR, in their order and with their CR LF kept, so the
// result can be compared byte for byte with a conflicts listing. The comma in the suffix makes it
// match a whole field, which leaves UNRESOLVED records out. Text after the last line feed is
// dropped.
std::string error_records_of(const std::string& records) {
  std::string errors;
  std::size_t at = 0;
  for (std::size_t end; (end = records.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = records.substr(at, end + 1 - at);
    if (line.ends_with(",ERROR\r\n")) errors += line;
  }
  return errors;
}

// Reads `table` as a comma-separated table with a header row and runs it in memory; the tests here
// differ only in listing, detail and model.
MemoryRun run_table(const std::string& table, PairListing pairs, bool detail,
                    CompareModel model = CompareModel::exact) {
  RunOptions options;
  options.form.form = InputForm::table;
  options.pairs = pairs;
  options.model.model = model;
  options.detail = detail;
  return run_in_memory(table, options);
}

// Five of the six individuals are sequenced, which gives 10 pairs in table order. The weight
// counts mother links through the first common ancestor: D to S1 to the grandmother is two and S3
// to the grandmother is one, so D,S3 has weight 3. T shares no line with the others, so her pairs
// show N/A and differing strings there are no ERROR.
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
  // The same table under the haplogroup model: H1 against H1a on a shared line stays 0 but ends in
  // UNRESOLVED instead of ERROR. Both orders of the two labels are looked up.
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
  // The letter F counts towards the length, so `id_length` must be at least 1; 0 would wrap around
  // to a huge size.
  const std::string founder = "F" + std::string(id_length - 1, 'x');
  std::string t = "id,mother,haplotype\n" + founder + ",,\n";
  for (int i = 0; i < daughters; ++i)
    t += "d" + std::to_string(i) + "," + founder + "," + (i == 0 ? odd : usual) + "\n";
  // The line hangs from the last daughter, so `daughters` must be at least 1 for her to have a
  // record. With exactly one daughter she would also be the odd one.
  std::string mother = "d" + std::to_string(daughters - 1);
  for (int g = 0; g < generations; ++g) {
    const std::string child = "g" + std::to_string(g);
    // Only the last generation gets a haplotype; those between have an empty field and serve as
    // links alone. With 4 daughters and 120 generations, g119 (B) meets d3 (A) at weight 120, and
    // d1 and d2 at 121 + 1 = 122.
    t += child + "," + mother + "," + (g + 1 == generations ? odd : "") + "\n";
    mother = child;
  }
  return t;
}

class ConflictListing : public testing::TestWithParam<ListingCase> {};

// Runs each table twice and filters the full listing down to its ERROR lines, which makes the full
// listing the reference for the conflicts listing.
TEST_P(ConflictListing, ListsTheErrorRecordsOfTheFullListing) {
  for (const bool detail : {false, true}) {
    SCOPED_TRACE(detail ? "detail on" : "detail off");
    const MemoryRun all = run_table(GetParam().table, PairListing::all, detail);
    const MemoryRun conflicts = run_table(GetParam().table, PairListing::conflicts, detail);
    ASSERT_EQ(all.exit_status, 0) << all.diagnostics;
    ASSERT_EQ(conflicts.exit_status, 0) << conflicts.diagnostics;
    const std::string errors = error_records_of(records_of(all.files.at("main_output.txt")));
    // Without this, a table free of conflicts would pass by comparing two empty strings.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(records_of(conflicts.files.at("main_output.txt")), errors);
    if (detail) {
      // The detail list must not depend on which pairs main_output.txt shows.
      EXPECT_EQ(conflicts.files.at("error_records.txt"), all.files.at("error_records.txt"));
    }
  }
}

// One odd daughter conflicts with each usual one: 39 records naming a 400-byte ancestor in the
// first case, 11 with a 40-byte haplotype in the second. The third has 6, since both d0 and g119
// differ from the three usual daughters.
INSTANTIATE_TEST_SUITE_P(
    PairRecords, ConflictListing,
    testing::Values(ListingCase{"AncestorIdsLongerThanAnySequenced", clan(400, 40, "A", "B", 0)},
                    ListingCase{"LongHaplotypes", clan(30, 12, std::string(40, 'h'), "H2", 0)},
                    ListingCase{"WeightsOfSeveralDigits", clan(5, 4, "A", "B", 120)}),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// The estimate of the full listing against the files a run writes: never
// less, never twice as much, for main_output.txt and error_records.txt
// each, under every model, on random pedigrees, dense clans and deep lines.
TEST(ListingEstimate, BoundsTheFullListingWithinAFactorOfTwo) {
  struct Shape {
    fixtures::PedigreeShape shape;
    std::uint32_t first_seed;
    int seeds;
  };
  // Separate seed ranges for the three shapes: 1 to 60, 5001 to 5020 and 9001 to 9004, each seed
  // tried under three models.
  std::vector<Shape> shapes(3);
  shapes[0] = {{}, 1, 60};
  shapes[1].shape.dense_conflicts = true;
  shapes[1].first_seed = 5001;
  shapes[1].seeds = 20;
  shapes[2].shape.deep_line = 1500;
  shapes[2].shape.min_records = 20;
  shapes[2].first_seed = 9001;
  shapes[2].seeds = 4;
  // Both ends are inclusive, and an empty file allows no estimate but 0.
  const auto within = [](std::uint64_t estimate, std::size_t actual) {
    return estimate >= actual && estimate <= 2 * actual;
  };
  for (const Shape& s : shapes)
    for (int n = 0; n < s.seeds; ++n) {
      const std::uint32_t seed = s.first_seed + static_cast<std::uint32_t>(n);
      const std::string bytes = fixtures::random_pedigree(seed, s.shape);
      for (const CompareModel model :
           {CompareModel::exact, CompareModel::haplogroup, CompareModel::variants}) {
        RunOptions options;
        options.model.model = model;
        options.detail = true;
        const MemoryRun run = run_in_memory(bytes, options);
        // A run that fails has no finished listing to measure, so its seed is passed over for this
        // model.
        if (run.exit_status != 0) continue;
        test_support::SteppedRun stepped(bytes, true);
        const HaplotypeModel haplotypes(options.model);
        // The run sets aside the haplotypes that the model cannot read.
        stepped.pedigree = without_haplotypes(std::move(stepped.pedigree),
                                              unreadable_units(stepped.pedigree, haplotypes));
        // Rebuilt from the reduced pedigree and put in place before the forest and the counts are
        // asked for, so the estimate rests on the same haplotypes and model as the run above.
        stepped.relation = HaplotypeRelation(stepped.pedigree, haplotypes);
        const ListingSize size =
            estimate_listing(stepped.pedigree, stepped.forest(), stepped.counts(), true);
        EXPECT_TRUE(within(size.main_output, run.files.at("main_output.txt").size()))
            << "seed " << seed << " model " << static_cast<int>(model) << ": " << size.main_output
            << " for " << run.files.at("main_output.txt").size();
        EXPECT_TRUE(within(size.error_records, run.files.at("error_records.txt").size()))
            << "seed " << seed << " model " << static_cast<int>(model) << ": " << size.error_records
            << " for " << run.files.at("error_records.txt").size();
        // Without detail lists no error records are to be written, so their share must be exactly
        // 0.
        EXPECT_EQ(estimate_listing(stepped.pedigree, stepped.forest(), stepped.counts(), false)
                      .error_records,
                  0u);
        // The last argument asks for a quicker estimate. It is held only to be no lower than the
        // closer one; the factor of two is not required of it.
        const ListingSize quick =
            estimate_listing(stepped.pedigree, stepped.forest(), stepped.counts(), true, true);
        EXPECT_GE(quick.main_output, size.main_output) << "seed " << seed;
        EXPECT_GE(quick.error_records, size.error_records) << "seed " << seed;
      }
    }
}

// Units step by 1000, with one decimal from kB up. 999'960'000 bytes would round to 1000.0 MB, so
// it must move on to 1.0 GB.
TEST(ListingEstimate, SizesAsDiagnosticsShowThem) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1.0 kB"},
      {67'049'000'000, "67.0 GB"},
      {999'960'000, "1.0 GB"},
      {1'234'567'890'123, "1.2 TB"},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(shown_bytes(bytes), shown) << bytes;
}

// The refusal, the warning and silence, each message whole.
TEST(ListingEstimate, RefusesWhatDoesNotFitAndWarnsOfWhatIsLarge) {
  // The message gives the sum, 12.3 + 0.7 = 13.0 GB, and names error_records.txt only when its
  // size is not 0.
  const ListingSize both{12'300'000'000, 700'000'000};
  const ListingSize main_only{12'300'000'000, 0};
  const std::uint64_t large = 10'000'000'000;
  struct Case {
    ListingSize size;
    std::optional<std::uint64_t> free;
    bool refused;
    std::string message;
  };
  // Refusal depends on free space alone: 900 bytes against 899 is refused though far below
  // `large`, while 900 against 900 fits. Unknown free space never refuses here and still lets the
  // warning through. The warning starts above `large`, so a listing of exactly that size is
  // silent.
  const Case cases[] = {
      {both, 67'000'000'000, false,
       "the full pair listing (main_output.txt and error_records.txt) will take about 13.0 GB; "
       "--pairs none or --pairs conflicts gives the same verdicts without listing every pair"},
      {main_only, std::nullopt, false,
       "the full pair listing (main_output.txt) will take about 12.3 GB; --pairs none or "
       "--pairs conflicts gives the same verdicts without listing every pair"},
      {main_only, 5'000'000'000, true,
       "the full pair listing (main_output.txt) would take about 12.3 GB, more than the 5.0 GB "
       "free in \"out\"; --pairs none or --pairs conflicts gives the same verdicts without "
       "listing every pair; no report was written"},
      {ListingSize{900, 0}, 899, true,
       "the full pair listing (main_output.txt) would take about 900 bytes, more than the 899 "
       "bytes free in \"out\"; --pairs none or --pairs conflicts gives the same verdicts "
       "without listing every pair; no report was written"},
      {ListingSize{900, 0}, 900, false, ""},
      {ListingSize{large, 0}, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    const ListingRoom room = judge_listing_room(c.size, c.free, large, "\"out\"");
    EXPECT_EQ(room.refused, c.refused) << c.message;
    EXPECT_EQ(room.message, c.message);
  }
}

// A run whose listing does not fit in the free space of the directory of
// the reports: refused before the listing, every earlier file untouched and
// no temporary file left; --pairs conflicts and none are not refused.
TEST(ListingEstimate, ARunRefusedForWantOfSpaceTouchesNoReport) {
  // Three of the five individuals are sequenced. 11 and 13 meet at 1, as do 12 and 13, with
  // different haplotypes, so the conflicts listing has records to write as well.
  const std::string pedigree = "a,11,0,5,H1\rb,12,0,5,H1\rc,13,0,6,H2\rd,5,0,1\re,6,0,1\r";
  const std::map<std::string, std::string> earlier = {{"Table1.txt", "earlier\r\n"},
                                                      {"main_output.txt", "earlier\r\n"}};
  for (const PairListing pairs : {PairListing::all, PairListing::conflicts, PairListing::none}) {
    MemoryFiles files(earlier);
    files.put("in.txt", pedigree);
    // The same 100 bytes apply to all three listings, yet only the full one is measured against
    // them.
    files.set_free_space(100);
    RunOptions options;
    options.has_path = true;
    options.path = "in.txt";
    options.pairs = pairs;
    std::string out, err;
    Console console{nullptr, &out};
    Diagnostics diagnostics{nullptr, &err};
    // Called directly instead of through run_in_memory, so that the file store can hold earlier
    // reports and a set amount of free space.
    const int status = run(options, files, console, diagnostics);
    if (pairs != PairListing::all) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "matriline: the full pair listing (main_output.txt) would take about 900 bytes, "
              "more than the 100 bytes free in the current directory; --pairs none or --pairs "
              "conflicts gives the same verdicts without listing every pair; no report was "
              "written\n");
    // The whole list of paths is compared, so a temporary file left behind would show up as an
    // extra entry.
    EXPECT_EQ(files.paths(), (std::vector<std::string>{"Table1.txt", "in.txt", "main_output.txt"}));
    EXPECT_EQ(files.read_file("Table1.txt"), "earlier\r\n");
    EXPECT_EQ(files.read_file("main_output.txt"), "earlier\r\n");
  }
}

}  // namespace
}  // namespace matriline
