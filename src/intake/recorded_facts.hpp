// The facts besides the links that the records of the text forms give of
// each unit (sex, birth year, herd, family), kept as registration enters
// the records and handed to the pedigree at the end (see RecordedFacts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "intake/registration.hpp"
#include "intake/text_record.hpp"
#include "model/pedigree.hpp"
#include "model/text_list.hpp"

namespace matriline {

// A herd value that means none: one with no letter and no digit (empty,
// "-", "?"), or NA or N/A in any case. "0" is a herd like any other.
bool is_missing_herd(std::string_view text);

class FactNotes {
 public:
  // Record `record`, that of `unit`, gives its sex, birth year and herd
  // where it has them; each replaces what an earlier record gave.
  void note(std::int32_t unit, const TextRecord& record);
  // Hands the facts to `pedigree`, each list at unit_count entries where
  // some record gave one. `keys`, by unit, are the registrar's keys when
  // records carried families ("FID\tIID", a bare ID for a unit without a
  // family); null otherwise. The families are numbered from them.
  void settle(Pedigree& pedigree, const TextList* keys);

 private:
  RecordedFacts facts_;
  std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> herds_;
  // Records mostly come herd by herd: the last herd met is looked up first.
  std::string last_herd_;
  std::int32_t last_herd_number_ = -1;
};

}  // namespace matriline
