// Registration: how records enter the pedigree's tables, and the intake
// state that lives while the pedigree is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "intake/record_format.hpp"
#include "model/diagnostics.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// What registration keeps besides the pedigree while the input is read.
struct Intake {
  Pedigree& pedigree;
  Diagnostics& diagnostics;
  char separator = ',';
  // Haplotype strings to their codes.
  std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> haplotype_index;
  // Record number and warning state of each unit that carries a haplotype,
  // for the warnings about individuals sampled in several records.
  struct HaplotypeOrigin {
    std::int64_t record = 0;
    bool warned = false;
  };
  std::unordered_map<std::int32_t, HaplotypeOrigin> haplotype_origin;
  std::int32_t current_unit = 0;  // the unit of the record being entered

  Intake(Pedigree& p, Diagnostics& d, char sep) : pedigree(p), diagnostics(d), separator(sep) {}
};

// Counts the record and says why it is skipped, if it is; true when it is
// well-formed and to be registered.
bool count_record(Intake& intake, const ParsedRecord& record);

// Enters the haplotype of the current unit's record: warns about a second
// haplotype record of one individual, then gives the string its code.
void enter_haplotype(Intake& intake, std::string_view token);

// Makes every unit index below `units` valid in the unit tables.
void make_room_for_units(Pedigree& pedigree, std::size_t units);

// Grows the unit tables ahead for about `units` units, and the parts of the
// ID index for `index_ids` IDs, when the size of the input tells that many
// are coming. With a pool, the first touches of the pages that registration
// fills anyway (the ID, parent and haplotype tables and the index) are
// shared out among its threads.
void expect_units(Pedigree& pedigree, std::size_t units, std::size_t index_ids,
                  WorkerPool* pool = nullptr);

}  // namespace matriline
