// The run's relation under variants and steps against the model's own
// comparison of the two strings, read anew: plain variant lists are compared
// through their packed form (the run's commonest positions as bit planes,
// the other entries as sorted rare entries), marker lists slot by slot, and
// each must give what the entry-by-entry count gives.
#include "analysis/haplotype_relation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/haplotype_models.hpp"
#include "model/pedigree.hpp"

namespace matriline {
namespace {

// Lists in the shape that stresses the packed form: a background that most
// lists share, with a base changed now and then; more often-held positions
// than the common bits hold, so that rare entries meet at one position with
// the same or another base; deletions, insertions, ignored length variants,
// unread tokens, a position written twice, and ambiguity codes, whose lists
// are compared entry by entry, also against packed ones.
std::vector<std::string> random_lists(std::uint32_t seed, std::size_t count) {
  std::mt19937 draw(seed);
  auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(draw() % n); };
  const char bases[] = {'A', 'C', 'G', 'T'};
  const char ambiguous[] = {'R', 'Y', 'N'};
  std::vector<std::uint32_t> background;
  for (int k = 0; k < 6; ++k) background.push_back(100 + 37 * static_cast<std::uint32_t>(k));
  // Positions that many lists hold: more than the 64 common bits.
  const std::uint32_t often = 40 + below(100);
  std::vector<std::string> lists;
  for (std::size_t n = 0; n < count; ++n) {
    std::string text;
    auto add = [&](const std::string& token) { text += (text.empty() ? "" : " ") + token; };
    for (const std::uint32_t p : background)
      if (below(8) != 0) add(std::to_string(p) + (below(10) == 0 ? bases[below(4)] : 'A'));
    const std::uint32_t own = below(5);
    for (std::uint32_t k = 0; k < own; ++k) {
      const std::uint32_t p = 1000 + below(often);
      switch (below(12)) {
        case 0:
          add(std::to_string(p) + "d");
          break;
        case 1:
          add(std::to_string(p) + ".1" + bases[below(4)]);
          break;
        case 2:
          add("315.1C");  // an ignored length variant
          break;
        case 3:
          add(below(2) == 0 ? "xyz" : "q" + std::to_string(below(3)));  // unread
          break;
        case 4:
          if (below(4) == 0) add(std::to_string(p) + ambiguous[below(3)]);
          break;
        case 5:  // written twice, with the same base
          add(std::to_string(p) + "G");
          add(std::to_string(p) + "G");
          break;
        default:
          add(std::to_string(p) + bases[below(2)]);
      }
    }
    lists.push_back(text);
  }
  return lists;
}

TEST(HaplotypeRelation, PackedListsCompareAsTheModelDoes) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    Pedigree p;
    p.haplotype_strings = random_lists(seed, 160);
    for (const std::int32_t limit : {0, 1, 2, 3, 5}) {
      ModelOptions options;
      options.model = CompareModel::variants;
      options.max_differences = limit;
      const HaplotypeModel model(options);
      const HaplotypeRelation relation(p, model);
      const std::vector<std::string>& s = p.haplotype_strings;
      for (std::size_t a = 0; a < s.size(); ++a)
        for (std::size_t b = 0; b < s.size(); ++b)
          ASSERT_EQ(relation.between(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)),
                    model.compare(s[a], s[b]))
              << "seed " << seed << ", limit " << limit << ": \"" << s[a] << "\" and \"" << s[b]
              << "\"";
    }
  }
}

// The packed count with and without the processor's popcnt (the first only
// where the processor has it) gives each pair the same number.
TEST(HaplotypeRelation, PackedCountsAgreeWithAndWithoutPopcnt) {
  Pedigree p;
  p.haplotype_strings = random_lists(99, 200);
  ModelOptions options;
  options.model = CompareModel::variants;
  const HaplotypeRelation relation(p, HaplotypeModel(options));
  const auto& core = *relation.core();
  using Core = HaplotypeRelation::Core;
  for (std::size_t a = 0; a < core.packed.size(); ++a)
    for (std::size_t b = 0; b < core.packed.size(); ++b) {
      if (core.packed[a].rare_begin == Core::unpacked ||
          core.packed[b].rare_begin == Core::unpacked)
        continue;
      const std::int32_t portable =
          Core::packed_differences_portable(core.packed[a], core.packed[b], core.rare.data());
      EXPECT_EQ(portable, count_differences(core.variants[a], core.variants[b], 1000));
      if (core.popcount_instruction) {
        EXPECT_EQ(Core::packed_differences_popcnt(core.packed[a], core.packed[b], core.rare.data()),
                  portable);
      }
    }
}

// Marker lists in the shapes the packed steps meet: a shared panel with a
// value changed here and there, markers only some lists have, multi-copy
// markers with as many or other numbers of copies, names in other case, a
// marker named twice, and lists that stay unpacked (an unread token, a
// large value, many copies), also against packed ones.
std::vector<std::string> random_markers(std::uint32_t seed, std::size_t count) {
  std::mt19937 draw(seed);
  auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(draw() % n); };
  std::vector<std::string> lists;
  for (std::size_t n = 0; n < count; ++n) {
    std::string text;
    auto add = [&](const std::string& token) { text += (text.empty() ? "" : ",") + token; };
    for (std::uint32_t m = 0; m < 8; ++m)
      if (below(10) != 0)
        add((below(6) == 0 ? "dys" : "DYS") + std::to_string(390 + m) + "=" +
            std::to_string(12 + m + (below(4) == 0 ? below(5) : 2)));
    const std::uint32_t copies = below(4);
    if (copies > 0) {
      std::string values;
      for (std::uint32_t k = 0; k < copies; ++k)
        values += (k == 0 ? "" : "-") + std::to_string(11 + below(4));
      add("DYS385=" + values);
    }
    switch (below(10)) {
      case 0:
        add("DYS19=" + std::to_string(14 + below(2)));
        add("DYS19=" + std::to_string(14 + below(2)));  // named twice
        break;
      case 1:
        add("junk");
        break;
      case 2:
        add("DYS464=40000");
        break;
      case 3:
        add("DYF387=30-31-32-33-34");
        break;
      default:
        break;
    }
    lists.push_back(text);
  }
  return lists;
}

TEST(HaplotypeRelation, PackedMarkersCompareAsTheModelDoes) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    Pedigree p;
    p.haplotype_strings = random_markers(seed, 120);
    for (const std::int32_t limit : {0, 1, 2, 4, 8}) {
      ModelOptions options;
      options.model = CompareModel::steps;
      options.max_differences = limit;
      const HaplotypeModel model(options);
      const HaplotypeRelation relation(p, model);
      ASSERT_GT(relation.core()->marker_slots, 0u);
      const std::vector<std::string>& s = p.haplotype_strings;
      for (std::size_t a = 0; a < s.size(); ++a)
        for (std::size_t b = 0; b < s.size(); ++b)
          ASSERT_EQ(relation.between(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)),
                    model.compare(s[a], s[b]))
              << "seed " << seed << ", limit " << limit << ": \"" << s[a] << "\" and \"" << s[b]
              << "\"";
    }
  }
}

}  // namespace
}  // namespace matriline
