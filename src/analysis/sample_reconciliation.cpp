// Each individual's samples become one haplotype, or set it aside.
#include "analysis/sample_reconciliation.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <unordered_map>

namespace matriline {

namespace {

constexpr std::string_view disagree_kind = "samples disagree";
constexpr std::size_t most_samples_shown = 10;

// How far down a nesting a label stands: the labels above it.
std::size_t depth_of(const HaplotypeModel::Reading& reading) {
  return reading.ancestors.size();
}

// The positions a value covers: a variant list's positions; the letters and
// digits of a label or string.
std::size_t positions_of(const HaplotypeModel::Reading& reading, const HaplotypeModel& model) {
  if (model.model() == CompareModel::variants) return reading.variants.variants.size();
  return static_cast<std::size_t>(
      std::count_if(reading.text.begin(), reading.text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      }));
}

// The distinct values of `texts` with how often each stands there, in byte
// order.
struct Value {
  std::string_view text;
  std::size_t count;
};
std::vector<Value> distinct_values(std::vector<std::string_view> texts) {
  std::sort(texts.begin(), texts.end());
  std::vector<Value> values;
  for (const std::string_view t : texts) {
    if (!values.empty() && values.back().text == t)
      ++values.back().count;
    else
      values.push_back({t, 1});
  }
  return values;
}

// Whether any two of the readings conflict.
bool any_conflict(const std::vector<HaplotypeModel::Reading>& readings,
                  const HaplotypeModel& model) {
  for (std::size_t i = 0; i < readings.size(); ++i)
    for (std::size_t j = i + 1; j < readings.size(); ++j)
      if (model.compare(readings[i], readings[j]) == Outcome::conflict) return true;
  return false;
}

// The value that distinct agreeing values become (see reconcile_samples).
std::string_view best_of(const std::vector<Value>& values,
                         const std::vector<HaplotypeModel::Reading>& readings,
                         const HaplotypeModel& model) {
  const bool nesting = model.model() == CompareModel::haplogroup;
  std::size_t best = 0;
  std::size_t best_rank = 0;
  std::size_t best_positions = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t rank = nesting ? depth_of(readings[i]) : values[i].count;
    const std::size_t positions = positions_of(readings[i], model);
    // The values come in byte order: a tie keeps the earlier one.
    if (i == 0 || rank > best_rank || (rank == best_rank && positions > best_positions)) {
      best = i;
      best_rank = rank;
      best_positions = positions;
    }
  }
  return values[best].text;
}

std::vector<HaplotypeModel::Reading> readings_of(const std::vector<Value>& values,
                                                 const HaplotypeModel& model) {
  std::vector<HaplotypeModel::Reading> readings;
  readings.reserve(values.size());
  for (const Value& v : values) readings.push_back(model.read(v.text));
  return readings;
}

// Gives out haplotype codes in order of first appearance, as intake does:
// past the usual limit of strings, the code no_haplotype stays "none".
class CodeBook {
 public:
  explicit CodeBook(Pedigree& pedigree) : pedigree_(pedigree) {}
  std::int32_t code_of(std::string_view text) {
    if (auto found = codes_.find(text); found != codes_.end()) return found->second;
    Pedigree& p = pedigree_;
    if (p.haplotype_count == no_haplotype) {
      p.haplotype_strings.emplace_back();
      ++p.haplotype_count;
    }
    const std::int32_t code = p.haplotype_count++;
    p.haplotype_strings.emplace_back(text);
    codes_.emplace(std::string(text), code);
    return code;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Pedigree& pedigree_;
  std::unordered_map<std::string, std::int32_t, Hash, std::equal_to<>> codes_;
};

// The warning about one individual set aside: its samples in line order.
std::string disagreement(const Pedigree& p, std::int32_t unit,
                         const std::vector<std::size_t>& group) {
  const SampleList& s = p.samples;
  std::string text =
      quoted(s.file) + ": individual " + p.id_text(unit) + ": its samples disagree: ";
  for (std::size_t i = 0; i < group.size() && i < most_samples_shown; ++i) {
    if (i > 0) text.append(", ");
    text.append(quoted(s.haplotype[group[i]]))
        .append(" (line ")
        .append(std::to_string(s.line[group[i]]))
        .append(")");
  }
  if (group.size() > most_samples_shown) text.append(", ...");
  text.append("; it is set aside from every pair and count");
  return text;
}

}  // namespace

SettledPedigree reconcile_samples(Pedigree pedigree, const HaplotypeModel& model, Diagnostics& d) {
  SettledPedigree out{std::move(pedigree), {}};
  Pedigree& p = out.pedigree;
  if (!p.samples.kept) return out;
  const SampleList& s = p.samples;
  const std::size_t n = s.size();
  // The samples by their individual's first row, each one's in line order;
  // mostly they come so already (one row each, in row order).
  const auto before = [&](std::size_t a, std::size_t b) {
    return s.first_row[a] != s.first_row[b] ? s.first_row[a] < s.first_row[b]
                                            : s.line[a] < s.line[b];
  };
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!std::is_sorted(order.begin(), order.end(), before))
    std::stable_sort(order.begin(), order.end(), before);

  p.h_list.clear();
  p.h_list.reserve(n);
  CodeBook codes(p);
  std::vector<std::size_t> group;
  std::vector<std::string_view> texts;
  for (std::size_t i = 0; i < n;) {
    const std::int32_t unit = s.unit[order[i]];
    const std::int64_t first = s.first_row[order[i]];
    group.clear();
    for (; i < n && s.first_row[order[i]] == first && s.unit[order[i]] == unit; ++i)
      group.push_back(order[i]);
    std::string_view settled = s.haplotype[group.front()];
    bool same = true;
    for (const std::size_t g : group) same = same && s.haplotype[g] == settled;
    if (!same) {
      texts.clear();
      for (const std::size_t g : group) texts.push_back(s.haplotype[g]);
      const std::vector<Value> values = distinct_values(texts);
      const std::vector<HaplotypeModel::Reading> readings = readings_of(values, model);
      if (any_conflict(readings, model)) {
        out.set_aside.push_back({unit, static_cast<std::int64_t>(p.h_list.size())});
        d.say_record(disagree_kind, disagreement(p, unit, group));
        continue;
      }
      settled = best_of(values, readings, model);
    }
    p.haplotype_table[unit] = codes.code_of(settled);
    p.h_list.push_back(unit);
  }
  p.h_count = static_cast<std::int64_t>(p.h_list.size());
  d.close_record_warnings();
  if (const std::size_t k = out.set_aside.size(); k > 0)
    d.say("set_aside",
          k == 1 ? std::string("1 individual is set aside, as its own samples disagree: it stands "
                               "in no pair and no count; --verdicts gives it the verdict "
                               "\"samples disagree\"")
                 : std::to_string(k) +
                       " individuals are set aside, as their own samples disagree: they stand in "
                       "no pair and no count; --verdicts gives them the verdict \"samples "
                       "disagree\"");
  return out;
}

}  // namespace matriline
