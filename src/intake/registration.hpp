// Registration: how records enter the pedigree's tables, and the intake
// state that lives while the pedigree is read.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "intake/record_format.hpp"
#include "model/diagnostics.hpp"
#include "model/line.hpp"
#include "model/pedigree.hpp"
#include "platform/open_table.hpp"
#include "platform/tuning.hpp"

namespace matriline {

class WorkerPool;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A record number (clamped to the 32-bit range, 0: none) by unit, for the
// units that have one: open addressing while few units have one (a table by
// unit would cost 4 bytes for every unit), a table by unit once they are
// many (probing a map of millions misses the cache more often).
class UnitRecords {
 public:
  // The entry of `unit` (> 0), 0 when new.
  std::int32_t& operator[](std::int32_t unit) {
    const auto u = static_cast<std::size_t>(unit);
    if (dense_) {
      if (table_.size() <= u) table_.resize(std::bit_ceil(u + 1), 0);
      return table_[u];
    }
    highest_ = std::max(highest_, u);
    if (tuning::units_per_record_map * (map_.used() + 1) > highest_ + tuning::record_map_slack) {
      // Many units have an entry: the table is faster, and takes little
      // more memory (see tuning::units_per_record_map).
      make_dense();
      return (*this)[unit];
    }
    Slot& slot = map_.probe(hash(unit), [unit](const Slot& s) { return s.unit == unit; });
    if (!slot.empty()) return slot.record;
    if (!map_.fill(slot, {unit, 0})) return slot.record;
    map_.resize(2 * map_.size(), [](const Slot& s) { return hash(s.unit); });
    return map_.probe(hash(unit), [unit](const Slot& s) { return s.unit == unit; }).record;
  }

 private:
  struct Slot {
    std::int32_t unit;
    std::int32_t record;
    bool empty() const { return unit == 0; }
  };
  static std::uint64_t hash(std::int32_t unit) {
    return static_cast<std::uint32_t>(unit) * 0x9E3779B1u;
  }
  void make_dense() {
    dense_ = true;
    table_.assign(std::bit_ceil(highest_ + 1), 0);
    map_.for_each([this](const Slot& s) { table_[static_cast<std::size_t>(s.unit)] = s.record; });
    map_ = Map();
  }
  using Map = OpenTable<Slot, tuning::record_map_load>;
  Map map_{tuning::least_record_map_slots};
  std::size_t highest_ = 0;  // the highest unit asked for
  bool dense_ = false;
  std::vector<std::int32_t> table_;
};

// What registration keeps besides the pedigree while the input is read.
struct Intake {
  Pedigree& pedigree;
  Diagnostics& diagnostics;
  char separator = ',';
  // Haplotype strings to their codes.
  std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> haplotype_index;
  // By unit, the record of its last haplotype (clamped to the 32-bit range;
  // 0: none yet), and the units already warned about a second one: for the
  // warnings about individuals sampled in several records. Open addressing
  // over the sequenced units alone: a node map rehashed again and again for
  // millions of them, and a table by unit costs 4 bytes for every unit.
  UnitRecords haplotype_record;
  std::unordered_set<std::int32_t> haplotype_warned;
  // By unit, the record that last changed its mother link (clamped to the
  // 32-bit range), and the units already warned about a replaced mother.
  UnitTable mother_record;
  std::unordered_set<std::int32_t> mother_warned;
  std::int32_t current_unit = 0;  // the unit of the record being entered

  // What the warnings after reading need: blank records, those that want
  // separators and of them those that hold three ';' or tabs, and those
  // with text after an integer, with the first of them.
  std::int64_t blank_records = 0;
  std::int64_t few_separator_records = 0;
  std::int64_t semicolon_records = 0;
  std::int64_t tab_records = 0;
  std::int64_t text_after_integer_records = 0;
  std::string first_text_after_integer;  // "record N: ID \"100-A\" read as 100"

  // While set, record warnings wait here with their record number, for a
  // registrar that enters the records of a chunk on several threads and
  // says their warnings in record order afterwards.
  struct HeldWarning {
    std::int64_t record;
    int stage;  // within one record: 0 its text, 1 its mother, 2 its haplotype
    std::string_view kind;
    std::string text;
  };
  std::vector<HeldWarning>* held = nullptr;
  // The samples of a haplotype table, which replace the records' own
  // haplotypes; none: the records' own.
  class SampleTable* samples = nullptr;
  // The line followed: under paternal the father's ID stands in the
  // mother's place (mother_table, mother_record), and the warnings about it
  // speak of the father.
  Line line = Line::maternal;

  Intake(Pedigree& p, Diagnostics& d, char sep) : pedigree(p), diagnostics(d), separator(sep) {}
};

// A warning about record `record` of a kind that may repeat over a file:
// said at once through Diagnostics::say_record, or held (see Intake::held).
// `kind` must outlive the reading.
void say_record(Intake& intake, std::int64_t record, int stage, std::string_view kind,
                std::string text);

// Counts the record and says why it is skipped, if it is; true when it is
// well-formed and to be registered. Notes what the warnings after reading
// need; `first_text` is the field text that a record with text after an
// integer quotes, needed only for the first such record of the input.
bool count_record(Intake& intake, const ParsedRecord& record, std::string_view first_text = {});

// Registers that record `record` changes the mother link of `unit` from
// `old_mother` to `new_mother` (units; 0 = none); nothing when they are
// equal. Warns, once per individual, when a mother she had is replaced
// (a later record with another mother, or with none): the maternal line
// changes. Giving a mother to a unit that had none says nothing.
void note_mother(Intake& intake, std::int32_t unit, std::int32_t old_mother,
                 std::int32_t new_mother, std::int64_t record);

// The warning of note_mother for a mother set by record `set_by` (as kept
// in mother_record), for a registrar that keeps mother_record itself.
void warn_mother_replaced(Intake& intake, std::int32_t unit, std::int32_t old_mother,
                          std::int32_t new_mother, std::int64_t record, std::int64_t set_by);

// Warns, for record `record`, about a second haplotype record of `unit`,
// whose last one was record `earlier_record` (as kept, see kept_record) with
// the string `old`: once per individual that it is sampled again, and each
// time that `token` replaces another string.
void warn_haplotype_repeated(Intake& intake, std::int32_t unit, std::int64_t record,
                             std::int32_t earlier_record, std::string_view old,
                             std::string_view token);

// A record number as mother_record keeps it.
inline std::int32_t kept_record(std::int64_t record) {
  return record > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(record);
}

// Ends the reading of one input: closes the record warnings with their
// counts, says what the file seems to be when most records want
// separators, then `unended` (the reader's note on bytes after the last
// record, may be empty), the records with text after an integer, and
// whether nothing was read.
void finish_intake(Intake& intake, std::string_view unended, std::string_view file_name,
                   bool had_bytes);

// Warns when an input that held bytes gave no individual: the run goes on,
// with empty reports, but that is seldom what was meant.
void warn_if_nothing_read(const Pedigree& pedigree, Diagnostics& diagnostics,
                          std::string_view file_name, bool had_bytes);

// Warns about each individual recorded as the mother of more than
// tuning::crowded_mother_children individuals, in unit order (capped as
// record warnings are): such a mother is more often a placeholder for an
// unknown one, which --missing-parents reads as none. With a pool, a large
// pedigree's children are counted on its threads.
void warn_crowded_mothers(const Pedigree& pedigree, Diagnostics& diagnostics,
                          WorkerPool* pool = nullptr);

// Enters the haplotype of the current unit's record: warns about a second
// haplotype record of one individual, then gives the string its code.
void enter_haplotype(Intake& intake, std::string_view token);

// Gives the current unit the code of `token`, without a word: for samples
// whose warnings their registrar says itself.
void give_haplotype(Intake& intake, std::string_view token);

// Gives `token`, a string the pedigree does not hold yet, the next code,
// which it returns.
std::int32_t add_haplotype_string(Pedigree& pedigree, std::string_view token);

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
