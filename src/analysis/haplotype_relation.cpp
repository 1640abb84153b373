// Reading every haplotype string of a pedigree once under the chosen model.
#include "analysis/haplotype_relation.hpp"

#include <string>
#include <unordered_map>
#include <utility>

namespace matriline {

HaplotypeRelation::HaplotypeRelation(const Pedigree& pedigree, HaplotypeModel model)
    : model_(std::move(model)) {
  if (exact()) return;
  const std::size_t codes = pedigree.haplotype_strings.size();
  readings_.reserve(codes);
  key_.reserve(codes);
  std::unordered_map<std::string, std::int32_t> key_number;
  for (const std::string& text : pedigree.haplotype_strings) {
    readings_.push_back(model_.read(text));
    const auto [it, fresh] =
        key_number.try_emplace(model_.key(text), static_cast<std::int32_t>(key_number.size()));
    key_.push_back(it->second);
  }
}

}  // namespace matriline
