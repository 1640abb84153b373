// The pedigree reader: CR-ended records, dropped LFs, fields, record counts and warnings.
#include "intake/pedigree_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intake/record_format.hpp"
#include "platform/worker_pool.hpp"
#include "support/process.hpp"
#include "support/random_pedigree.hpp"
#include "support/serial_registration.hpp"

namespace matriline {
namespace {

using Ints = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;

// A pedigree read into empty tables, and what the reader said meanwhile.
struct Read {
  WorkerPool pool;
  std::string diagnostics;
  Diagnostics says{nullptr, &diagnostics};
  Pedigree pedigree;

  Read() = default;
  explicit Read(std::string_view bytes, const ReadOptions& options = {})
      : pedigree(read_pedigree_bytes(bytes, Pedigree{}, options, says, pool)) {}

  // The ID of a unit's father or mother; 0 when none is recorded.
  std::int32_t father_id(std::int32_t unit) const {
    return pedigree.ID_table[pedigree.father_table[unit]];
  }
  std::int32_t mother_id(std::int32_t unit) const {
    return pedigree.ID_table[pedigree.mother_table[unit]];
  }
};

// The warning about an LF inside record `record`.
std::string lf_inside_warning(std::int64_t record) {
  return "matriline: record " + std::to_string(record) +
         ": holds a line end (LF) inside its text, so two lines may have been read as one; the "
         "LF is dropped and the rest read as one record\n";
}

// ---------------------------------------------------------------- one record text

struct RecordText {
  std::string text;
  std::int32_t individual;
  std::int32_t father;  // 0: none
  std::int32_t mother;  // 0: none
  std::optional<std::string> haplotype;
  // The field quoted by the warning about text after an integer, if any.
  std::string text_after = "";
};

// The warning after reading about text after an integer in the only record.
std::string text_after_warning(const std::string& field) {
  return "matriline: 1 record holds text after an integer in an ID field, which is ignored, so "
         "two individuals may have become one; it is record 1: " +
         field + "\n";
}

void PrintTo(const RecordText& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class RecordTextTest : public ::testing::TestWithParam<RecordText> {};

TEST_P(RecordTextTest, GivesItsFields) {
  const RecordText& c = GetParam();
  Read in(c.text + "\r\n");
  const Pedigree& pedigree = in.pedigree;
  EXPECT_EQ(in.diagnostics, c.text_after.empty() ? "" : text_after_warning(c.text_after));
  EXPECT_EQ(pedigree.record_count, 1);
  EXPECT_EQ(pedigree.ID_table[1], c.individual);
  EXPECT_EQ(in.father_id(1), c.father);
  EXPECT_EQ(in.mother_id(1), c.mother);
  EXPECT_EQ(pedigree.father_table[1] == 0, c.father == 0);
  EXPECT_EQ(pedigree.mother_table[1] == 0, c.mother == 0);
  EXPECT_EQ(pedigree.unit_count, 2 + (c.father != 0) + (c.mother != 0));
  if (c.haplotype) {
    EXPECT_EQ(pedigree.h_list, Ints({1}));
    EXPECT_EQ(pedigree.haplotype_strings, Strings({*c.haplotype}));
    EXPECT_EQ(pedigree.haplotype_table[1], 0);
  } else {
    EXPECT_TRUE(pedigree.h_list.empty());
    EXPECT_TRUE(pedigree.haplotype_strings.empty());
    EXPECT_EQ(pedigree.haplotype_table[1], no_haplotype);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RecordTextTest,
    ::testing::Values(
        RecordText{"L,10,20,30,H1", 10, 20, 30, "H1"}, RecordText{",10,0,0,H1", 10, 0, 0, "H1"},
        RecordText{"L, 10, +20, 30, H1", 10, 20, 30, "H1"},
        RecordText{"L,10,20,30", 10, 20, 30, std::nullopt},
        RecordText{"L,10,20,30,", 10, 20, 30, std::nullopt},
        RecordText{"L,10,20,30,H1,H2", 10, 20, 30, "H1,H2"},
        RecordText{"L,10,20,30,H1 H2", 10, 20, 30, "H1"},
        RecordText{"L,10x,20,30,H1", 10, 20, 30, "H1", "ID \"10x\" read as 10"},
        RecordText{"L,-7,20,30", -7, 20, 30, std::nullopt},
        // Only whitespace after the fourth separator: the empty string.
        RecordText{"L,10,20,30, ", 10, 20, 30, ""},
        RecordText{"L,10,20,30,\t\v\f ", 10, 20, 30, ""},
        // Whitespace before the string is skipped; any whitespace ends it.
        RecordText{"L,10,20,30,\t H1\tH2", 10, 20, 30, "H1"},
        RecordText{"L,10,20,30,H1\vH2", 10, 20, 30, "H1"},
        RecordText{"L,10,20,30,H1 ", 10, 20, 30, "H1"},
        // After the fourth separator commas are ordinary bytes.
        RecordText{"L,10,20,30,H1,,x,9", 10, 20, 30, "H1,,x,9"},
        RecordText{"L,10,20,30,,H1", 10, 20, 30, ",H1"},
        // Bytes that are not whitespace stay in the string as they are.
        RecordText{"L,10,20,30,a\x01\x7f\xff\"z", 10, 20, 30, "a\x01\x7f\xff\"z"},
        // Whitespace, one sign right before the digits, leading zeros; the
        // rest of an integer field is ignored.
        RecordText{"L,\t\v\f 010,-0,+0030", 10, 0, 30, std::nullopt},
        RecordText{"L,10 20,30 x,40junk,H1", 10, 30, 40, "H1", "ID \"10 20\" read as 10"},
        RecordText{"L,10,20,30x,H1", 10, 20, 30, "H1", "mother ID \"30x\" read as 30"},
        RecordText{"L,10,20\t,30 \t,H1", 10, 20, 30, "H1"},
        RecordText{"L,10,20,30 H1", 10, 20, 30, std::nullopt, "mother ID \"30 H1\" read as 30"},
        RecordText{"L, 10,0, 30 5 ,H1", 10, 0, 30, "H1", "mother ID \"30 5\" read as 30"},
        RecordText{"L,10,20,30 ,H1", 10, 20, 30, "H1"},
        // Nine digits, and ten.
        RecordText{"L,999999999,100000000,0,H1", 999999999, 100000000, 0, "H1"},
        RecordText{"L,1000000000,2147483647,999999999", 1000000000, 2147483647, 999999999,
                   std::nullopt},
        // The ends of the signed 32-bit range.
        RecordText{"L,+2147483647,-2147483648,-2147483647", 2147483647, -2147483648, -2147483647,
                   std::nullopt},
        RecordText{"L,-2147483648,00000000002147483647,0", -2147483648, 2147483647, 0,
                   std::nullopt},
        // The leading field may hold any bytes but the separator.
        RecordText{"Mother \"Anna\"; b. 1901\t,10,20,30,H1", 10, 20, 30, "H1"}));

// ---------------------------------------------------------------- malformed records

struct Malformed {
  std::string text;
  std::string what;
};

void PrintTo(const Malformed& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class MalformedRecordTest : public ::testing::TestWithParam<Malformed> {};

// The malformed record stands between two good ones: it is counted, registers
// nothing, and the records around it are read as usual.
TEST_P(MalformedRecordTest, IsCountedWarnedAndSkipped) {
  const Malformed& c = GetParam();
  Read in("L,1,0,0,H1\r\n" + c.text + "\r\nL,2,0,1\r\n");
  const Pedigree& pedigree = in.pedigree;
  EXPECT_EQ(in.diagnostics, "matriline: record 2: " + c.what + "; record skipped\n");
  EXPECT_EQ(pedigree.record_count, 3);
  EXPECT_EQ(pedigree.unit_count, 3);
  EXPECT_EQ(pedigree.ID_table[1], 1);
  EXPECT_EQ(pedigree.ID_table[2], 2);
  EXPECT_EQ(pedigree.father_table[1], 0);
  EXPECT_EQ(pedigree.mother_table[1], 0);
  EXPECT_EQ(pedigree.mother_table[2], 1);
  EXPECT_EQ(pedigree.h_list, Ints({1}));
  EXPECT_EQ(pedigree.haplotype_strings, Strings({"H1"}));
  EXPECT_EQ(pedigree.haplotype_table[2], no_haplotype);
}

const std::string few_separators = "fewer than three separators (',')";
const std::string no_id = "the ID field does not begin with an integer";
const std::string no_father = "the father ID field does not begin with an integer";
const std::string no_mother = "the mother ID field does not begin with an integer";
const std::string empty_id = "the ID field is empty";
const std::string empty_father = "the father ID field is empty";
const std::string empty_mother = "the mother ID field is empty";
const std::string id_range = "the ID field is outside the signed 32-bit range";
const std::string father_range = "the father ID field is outside the signed 32-bit range";
const std::string mother_range = "the mother ID field is outside the signed 32-bit range";

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRecordTest,
    ::testing::Values(Malformed{"L,10,20", few_separators},
                      Malformed{"L 10 20 30 H1", few_separators}, Malformed{" ", few_separators},
                      Malformed{"L,1,", few_separators}, Malformed{"L,,20,30,H9", empty_id},
                      Malformed{"L,abc,20,30", no_id}, Malformed{"L,-,20,30", no_id},
                      Malformed{"L,+,20,30", no_id}, Malformed{"L,+ 5,20,30", no_id},
                      Malformed{"L,--5,20,30", no_id}, Malformed{"L,+-5,20,30", no_id},
                      Malformed{"L,  ,20,30", empty_id}, Malformed{"L,10,,30", empty_father},
                      Malformed{"L,10,x20,30,H9", no_father}, Malformed{"L,10,20,", empty_mother},
                      Malformed{"L,10,20,,H9", empty_mother}, Malformed{"L,10,20,-", no_mother},
                      // One past each end of the signed 32-bit range, and far beyond.
                      Malformed{"L,2147483648,0,0", id_range},
                      Malformed{"L,+2147483648,0,0", id_range},
                      Malformed{"L,-2147483649,0,0", id_range},
                      // 2^32 + 10: would read as 10 if cut to 32 bits.
                      Malformed{"L,4294967306,0,0,H9", id_range},
                      Malformed{"L,10,99999999999999999999,0", father_range},
                      Malformed{"L,10,0,-99999999999999999999999999", mother_range},
                      Malformed{"L,10,0,00000000000000000002147483648", mother_range}));

TEST(MalformedRecords, EveryOneIsReportedWithItsRecordNumber) {
  Read in("a\r\nL,x,0,0\r\n\r\nL,1,0,0\r\nL,1,2\r\nL,3,0,2147483648\r\nL,4,0,0\r\n");
  const Pedigree& pedigree = in.pedigree;
  EXPECT_EQ(in.diagnostics,
            "matriline: record 1: fewer than three separators (','); record skipped\n"
            "matriline: record 2: the ID field does not begin with an integer; record skipped\n"
            "matriline: record 5: fewer than three separators (','); record skipped\n"
            "matriline: record 6: the mother ID field is outside the signed 32-bit range; "
            "record skipped\n");
  EXPECT_EQ(pedigree.record_count, 7);
  EXPECT_EQ(pedigree.unit_count, 3);
  EXPECT_EQ(pedigree.ID_table[1], 1);
  EXPECT_EQ(pedigree.ID_table[2], 4);
}

// ---------------------------------------------------------------- record ends

// What a file without CR says first.
const std::string unix_text =
    "matriline: \"pedigree\": holds no CR byte, so it is read with LF line ends: each LF ends a "
    "record\n";

struct Splitting {
  const char* name;
  std::string bytes;
  std::int64_t record_count;
  std::int32_t unit_count;
  std::int64_t h_count;
  std::string diagnostics;
};

void PrintTo(const Splitting& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.bytes);
}

class SplittingTest : public ::testing::TestWithParam<Splitting> {};

TEST_P(SplittingTest, CountsRecordsAndWarns) {
  const Splitting& c = GetParam();
  Read in(c.bytes);
  const Pedigree& pedigree = in.pedigree;
  EXPECT_EQ(pedigree.record_count, c.record_count);
  EXPECT_EQ(pedigree.unit_count, c.unit_count);
  EXPECT_EQ(pedigree.h_count, c.h_count);
  EXPECT_EQ(in.diagnostics, c.diagnostics);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplittingTest,
    ::testing::Values(
        Splitting{"Empty", "", 0, 1, 0, ""},
        Splitting{"CrLfLines", "L,1,0,0,H1\r\nL,2,0,1,H1\r\n", 2, 3, 2, ""},
        Splitting{"LoneCrLines", "L,1,0,0,H1\rL,2,0,1,H1\r", 2, 3, 2, ""},
        // Blank records only: nothing to read, which is said.
        Splitting{"OnlyCrBytes", "\r\r\r", 3, 1, 0,
                  "matriline: no individual was read from \"pedigree\"; see the warnings above\n"},
        // Blank records between and after records count and register nothing.
        Splitting{"BlankRecords", "\r\n\r\nL,1,0,0\r\n\r\n\r", 5, 2, 0, ""},
        Splitting{"LfOnlyBlankRecord", "\n\n\r\n", 1, 1, 0,
                  "matriline: no individual was read from \"pedigree\"; see the warnings above\n"},
        // A repeated record counts twice and enters h_list twice.
        Splitting{"RepeatedRecord", "L,1,0,0,H1\r\nL,1,0,0,H1\r\n", 2, 2, 2,
                  "matriline: record 2: individual 1 already has a haplotype from record 1; its "
                  "pairs are counted once per record\n"},
        // LF bytes after the last CR drop nothing.
        Splitting{"TrailingLfOnly", "L,1,0,0\r\n\n\n", 1, 2, 0, ""},
        Splitting{"UnterminatedLastRecord", "L,1,0,0,H1\r\nL,2,0,0,H2", 1, 2, 1,
                  "matriline: \"pedigree\": 10 bytes after the last CR dropped: the last record "
                  "does not end with CR\n"},
        // Without any CR, each LF ends a record, as CR does otherwise.
        Splitting{"LfOnlyLineEnds", "L,1,0,0,H1\nL,2,0,1,H1\n", 2, 3, 2, unix_text},
        Splitting{"LfOnlyBlankLines", "\nL,1,0,0,H1\n\n\nL,2,0,1\n\n", 6, 3, 1, unix_text},
        Splitting{"LfOnlyUnterminated", "L,1,0,0,H1\nL,2,0,1,H1", 1, 2, 1,
                  unix_text + "matriline: \"pedigree\": 10 bytes after the last LF dropped: the "
                              "last record does not end with LF\n"},
        Splitting{"NoLineEndAtAll", "L,1,0,0,H1", 0, 1, 0,
                  "matriline: \"pedigree\": no record ends with a line end, so the file yields "
                  "no record (10 bytes dropped); records must end with CR, CR LF or LF\n"
                  "matriline: no individual was read from \"pedigree\"; see the warnings above\n"},
        // One CR anywhere and the file is read with CR ends.
        Splitting{"OneCrInLfLines", "L,1,0,0,H1\nL,2,0,1,H1\r", 1, 2, 1, lf_inside_warning(1)}),
    [](const ::testing::TestParamInfo<Splitting>& info) { return info.param.name; });

// An LF is dropped wherever it stands: inside digits, inside the haplotype,
// before a CR and between records. One with other bytes on both sides may
// be a line end that merged two lines: that is said, once per record.
TEST(LineFeeds, AreDroppedWhereverTheyStand) {
  Read in("\nL,1\n0,0,3\n0,H\n1\n\r\n\n\nL,1\n1,0,0\r\n\n");
  const Pedigree& pedigree = in.pedigree;
  EXPECT_EQ(in.diagnostics, lf_inside_warning(1) + lf_inside_warning(2));
  EXPECT_EQ(pedigree.record_count, 2);
  EXPECT_EQ(pedigree.unit_count, 4);
  EXPECT_EQ(pedigree.ID_table[1], 10);
  EXPECT_EQ(in.mother_id(1), 30);
  EXPECT_EQ(pedigree.ID_table[3], 11);
  EXPECT_EQ(pedigree.haplotype_strings, Strings({"H1"}));
}

// ---------------------------------------------------------------- long records

struct LongRecord {
  std::size_t text_length;
  std::size_t haplotype_length;
  bool line_feed_inside;
};

void PrintTo(const LongRecord& c, std::ostream* os) {
  *os << c.text_length << " bytes, haplotype " << c.haplotype_length
      << (c.line_feed_inside ? ", LF inside" : "");
}

class LongRecordTest : public ::testing::TestWithParam<LongRecord> {};

// The record's text is padded in its leading field to the length wanted and
// ends with the haplotype; the record after it must start clean.
TEST_P(LongRecordTest, IsReadWhole) {
  const LongRecord& c = GetParam();
  std::string haplotype;
  for (std::size_t i = 0; i < c.haplotype_length; ++i) haplotype.push_back("ACGT"[i * 7 % 4]);
  const std::string fields = ",10,20,30," + haplotype;
  std::string text(c.text_length - fields.size(), 'x');
  text += fields;
  ASSERT_EQ(text.size(), c.text_length);
  std::string stored = text;
  if (c.line_feed_inside) stored.insert(stored.size() - haplotype.size() / 2, "\n");

  Read in(stored + "\r\nL,11,0,10,H2\r\n");
  const Pedigree& pedigree = in.pedigree;
  EXPECT_EQ(in.diagnostics, c.line_feed_inside ? lf_inside_warning(1) : "");
  EXPECT_EQ(pedigree.record_count, 2);
  EXPECT_EQ(pedigree.ID_table[1], 10);
  EXPECT_EQ(in.father_id(1), 20);
  EXPECT_EQ(in.mother_id(1), 30);
  EXPECT_EQ(pedigree.haplotype_strings, Strings({haplotype, "H2"}));
  EXPECT_EQ(pedigree.ID_table[4], 11);
  EXPECT_EQ(pedigree.mother_table[4], 1);
  EXPECT_EQ(pedigree.h_list, Ints({1, 4}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongRecordTest,
                         ::testing::Values(LongRecord{998, 99, false}, LongRecord{998, 988, false},
                                           LongRecord{999, 100, false}, LongRecord{999, 100, true},
                                           LongRecord{40000, 16569, false},
                                           LongRecord{40000, 16569, true},
                                           // Longer than the share of work of a reading thread.
                                           LongRecord{std::size_t{4} << 20, 16569, false},
                                           LongRecord{std::size_t{4} << 20, 16569, true},
                                           // Longer than a block of the input.
                                           LongRecord{std::size_t{20} << 20, 16569, true}),
                         [](const ::testing::TestParamInfo<LongRecord>& info) {
                           const LongRecord& c = info.param;
                           return "Text" + std::to_string(c.text_length) + "Haplotype" +
                                  std::to_string(c.haplotype_length) +
                                  (c.line_feed_inside ? "WithLf" : "");
                         });

// ---------------------------------------------------------------- repeated haplotypes

// An individual sampled in several records: one warning per ID that its pairs
// count once per record, and one for every record whose string replaces a
// different earlier one, naming both strings and both record numbers.
TEST(RepeatedHaplotypes, WarnOncePerIdAndOnEveryReplacement) {
  Read in(
      "L,10,0,0,H1\r\n"    // 1
      "L,20,0,10,H1\r\n"   // 2
      "L,10,0,0,H1\r\n"    // 3: same string again
      "L,10,0,0\r\n"       // 4: no haplotype, no warning
      "L,10,0,0,H2\r\n"    // 5: replaces H1 of record 3
      "L,20,0,10,h1\r\n"   // 6: first repeat of 20, and a replacement
      "L,10,0,0,H2\r\n"    // 7: same as before, no further warning
      "L,10,0,0,H1 x\r\n"  // 8: back to H1
      "L,30,0,0\r\n"       // 9: a record without haplotype, then one with
      "L,30,0,0,H3\r\n");  // 10
  const Pedigree& pedigree = in.pedigree;
  EXPECT_EQ(in.diagnostics,
            "matriline: record 3: individual 10 already has a haplotype from record 1; its pairs "
            "are counted once per record\n"
            "matriline: record 5: individual 10: haplotype \"H2\" replaces \"H1\" from record 3\n"
            "matriline: record 6: individual 20 already has a haplotype from record 2; its pairs "
            "are counted once per record\n"
            "matriline: record 6: individual 20: haplotype \"h1\" replaces \"H1\" from record 2\n"
            "matriline: record 8: individual 10: haplotype \"H1\" replaces \"H2\" from record 7\n");
  // Every haplotype record still holds its own place in h_list.
  EXPECT_EQ(pedigree.h_list, Ints({1, 2, 1, 1, 2, 1, 1, 3}));
  EXPECT_EQ(pedigree.haplotype_strings, Strings({"H1", "H2", "h1", "H3"}));
  EXPECT_EQ(pedigree.haplotype_table[1], 0);
  EXPECT_EQ(pedigree.haplotype_table[2], 2);
}

// A skipped record is no sample: the next good record with the same ID is
// its first.
TEST(RepeatedHaplotypes, SkippedRecordsDoNotCount) {
  Read in("L,10,x,0,H1\r\nL,10,0,0,H1\r\nL,11,0,0\r\n");
  EXPECT_EQ(in.diagnostics,
            "matriline: record 1: the father ID field does not begin with an integer; record "
            "skipped\n");
  EXPECT_EQ(in.pedigree.h_list, Ints({1}));
}

// ---------------------------------------------------------------- reading a file

// A pedigree of long filler records with, across every MiB mark, one of a
// set of awkward patterns: wherever the reader cuts its input into blocks or
// shares of work, some of them straddle the cut.
struct StraddlingPedigree {
  std::string bytes;
  Ints ids;                  // every registered ID, in the order first met
  Strings haplotypes;        // per ID in `ids`; "-" for none
  Ints h_list_ids;           // the IDs of the records with a haplotype
  std::int64_t records = 0;  // CR bytes: every CR ends a record
  std::string warnings;      // about the records with an LF between other bytes
};

StraddlingPedigree straddling_pedigree(std::size_t marks) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  StraddlingPedigree p;
  std::int32_t filler_id = 1000000;
  auto add = [&](std::int32_t id, const std::string& haplotype) {
    p.ids.push_back(id);
    p.haplotypes.push_back(haplotype);
    if (haplotype != "-") p.h_list_ids.push_back(id);
  };
  // Filler records of about 4 kB until the pedigree is `size` bytes long.
  auto fill_to = [&](std::size_t size) {
    for (;;) {
      const std::string tail = std::string(",") + std::to_string(filler_id) + ",0,0\r\n";
      const std::size_t room = size - p.bytes.size();
      const std::size_t pad = room > 8000 ? 4000 : room - tail.size() - 1;
      p.bytes += "F" + std::string(pad, 'x') + tail;
      add(filler_id++, "-");
      if (p.bytes.size() == size) return;
    }
  };
  for (std::size_t m = 1; m <= marks; ++m) {
    const std::int32_t id = static_cast<std::int32_t>(500 + m);
    const std::string ids = std::to_string(id);
    std::string before, after;             // the pattern's bytes before and after the mark
    std::optional<std::string> haplotype;  // of the pattern's record, "-" for none
    switch (m % 7) {
      case 0:  // the record text is cut
        before = "L," + ids + ",0,0,A";
        after = "B\r\n";
        haplotype = "AB";
        break;
      case 1:  // CR | LF
        before = "L," + ids + ",0,0,H1\r";
        after = "\n";
        haplotype = "H1";
        break;
      case 2:  // LF bytes inside the digits on both sides of the cut
        before = "L," + ids.substr(0, 1) + "\n";
        after = ids.substr(1, 1) + "\n" + ids.substr(2) + ",0,0,H1\r\n";
        haplotype = "H1";
        break;
      case 3:  // the next block starts with the CR
        before = "L," + ids + ",0,0,H2";
        after = "\r\n";
        haplotype = "H2";
        break;
      case 4:  // two blank records around the cut
        before = "\r";
        after = "\r\n";
        break;
      case 5:  // a record starts the next block
        before = "\r\n";
        after = "L," + ids + ",0,0,H2\r\n";
        haplotype = "H2";
        break;
      case 6:  // a run of LF bytes is cut
        before = "\n\n\n";
        after = "\nL," + ids + ",0,0\r\n";
        haplotype = "-";
        break;
    }
    fill_to(m * mib - before.size());
    if (haplotype) add(id, *haplotype);
    p.bytes += before + after;
  }
  // An unterminated record across one more mark is dropped.
  fill_to((marks + 1) * mib - 5);
  p.bytes += "L,999,0,0";
  p.records = std::count(p.bytes.begin(), p.bytes.end(), '\r');
  std::int64_t record = 0;
  for (std::size_t from = 0, cr; (cr = p.bytes.find('\r', from)) != std::string::npos;
       from = cr + 1) {
    ++record;
    const std::string raw = p.bytes.substr(from, cr - from);
    const std::size_t first = raw.find_first_not_of('\n');
    if (first != std::string::npos &&
        raw.substr(first, raw.find_last_not_of('\n') - first).find('\n') != std::string::npos)
      p.warnings += lf_inside_warning(record);
  }
  return p;
}

void expect_tables_of(const StraddlingPedigree& p, const Pedigree& pedigree) {
  EXPECT_EQ(pedigree.record_count, p.records);
  ASSERT_EQ(pedigree.unit_count, static_cast<std::int32_t>(p.ids.size()) + 1);
  EXPECT_EQ(Ints(pedigree.ID_table.begin() + 1, pedigree.ID_table.begin() + pedigree.unit_count),
            p.ids);
  Strings haplotypes;
  for (std::int32_t u = 1; u < pedigree.unit_count; ++u)
    haplotypes.push_back(pedigree.haplotype_table[u] == no_haplotype ? "-"
                                                                     : pedigree.haplotype_of(u));
  EXPECT_EQ(haplotypes, p.haplotypes);
  Ints h_list_ids;
  for (std::int32_t u : pedigree.h_list) h_list_ids.push_back(pedigree.ID_table[u]);
  EXPECT_EQ(h_list_ids, p.h_list_ids);
  EXPECT_EQ(Ints(pedigree.mother_table.begin(), pedigree.mother_table.end()),
            Ints(pedigree.mother_table.size(), 0));
}

TEST(ReadingAFile, RecordsAcrossBlockEndsAreReadWhole) {
  const StraddlingPedigree p = straddling_pedigree(33);
  const std::string warning =
      p.warnings +
      "matriline: \"family.txt\": 9 bytes after the last CR dropped: the last record does not "
      "end with CR\n";
  ReadOptions options;
  options.name = "family.txt";

  test_support::ScratchDir dir;
  dir.write("family.txt", p.bytes);
  const int fd = ::open((dir.path() / "family.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Read from_file;
  EXPECT_NO_THROW(from_file.pedigree =
                      read_pedigree(fd, Pedigree{}, options, from_file.says, from_file.pool));
  ::close(fd);
  EXPECT_EQ(from_file.diagnostics, warning);
  expect_tables_of(p, from_file.pedigree);

  const Read from_bytes(p.bytes, options);
  EXPECT_EQ(from_bytes.diagnostics, warning);
  expect_tables_of(p, from_bytes.pedigree);
}

// ---------------------------------------------------------------- Unix text

// Reads `path` through the file reader into `in`.
void read_file_at(Read& in, const std::filesystem::path& path, const std::string& name) {
  ReadOptions options;
  options.name = name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  in.pedigree = read_pedigree(fd, Pedigree{}, options, in.says, in.pool);
  ::close(fd);
}

// Reads, into `in`, a pipe that is fed `bytes`: an input that cannot be
// read again from its start.
void read_pipe(Read& in, const std::string& bytes, const std::string& name) {
  ReadOptions options;
  options.name = name;
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(ends[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  in.pedigree = read_pedigree(ends[0], Pedigree{}, options, in.says, in.pool);
  writer.join();
  ::close(ends[0]);
}

// Equal tables, counts and strings.
void expect_same_pedigree(const Pedigree& a, const Pedigree& b) {
  EXPECT_EQ(a.record_count, b.record_count);
  ASSERT_EQ(a.unit_count, b.unit_count);
  const auto units = static_cast<std::size_t>(a.unit_count);
  auto first = [units](const UnitTable& t) { return Ints(t.begin(), t.begin() + units); };
  EXPECT_EQ(first(a.ID_table), first(b.ID_table));
  EXPECT_EQ(first(a.father_table), first(b.father_table));
  EXPECT_EQ(first(a.mother_table), first(b.mother_table));
  EXPECT_EQ(first(a.haplotype_table), first(b.haplotype_table));
  EXPECT_EQ(a.h_list, b.h_list);
  EXPECT_EQ(a.haplotype_strings, b.haplotype_strings);
}

// A pedigree of `records` plain records, ended by `end`.
std::string plain_records(std::size_t records, const std::string& end) {
  std::string bytes;
  for (std::size_t i = 1; i <= records; ++i)
    bytes += "Cow " + std::to_string(i) + "," + std::to_string(i) + ",0," + std::to_string(i / 2) +
             (i % 5 == 0 ? ",H" + std::to_string(i % 3) : "") + end;
  return bytes;
}

const std::string unix_note =
    "matriline: \"herd.txt\": holds no CR byte, so it is read with LF line ends: each LF ends a "
    "record\n";

// Unix text from a file, from a pipe and from memory gives the tables of
// the same records with CR LF ends, and one note; so do inputs of more
// than one chunk and one whose first record is longer than a chunk.
TEST(UnixText, ReadsAsTheSameRecordsWithCrLf) {
  const std::string long_first = "Cow " + std::string(std::size_t{1} << 19, 'x') + ",1,0,0,H1";
  for (const std::string& lines : {plain_records(50, "\n"), plain_records(200000, "\n"),
                                   long_first + "\n" + plain_records(9, "\n")}) {
    SCOPED_TRACE(std::to_string(lines.size()) + " bytes");
    std::string crlf;
    for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ReadOptions options;
    options.name = "herd.txt";
    const Read native(crlf, options);
    ASSERT_EQ(native.diagnostics, "");
    test_support::ScratchDir dir;
    dir.write("herd.txt", lines);
    Read from_file, from_pipe;
    read_file_at(from_file, dir.path() / "herd.txt", "herd.txt");
    read_pipe(from_pipe, lines, "herd.txt");
    const Read from_memory(lines, options);
    const Read* const all[] = {&from_file, &from_pipe, &from_memory};
    for (const Read* in : all) {
      EXPECT_EQ(in->diagnostics, unix_note);
      expect_same_pedigree(in->pedigree, native.pedigree);
    }
  }
}

// A CR after the first chunk makes a file that seemed Unix text a native
// one: read again from its start, it gives what reading it natively gives,
// warnings included, and none of the first reading's. A pipe cannot be read
// again: it goes on with LF ends, drops its CR bytes and says so.
TEST(UnixText, ACrLaterOnReadsTheFileNatively) {
  // Records with warnings in both readings: a malformed one and a repeated
  // haplotype; the CR comes late, in a record of its own.
  std::string bytes = "a\nCow,1,0,0,H1\nCow,1,0,0,H2\n" + plain_records(30000, "\n");
  const std::size_t cr_at = bytes.size() + 9;  // the CR's byte, counted from 1
  bytes += "Cow,7,0,\r3,H5\n" + plain_records(3, "\n");
  ASSERT_GT(cr_at, std::size_t{1} << 18);
  ReadOptions options;
  options.name = "herd.txt";
  const Read native(bytes, options);
  test_support::ScratchDir dir;
  dir.write("herd.txt", bytes);
  Read from_file;
  read_file_at(from_file, dir.path() / "herd.txt", "herd.txt");
  EXPECT_EQ(from_file.diagnostics, native.diagnostics);
  expect_same_pedigree(from_file.pedigree, native.pedigree);
  EXPECT_EQ(native.pedigree.record_count, 1);

  std::string without_cr = bytes;
  without_cr.erase(cr_at - 1, 1);
  const Read unix_text(without_cr, options);
  Read from_pipe;
  read_pipe(from_pipe, bytes, "herd.txt");
  expect_same_pedigree(from_pipe.pedigree, unix_text.pedigree);
  const std::string skipped =
      "matriline: record 1: fewer than three separators (','); record skipped\n"
      "matriline: record 3: individual 1 already has a haplotype from record 2; its pairs are "
      "counted once per record\n"
      "matriline: record 3: individual 1: haplotype \"H2\" replaces \"H1\" from record 2\n";
  EXPECT_EQ(unix_text.diagnostics, unix_note + skipped);
  EXPECT_EQ(from_pipe.diagnostics,
            unix_note + skipped + "matriline: \"herd.txt\": byte " + std::to_string(cr_at) +
                " is a CR, but the bytes before it held LF line ends only and the input cannot "
                "be read again from its start; it is read on with LF line ends, and its CR "
                "bytes are dropped\n");
}

// The reports of Unix text are those of the same records with CR LF ends,
// byte for byte; the note goes to standard error.
TEST(UnixText, GivesTheReportsOfTheCrLfFile) {
  fixtures::PedigreeShape shape;
  shape.min_records = 300;
  shape.max_records = 400;
  shape.syntax_noise = false;
  const std::string crlf = fixtures::random_pedigree(5, shape);
  std::string lines;
  for (char c : crlf)
    if (c != '\r') lines.push_back(c);
  ASSERT_EQ(std::count(crlf.begin(), crlf.end(), '\r'),
            std::count(lines.begin(), lines.end(), '\n'));
  test_support::ScratchDir dir;
  dir.write("crlf.txt", crlf);
  dir.write("lf.txt", lines);
  dir.make_dir("crlf");
  dir.make_dir("lf");
  const auto a =
      test_support::run_matriline({"--detail", "--output-dir", "crlf", "crlf.txt"}, dir.path());
  const auto b =
      test_support::run_matriline({"--detail", "--output-dir", "lf", "lf.txt"}, dir.path());
  EXPECT_EQ(a.exit_status, 0);
  EXPECT_EQ(b.exit_status, 0);
  EXPECT_EQ(b.err,
            "matriline: \"lf.txt\": holds no CR byte, so it is read with LF line ends: "
            "each LF ends a record\n" +
                a.err);
  const auto crlf_reports = test_support::directory_contents(dir.path() / "crlf");
  EXPECT_EQ(crlf_reports.size(), 8u);
  EXPECT_EQ(test_support::directory_contents(dir.path() / "lf"), crlf_reports);
}

// ---------------------------------------------------------------- line-end noise and floods

// LF bytes next to a CR or at the start of a record are the rest of a line
// end; only one between other bytes is warned about.
TEST(LineFeeds, NextToACrAreNoise) {
  const Read noise("L,1,0,0\r\n\nL,2,0,0\n\rL,3,0,0\n\n\r\n\n\nL,4,0,1\r");
  EXPECT_EQ(noise.diagnostics, "");
  EXPECT_EQ(noise.pedigree.record_count, 4);
  const Read merged("L,11,0,5,H1\r\nL,12,0,5,H1\nL,13,0,6,H2\r\nL,\n14,0,0\r\n");
  EXPECT_EQ(merged.diagnostics, lf_inside_warning(2) + lf_inside_warning(3));
  EXPECT_EQ(merged.pedigree.record_count, 3);
  EXPECT_EQ(merged.pedigree.haplotype_strings, Strings({"H1", "H1L,13,0,6,H2"}));
}

// Text after an integer: one warning after reading, with the count and the
// first such record, its field named and quoted as given but for its
// outer blanks. Skipped records do not count.
TEST(TextAfterAnInteger, IsCountedAndTheFirstNamed) {
  const Read in(
      "L,1,0,0\r\n"
      "L,x2,0,0\r\n"       // skipped: no integer at all
      "L,3,\t12x3 ,4\r\n"  // the first: the father's field
      "L,100-A,0,0,H1\r\n"
      "L,100-B,0,0,H1\r\n"
      "L,5,0,0 ,H1 x\r\n");  // blanks and the haplotype's text are not text after
  EXPECT_EQ(in.diagnostics,
            "matriline: record 2: the ID field does not begin with an integer; record skipped\n"
            "matriline: record 5: individual 100 already has a haplotype from record 4; its pairs "
            "are counted once per record\n"
            "matriline: 3 records hold text after an integer in an ID field, which is ignored, so "
            "two individuals may have become one; the first is record 3: father ID \"12x3\" read "
            "as 12\n");
}

// A file that fails the same way throughout says 20 warnings of the kind,
// how many more there were, and what the file seems to be: 10 000 records
// separated by ';', and by tabs, say 23 lines.
TEST(RecordWarnings, AFloodIsCappedWithAHint) {
  for (const char* sep : {";", "\t"}) {
    std::string bytes;
    for (int i = 1; i <= 10000; ++i)
      bytes +=
          "Cow" + std::string(sep) + std::to_string(i) + sep + "0" + sep + "0" + sep + "H1\r\n";
    std::string expected;
    for (int i = 1; i <= 20; ++i)
      expected += "matriline: record " + std::to_string(i) +
                  ": fewer than three separators (','); record skipped\n";
    expected += "matriline: ... and 9980 more records like it\n";
    expected +=
        std::string("matriline: most records hold no ','; the file seems to be separated by ") +
        (*sep == ';' ? "';'" : "tabs") + ": see --format table\n";
    expected += "matriline: no individual was read from \"pedigree\"; see the warnings above\n";
    const Read in(bytes);
    EXPECT_EQ(in.diagnostics, expected);
    EXPECT_EQ(std::count(in.diagnostics.begin(), in.diagnostics.end(), '\n'), 23);
    EXPECT_EQ(in.pedigree.record_count, 10000);
  }
}

// Each kind is capped on its own and closed in the order the kinds came;
// a few good records among many bad ones still give the hint, many good
// ones do not.
TEST(RecordWarnings, KindsAreCappedApart) {
  std::string bytes;
  for (int i = 0; i < 25; ++i) bytes += "a;b;c\r\nL,,0,0\r\n";
  bytes += "L,1,0,0\r\n";
  const Read in(bytes);
  std::string expected;
  for (int i = 1; i <= 40; ++i)
    expected += "matriline: record " + std::to_string(i) +
                (i % 2 == 1 ? ": fewer than three separators (',')" : ": the ID field is empty") +
                "; record skipped\n";
  expected +=
      "matriline: ... and 5 more records like it\n"
      "matriline: ... and 5 more records like it\n";
  EXPECT_EQ(in.diagnostics, expected);
}

// ---------------------------------------------------------------- chunks at once

// Registers the pedigree chunk by chunk and record by record, and expects the
// same tables, counts and messages; returns the ID index's direct bound of
// the chunked registration.
std::uint32_t expect_chunks_equal_records(const std::string& pedigree) {
  const Read at_once(pedigree);
  test_support::SerialIntake one_by_one;
  one_by_one.enter_all(pedigree);
  const Pedigree& a = at_once.pedigree;
  const Pedigree& b = one_by_one.pedigree;
  EXPECT_EQ(a.record_count, b.record_count);
  EXPECT_EQ(a.unit_count, b.unit_count);
  if (a.unit_count != b.unit_count) return 0;
  const std::size_t units = static_cast<std::size_t>(a.unit_count);
  auto first = [units](const UnitTable& t) { return Ints(t.begin(), t.begin() + units); };
  EXPECT_EQ(first(a.ID_table), first(b.ID_table));
  EXPECT_EQ(first(a.father_table), first(b.father_table));
  EXPECT_EQ(first(a.mother_table), first(b.mother_table));
  EXPECT_EQ(first(a.haplotype_table), first(b.haplotype_table));
  EXPECT_EQ(a.h_list, b.h_list);
  EXPECT_EQ(a.h_count, b.h_count);
  EXPECT_EQ(a.haplotype_strings, b.haplotype_strings);
  EXPECT_EQ(a.haplotype_count, b.haplotype_count);
  for (std::size_t u = 1; u < units; ++u) {
    EXPECT_EQ(a.id_index.find(a.ID_table[u]), static_cast<std::int32_t>(u));
    if (a.id_index.find(a.ID_table[u]) != static_cast<std::int32_t>(u)) break;
  }
  EXPECT_EQ(at_once.diagnostics, one_by_one.diagnostics);
  return a.id_index.direct_bound();
}

// Large chunks are registered on several threads at once; the tables, counts
// and messages must be those of the registration operations applied record by
// record. The pedigrees hold repeated and malformed records, parents named
// before and after their own records, ID 0 and several haplotypes per ID.
TEST(RegistrationOfAChunk, EqualsRecordByRecord) {
  for (std::uint32_t seed : {3u, 17u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fixtures::PedigreeShape shape;
    shape.min_records = 25000;
    shape.max_records = 30000;
    std::string pedigree = fixtures::random_pedigree(seed, shape);
    pedigree += "L,0,5,6,H9\r\nL,7,0,0,H9\r\nL,0,0,7\r\n";
    expect_chunks_equal_records(pedigree);
  }
}

// Input of several chunks whose IDs are mostly numbered from 1 up: those go
// into the table indexed by ID, and the few far beyond or below 0 into the
// hashed parts, with the same registration as record by record.
TEST(RegistrationOfAChunk, DenselyNumberedIdsAsRecordByRecord) {
  std::string pedigree;
  std::uint32_t x = 12345;
  auto draw = [&x](std::uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  constexpr std::int32_t count = 300000;
  auto id_of = [](std::int32_t i) {
    if (i % 97 == 0) return -i;
    if (i % 89 == 0) return 2000000000 - i;
    return i;
  };
  for (std::int32_t i = 1; i <= count; ++i) {
    // Parents among all IDs, earlier or later; repeats of earlier records.
    const std::int32_t who =
        draw(20) == 0 ? id_of(1 + static_cast<std::int32_t>(draw(i))) : id_of(i);
    const std::int32_t father =
        draw(4) == 0 ? 0 : id_of(1 + static_cast<std::int32_t>(draw(count)));
    const std::int32_t mother =
        draw(4) == 0 ? 0 : id_of(1 + static_cast<std::int32_t>(draw(count)));
    pedigree += "Name " + std::to_string(i) + "," + std::to_string(who) + "," +
                std::to_string(father) + "," + std::to_string(mother);
    if (draw(50) == 0) pedigree += ",H" + std::to_string(draw(5));
    pedigree += "\r\n";
  }
  EXPECT_GT(expect_chunks_equal_records(pedigree), static_cast<std::uint32_t>(count));
}

// A chunk large enough for several threads: the warnings that its parsing,
// its parents and its haplotypes give come in the order of one-by-one
// registration, a record's own in the order LF, mother, haplotype. (Each
// mother has 150 daughters, too few for the warning about crowded mothers.)
TEST(RegistrationOfAChunk, WarningsComeInRecordOrder) {
  std::string bytes;
  std::string expected;
  std::int64_t record = 0;
  std::vector<std::int64_t> record_of(30001);
  for (std::int32_t i = 1; i <= 30000; ++i) {
    bytes += "Cow," + std::to_string(i) + ",0," + std::to_string(100000 + i % 200) + ",H" +
             std::to_string(i % 2) + "\r\n";
    record_of[i] = ++record;
    if (i % 3000 != 0) continue;
    const std::int32_t x = i - 1500 - i / 3000;
    const bool lf = i % 6000 == 0;
    bytes += "Cow," + std::to_string(x) + ",0," + (lf ? "2000\n00" : "200000") + ",H9\r\n";
    const std::string r = "matriline: record " + std::to_string(++record) + ": ";
    const std::string k = std::to_string(record_of[x]);
    const std::string who = r + "individual " + std::to_string(x);
    if (lf)
      expected += r +
                  "holds a line end (LF) inside its text, so two lines may have been read as "
                  "one; the LF is dropped and the rest read as one record\n";
    expected += who + ": mother 200000 replaces " + std::to_string(100000 + x % 200) +
                " from record " + k + "\n";
    expected += who + " already has a haplotype from record " + k +
                "; its pairs are counted once per record\n";
    expected += who + ": haplotype \"H9\" replaces \"H" + std::to_string(x % 2) +
                "\" from record " + k + "\n";
  }
  const Read in(bytes);
  EXPECT_EQ(in.diagnostics, expected);
  expect_chunks_equal_records(bytes);
}

// ---------------------------------------------------------------- counting record ends

// The count goes through byte lanes that are added up every 255 rounds, with
// a tail of single bytes: lengths around the lane width and the stretch, and
// inputs of nothing but CRs (each lane at its limit) show an overflow or a
// lost tail.
TEST(CountingRecordEnds, EqualsACountByteByByte) {
  for (const std::size_t n : {0, 1, 31, 32, 33, 8159, 8160, 8161, 20000}) {
    for (const int every : {1, 2, 7, 1000}) {
      std::string bytes(n, 'x');
      for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(every)) bytes[i] = '\r';
      // A byte that is not CR but shares its low bits must not count.
      if (n > 3) bytes[3] = static_cast<char>('\r' | 0x80);
      const auto expected = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
      EXPECT_EQ(count_record_ends(bytes.data(), n), expected) << n << " bytes, CR every " << every;
    }
  }
}

}  // namespace
}  // namespace matriline
