// The per-unit facts of the text forms: each list grows with the units
// that have one, and is sized to the pedigree at the end.
#include "intake/recorded_facts.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace matriline {

namespace {

// Writes one entry, first growing the list with `none` where the unit lies beyond its end. Growth
// at least doubles the list, so that it is seldom moved: from 4 entries, unit 5 gives 8 and unit
// 20 gives 21.
template <typename T>
void set_fact(std::vector<T>& list, std::int32_t unit, T value, T none) {
  const auto u = static_cast<std::size_t>(unit);
  if (list.size() <= u) list.resize(std::max(2 * list.size(), u + 1), none);
  list[u] = value;
}

// Folds ASCII letters only, whatever the locale; the sizes are compared first because std::equal
// is given no end for `b`.
bool same_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto fold = [](char c) {
             return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
           };
           return fold(x) == fold(y);
         });
}

}  // namespace

bool is_missing_herd(std::string_view text) {
  if (same_folded(text, "NA") || same_folded(text, "N/A")) return true;
  return std::none_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

void FactNotes::note(std::int32_t unit, const TextRecord& r) {
  // A 0 means that the record does not give the fact, so an earlier value stays.
  if (r.sex != 0) set_fact<char>(facts_.sex, unit, r.sex, 0);
  if (r.birth_year != 0) set_fact(facts_.birth_year, unit, r.birth_year, no_birth_year);
  if (r.herd.empty() || is_missing_herd(r.herd)) return;
  if (last_herd_number_ < 0 || r.herd != last_herd_) {
    // The size is taken before the insertion, so new herds are numbered 0, 1, 2 in order of
    // appearance, and a known one keeps its number.
    const auto [it, fresh] =
        herds_.try_emplace(std::string(r.herd), static_cast<std::int32_t>(herds_.size()));
    last_herd_.assign(r.herd);
    last_herd_number_ = it->second;
  }
  set_fact(facts_.herd, unit, last_herd_number_, -1);
}

void FactNotes::settle(Pedigree& p, const TextList* keys) {
  const auto units = static_cast<std::size_t>(p.unit_count);
  // Cuts what set_fact grew beyond the units, or fills up the rest; an empty list stays empty, as
  // no record gave that fact.
  if (!facts_.sex.empty()) facts_.sex.resize(units, 0);
  if (!facts_.birth_year.empty()) facts_.birth_year.resize(units, no_birth_year);
  if (!facts_.herd.empty()) facts_.herd.resize(units, -1);
  if (keys != nullptr) {
    // A unit's family is its key's part before the tab; the units of one
    // family mostly come together.
    facts_.family.assign(units, -1);
    std::unordered_map<std::string_view, std::int32_t> numbers;
    std::string_view last;
    std::int32_t last_number = -1;
    // Unit 0 and units without a family stay at -1. Keys "A\t1", "A\t2", "7" and "B\t1" for units
    // 1 to 4 give 0, 0, -1 and 1.
    for (std::size_t u = 1; u < units && u < keys->size(); ++u) {
      const std::string_view key = (*keys)[u];
      const std::size_t tab = key.find('\t');
      if (tab == std::string_view::npos) continue;
      const std::string_view family = key.substr(0, tab);
      if (last_number < 0 || family != last) {
        last_number =
            numbers.try_emplace(family, static_cast<std::int32_t>(numbers.size())).first->second;
        last = family;
      }
      facts_.family[u] = last_number;
    }
  }
  p.facts = std::move(facts_);
  facts_ = RecordedFacts();
}

}  // namespace matriline
