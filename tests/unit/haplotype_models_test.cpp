// The three comparison models on tables of haplotype pairs: what each pair
// of labels or variant lists gives, in both orders.
#include "analysis/haplotype_models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace matriline {
namespace {

// One row of a comparison table: two haplotype texts and the outcome expected for them. Which text
// is a and which is b carries no meaning, since check() compares both orders, so a reversed copy
// of a row adds nothing.
struct Case {
  const char* a;
  const char* b;
  Outcome expected;
};

// Outcomes are compared as words, so that a failing row prints "match" or "conflict" instead of an
// enum's number. The last branch takes whatever is neither match nor unresolved; an outcome added
// to the enum would read as "conflict" here until it gets a branch of its own.
const char* name(Outcome o) {
  return o == Outcome::match ? "match" : o == Outcome::unresolved ? "unresolved" : "conflict";
}

// Every case both ways round: the outcome of a pair cannot depend on which
// record comes first.
void check(const HaplotypeModel& model, const std::vector<Case>& cases) {
  // EXPECT rather than ASSERT lets the rest of the table run after a failing row. The message
  // gives the two texts in the order they were compared, which shows whether one direction alone
  // went wrong.
  for (const Case& c : cases) {
    EXPECT_STREQ(name(model.compare(c.a, c.b)), name(c.expected)) << c.a << " / " << c.b;
    EXPECT_STREQ(name(model.compare(c.b, c.a)), name(c.expected)) << c.b << " / " << c.a;
  }
}

// A model built without options compares exactly: a trailing blank or another order of the same
// variants is already a conflict, and nothing is ever unresolved in this table. Two empty texts
// are equal bytes and so match.
TEST(HaplotypeModels, ExactComparesBytes) {
  check(HaplotypeModel(), {
                              {"H1", "H1", Outcome::match},
                              {"H1", "H1a", Outcome::conflict},
                              {"H1 ", "H1", Outcome::conflict},
                              {"73G 263G", "263G 73G", Outcome::conflict},
                              {"", "", Outcome::match},
                          });
}

// Two labels are unresolved when one continues the other by whole levels, and a level is a full
// run of digits or letters, not a character. So H is above H10, but H1 is not, as 10 is one level.
// What follows the comparable part, such as +152 or *, is dropped before comparing: H1a+152
// matches H1a and is still above H1a1.
TEST(HaplotypeModels, HaplogroupLabels) {
  ModelOptions options;
  options.model = CompareModel::haplogroup;
  check(HaplotypeModel(options), {
                                     {"H1", "H1", Outcome::match},
                                     {"H1", "H10", Outcome::conflict},  // 1 is no level of 10
                                     {"H", "H10", Outcome::unresolved},
                                     {"H1", "H1a", Outcome::unresolved},
                                     {"H1", "H1a1", Outcome::unresolved},
                                     {"H1a", "H1b", Outcome::conflict},
                                     {"H1a1", "H1a2", Outcome::conflict},
                                     {"H1a+152", "H1a", Outcome::match},
                                     {"H1a+152", "H1a1", Outcome::unresolved},
                                     {"H1*", "H1", Outcome::match},
                                     {"H1*", "H1a", Outcome::unresolved},
                                     {"J1", "J1c", Outcome::unresolved},
                                     {"J1c", "H", Outcome::conflict},
                                     {"HV", "H", Outcome::conflict},  // nested only through a tree
                                     {"L3e", "L3", Outcome::unresolved},
                                     {"U5a1b", "U5b", Outcome::conflict},
                                     {"h1", "H1", Outcome::conflict},
                                     {"?", "?", Outcome::match},  // no label: compared as written
                                     {"?", "H", Outcome::conflict},
                                 });
}

TEST(HaplotypeModels, HaplogroupTreeAddsNestings) {
  ModelOptions options;
  options.model = CompareModel::haplogroup;
  // Each row is a label and its parent. Nesting by spelling and nesting by rows combine: H1a is
  // below H by its letters, and H is below HV by the first row. A shared ancestor is not enough,
  // as R0a and H are both below R0 but neither is above the other, hence a conflict.
  options.tree = {{"H", "HV"}, {"HV", "R0"}, {"V", "HV"}, {"R0", "R"}};
  check(HaplotypeModel(options), {
                                     {"HV", "H", Outcome::unresolved},
                                     {"HV", "H1a", Outcome::unresolved},  // H1a below H below HV
                                     {"R0", "H2", Outcome::unresolved},
                                     {"R", "H", Outcome::unresolved},
                                     {"R0a", "H", Outcome::conflict},
                                     {"V", "H", Outcome::conflict},  // siblings under HV
                                     {"H1", "H10", Outcome::conflict},
                                 });
}

// A segment is a run of letters or a run of digits of the comparable label:
// what follows its first other byte is already left out.
TEST(HaplotypeModels, LabelsCutToADepth) {
  // Depth counts segments from the left. C1b4 is C, 1, b, 4, so depth 3 leaves C1b; HV is one
  // segment, so HV0a at depth 2 leaves HV0. Depth 0 means no cut, and a depth beyond the last
  // segment changes nothing. A text without a comparable part gives an empty label.
  const struct {
    const char* label;
    std::int32_t depth;
    const char* cut;
  } cuts[] = {
      {"C1b4", 3, "C1b"}, {"C1b4", 4, "C1b4"}, {"C1b4", 9, "C1b4"},    {"C1b4", 0, "C1b4"},
      {"C1b4", 1, "C"},   {"HV0a", 2, "HV0"},  {"L3e1a2", 2, "L3"},    {"H10", 2, "H10"},
      {"H1a'b", 2, "H1"}, {"H1a'b", 5, "H1a"}, {"L3e1a2*", 4, "L3e1"}, {"R0+16362", 1, "R"},
      {"?", 2, ""},       {"12", 1, "12"},
  };
  for (const auto& c : cuts) {
    ModelOptions options;
    options.model = CompareModel::haplogroup;
    options.haplogroup_depth = c.depth;
    EXPECT_EQ(HaplotypeModel(options).label(c.label), c.cut) << c.label << " at " << c.depth;
  }
  ModelOptions options;
  options.model = CompareModel::haplogroup;
  options.haplogroup_depth = 3;
  // The tree's rows are read as written: a cut label has the parents the
  // tree gives that shorter label.
  options.tree = {{"C1b", "CZ"}, {"C1b4", "X"}};
  // Both sides are cut to three segments before they are compared, so C1b4 and C1b6 both become
  // C1b and match. CZ is then found as the parent of C1b, while the row for C1b4 is never reached,
  // which leaves X in conflict.
  check(HaplotypeModel(options), {
                                     {"C1b4", "C1b6", Outcome::match},
                                     {"C1b4", "C1b", Outcome::match},
                                     {"C1b4a", "C1b6'7", Outcome::match},
                                     {"C1b4", "C1c", Outcome::conflict},
                                     {"C1", "C1b4", Outcome::unresolved},
                                     {"CZ", "C1b4", Outcome::unresolved},
                                     {"X", "C1b4", Outcome::conflict},
                                 });
}

// What each model can read: a label that begins with a letter, a list of
// variants only; under exact anything.
TEST(HaplotypeModels, ReadableValues) {
  // Readability is a separate question from comparison: values that are not readable here, such as
  // "?" or "73G x", still get an outcome in the other tests. An empty text is an empty list of
  // variants and readable as such, but it is no haplogroup label.
  const struct {
    CompareModel model;
    const char* text;
    bool readable;
  } cases[] = {
      {CompareModel::exact, "???", true},
      {CompareModel::exact, "", true},
      {CompareModel::haplogroup, "H1a", true},
      {CompareModel::haplogroup, "h1", true},
      {CompareModel::haplogroup, "H1a'b", true},
      {CompareModel::haplogroup, "12", false},
      {CompareModel::haplogroup, "?", false},
      {CompareModel::haplogroup, "", false},
      {CompareModel::haplogroup, "*H1", false},
      {CompareModel::haplogroup, " H1", false},
      {CompareModel::variants, "73G 263G", true},
      {CompareModel::variants, "A73G,315.1C", true},
      {CompareModel::variants, "523d 16169Y", true},
      {CompareModel::variants, "", true},
      {CompareModel::variants, "73G H1", false},
      {CompareModel::variants, "???", false},
      {CompareModel::variants, "73", false},
      {CompareModel::variants, "73G,,x", false},
  };
  for (const auto& c : cases) {
    ModelOptions options;
    options.model = c.model;
    EXPECT_EQ(HaplotypeModel(options).readable(c.text), c.readable) << c.text;
  }
}

TEST(HaplotypeModels, VariantsWithOneDifferenceAllowed) {
  ModelOptions options;
  options.model = CompareModel::variants;
  // The tolerance is left at its default, under which one differing position is unresolved and two
  // are a conflict. Positions are counted, not tokens: 16294T against 16294A is one difference. An
  // insertion has a position apart from its base, so 16193.1C against 16193C makes two.
  check(HaplotypeModel(options),
        {
            {"16126C 16294T 73G", "73G,16126C,16294T", Outcome::match},
            {"16126C 16294T", "16126C", Outcome::unresolved},
            {"16126C 16294T", "16126C 16294A", Outcome::unresolved},  // one position, once
            {"16126C 16294T", "", Outcome::conflict},
            {"16126C 16294T 73G", "16294T 73A", Outcome::conflict},
            // Heteroplasmy: covers either base and the absence of a variant.
            {"16169Y", "", Outcome::match},
            {"16169Y", "16169C", Outcome::match},
            {"16169Y", "16169T", Outcome::match},
            {"16169Y", "16169A", Outcome::unresolved},
            {"16169Y", "16169R", Outcome::unresolved},
            {"16169Y 73G 263G", "73G 263G", Outcome::match},
            {"16169N", "16169G", Outcome::match},
            // Length variants at 309 and 315 are left out.
            {"263G 315.1C", "263G", Outcome::match},
            {"263G 309.1C 309.2C", "263G 315.1C", Outcome::match},
            {"309d", "", Outcome::match},
            {"309T", "", Outcome::unresolved},  // a base change there still counts
            // Other insertions and deletions are positions of their own.
            {"523d", "", Outcome::unresolved},
            {"523d 524d", "", Outcome::conflict},
            {"523del", "523d", Outcome::match},
            {"16193.1C", "", Outcome::unresolved},
            {"16193.1C", "16193C", Outcome::conflict},
            {"573.1CC", "573.1C", Outcome::unresolved},
            {"A73G", "73G", Outcome::match},
            {"73g", "73G", Outcome::match},
            // A token that is no variant differs from all but itself.
            {"73G x", "73G x", Outcome::match},
            {"73G x", "73G", Outcome::unresolved},
            {"xy zz", "", Outcome::conflict},
        });
}

TEST(HaplotypeModels, VariantsToleranceEdge) {
  ModelOptions options;
  options.model = CompareModel::variants;
  options.max_differences = 2;
  // The limit is inclusive: two differences at a tolerance of 2 are unresolved, three are a
  // conflict. 3Y adds nothing to the count, because a heteroplasmy covers the absence of a
  // variant.
  check(HaplotypeModel(options), {
                                     {"1A 2A", "", Outcome::unresolved},
                                     {"1A 2A 3A", "", Outcome::conflict},
                                     {"1A 2A 3Y", "", Outcome::unresolved},
                                 });
  // With no tolerance the unresolved outcome disappears from these rows: a single difference is a
  // conflict, and a covered heteroplasmy remains a match.
  options.max_differences = 0;
  check(HaplotypeModel(options), {
                                     {"1A", "", Outcome::conflict},
                                     {"1Y", "", Outcome::match},
                                 });
}

TEST(HaplotypeModels, IgnoredPositionsAreSet) {
  ModelOptions options;
  options.model = CompareModel::variants;
  // Setting the list replaces the default positions instead of adding to them, so 315.1C counts as
  // a difference again.
  options.ignore_positions = {16193};
  check(HaplotypeModel(options), {
                                     {"16193.1C", "", Outcome::match},
                                     {"315.1C", "", Outcome::unresolved},
                                 });
  // An empty list ignores nothing. The two insertions are then two differences, one more than the
  // default tolerance.
  options.ignore_positions.clear();
  check(HaplotypeModel(options), {
                                     {"309.1C 315.1C", "", Outcome::conflict},
                                 });
}

// Equal keys must imply a match, but a match need not imply equal keys: 16169Y matches both 16169C
// and 16169T, which differ from each other.
TEST(HaplotypeModels, KeysAreSharedOnlyByMatches) {
  ModelOptions options;
  options.model = CompareModel::variants;
  const HaplotypeModel variants(options);
  // Order, separator and an ignored length variant must all be gone from the key.
  EXPECT_EQ(variants.key("73G 263G 315.1C"), variants.key("263G,73G"));
  EXPECT_NE(variants.key("73G"), variants.key("73A"));
  options.model = CompareModel::haplogroup;
  const HaplotypeModel labels(options);
  EXPECT_EQ(labels.key("H1a+152"), labels.key("H1a*"));
  EXPECT_NE(labels.key("H1"), labels.key("H1a"));
  // Neither text has a label, so the key has to keep them as written; keys made from the empty
  // labels would join two values that conflict.
  EXPECT_NE(labels.key("?"), labels.key("!"));
}

}  // namespace
}  // namespace matriline
