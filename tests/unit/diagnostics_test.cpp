// The counts of diagnostics by kind, which the run summary gives: the keys
// made from the record warnings' kinds, and counts that outlast the closing
// of the record warnings, as texts that stay as they were said.
#include "model/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace matriline {
namespace {

using Counts = std::vector<std::pair<std::string, std::int64_t>>;

Counts counts_of(const Diagnostics& d) {
  Counts counts;
  for (const Diagnostics::KindCount& k : d.counts_by_kind()) counts.emplace_back(k.kind, k.count);
  return counts;
}

TEST(DiagnosticKinds, KeysAreLowerCaseWordsJoinedByUnderscores) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"LF inside", "lf_inside"},
      {"gedcom: INDI without xref", "gedcom_indi_without_xref"},
      {"ID out of range", "id_out_of_range"},
      {"  table row -- with a bad quote!  ", "table_row_with_a_bad_quote"},
      {"fam2: x", "fam2_x"},
      {"", ""},
  };
  for (const auto& [kind, key] : cases) EXPECT_EQ(kind_key(kind), key) << kind;
}

TEST(DiagnosticKinds, EveryWarningIsCountedSaidOrNot) {
  std::string said;
  Diagnostics d{nullptr, &said};
  for (int i = 0; i < 25; ++i) d.say_record("few separators", "record " + std::to_string(i));
  d.say("unix_text", "LF ends");
  d.close_record_warnings();
  // The record warnings' counts start again; the run's counts do not.
  d.say_record("few separators", "again");
  d.say("nothing");
  d.repeat("said again, counted before");
  EXPECT_EQ(counts_of(d), (Counts{{"few_separators", 26}, {"unix_text", 1}, {"other", 1}}));
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "matriline: record " + std::to_string(i) + "\n";
  expected +=
      "matriline: LF ends\nmatriline: ... and 5 more records like it\nmatriline: again\n"
      "matriline: nothing\nmatriline: said again, counted before\n";
  EXPECT_EQ(said, expected);
}

// A copy that was said through gives its counts back.
TEST(DiagnosticKinds, ACopyGivesItsCountsBack) {
  std::string said;
  Diagnostics d{nullptr, &said};
  d.say("usage", "first");
  Diagnostics copy = d;
  copy.say("unix_text", "second");
  EXPECT_EQ(counts_of(d), (Counts{{"usage", 1}}));
  d.keep_counts_of(copy);
  EXPECT_EQ(counts_of(d), (Counts{{"usage", 1}, {"unix_text", 1}}));
}

}  // namespace
}  // namespace matriline
