// Taking the values that the model cannot read as not sequenced.
#include "analysis/unreadable_values.hpp"

#include <algorithm>
#include <utility>

#include "model/diagnostics.hpp"

namespace matriline {

namespace {

// Values named in the warning, at most.
constexpr std::size_t named_values = 5;

}  // namespace

std::vector<std::int32_t> unreadable_units(const Pedigree& pedigree, const HaplotypeModel& model) {
  std::vector<std::int32_t> units;
  if (model.is_exact()) return units;
  std::vector<std::uint8_t> unreadable(pedigree.haplotype_strings.size(), 0);
  bool any = false;
  for (std::size_t code = 0; code < unreadable.size(); ++code)
    if (!model.readable(pedigree.haplotype_strings[code])) {
      unreadable[code] = 1;
      any = true;
    }
  if (!any) return units;
  std::vector<bool> met(static_cast<std::size_t>(std::max(pedigree.unit_count, 1)), false);
  for (const std::int32_t unit : pedigree.h_list) {
    const std::int32_t code = pedigree.haplotype_table[unit];
    if (code == no_haplotype || unreadable[static_cast<std::size_t>(code)] == 0) continue;
    if (met[static_cast<std::size_t>(unit)]) continue;
    met[static_cast<std::size_t>(unit)] = true;
    units.push_back(unit);
  }
  return units;
}

Pedigree without_haplotypes(Pedigree pedigree, const std::vector<std::int32_t>& units) {
  if (units.empty()) return pedigree;
  for (const std::int32_t unit : units) pedigree.haplotype_table[unit] = no_haplotype;
  std::size_t kept = 0;
  for (std::size_t p = 0; p < pedigree.h_list.size(); ++p)
    if (pedigree.haplotype_table[pedigree.h_list[p]] != no_haplotype)
      pedigree.h_list[kept++] = pedigree.h_list[p];
  pedigree.h_list.resize(kept);
  pedigree.h_count = static_cast<std::int64_t>(kept);
  return pedigree;
}

namespace {

// The warning of `count` unreadable values, the first of them shown with
// where they stand.
std::string warning_of(const HaplotypeModel& model, std::size_t count,
                       const std::function<std::string(std::size_t)>& shown) {
  const bool one = count == 1;
  const CompareModel m = model.model();
  const char* as = m == CompareModel::haplogroup ? (one ? "a haplogroup" : "haplogroups")
                   : m == CompareModel::steps
                       ? (one ? "a list of Y-STR markers" : "lists of Y-STR markers")
                       : (one ? "a variant list" : "variant lists");
  std::string text = std::to_string(count) + (one ? " haplotype cannot" : " haplotypes cannot") +
                     " be read as " + as + (one ? " and is taken" : " and are taken") +
                     " as not sequenced: ";
  for (std::size_t i = 0; i < count && i < named_values; ++i) {
    if (i > 0) text += ", ";
    text += shown(i);
  }
  if (count > named_values) text += ", ...";
  return text;
}

}  // namespace

std::string unreadable_warning(const Pedigree& pedigree, const HaplotypeModel& model,
                               const std::vector<std::int32_t>& units,
                               const std::function<std::string(std::int32_t unit)>& where) {
  return warning_of(model, units.size(), [&](std::size_t i) {
    return quoted(pedigree.haplotype_of(units[i])) + " (" + where(units[i]) + ")";
  });
}

std::vector<UnreadableSample> drop_unreadable_samples(SampleList& samples,
                                                      const HaplotypeModel& model) {
  std::vector<UnreadableSample> dropped;
  if (model.is_exact()) return dropped;
  SampleList kept;
  kept.kept = samples.kept;
  kept.file = samples.file;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::string_view text = samples.haplotype[i];
    if (model.readable(text))
      kept.add(samples.unit[i], samples.first_row[i], samples.line[i], text);
    else
      dropped.push_back({std::string(text), samples.line[i]});
  }
  if (!dropped.empty()) samples = std::move(kept);
  return dropped;
}

std::string unreadable_warning(const HaplotypeModel& model, const std::string& file,
                               const std::vector<UnreadableSample>& samples) {
  return warning_of(model, samples.size(), [&](std::size_t i) {
    return quoted(samples[i].value) + " (line " + std::to_string(samples[i].line) + " of " +
           quoted(file) + ")";
  });
}

}  // namespace matriline
