// The pedigree after intake: the unit tables, h_list, the haplotype strings
// and the ID index, with the conventions that every step reads them by.
//
// Conventions of the data model, for every folder of the program:
// - an ID is the signed 32-bit number by which the pedigree file names
//   someone; as a parent ID, 0 means that no parent is recorded; in a form
//   whose IDs are text, each ID text gets the number of its unit, and
//   id_labels keeps the text by that number: reports print IDs through
//   id_text();
// - a unit index names a unit in the unit tables; 0 is nobody, and units
//   are given out from 1 in the order their IDs are first met;
// - a haplotype code names a slot of haplotype_strings, given out from 0 in
//   order of first appearance; no_haplotype is none;
// - an h_list position indexes h_list, the units of the records with a
//   haplotype in record order (for the forms that keep samples, each
//   individual once, at its first row); conflicts are kept per position;
// - tables take a unit index or an h_list position as it is (any integer
//   type), so that domain code needs no casts to index them;
// - counters that count records or pairs are 64-bit so that large inputs
//   cannot overflow them; every value the reports print fits their formats;
// - each step is a function of its inputs that returns its result; the
//   pedigree does not change after intake, but for the reconciliation of
//   the samples that intake keeps by individual (see SampleList), which
//   makes h_list and the haplotype codes from them before any comparison.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/diagnostics.hpp"
#include "model/text_list.hpp"
#include "model/unit_table.hpp"
#include "platform/partitioned_map.hpp"

namespace matriline {

inline constexpr std::int32_t no_haplotype = 501;  // the usual limit of 500 strings, plus one

// The map from external ID to unit index (0 = absent).
using IdIndex = PartitionedMap;

// A list indexed by h_list position (or any other position) as it is.
template <typename T>
class PositionList : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  template <typename I>
  T& operator[](I i) {
    return std::vector<T>::operator[](static_cast<std::size_t>(i));
  }
  template <typename I>
  const T& operator[](I i) const {
    return std::vector<T>::operator[](static_cast<std::size_t>(i));
  }
};

// The samples of the individuals of a form that keeps them apart (the text
// forms, and a haplotype table with any form), one entry per sample in the
// order they were read: its individual's unit, the record of the
// individual's first row (the place that the individual takes in h_list),
// the line it was read from, and its haplotype. Intake then leaves h_list
// and the haplotype codes empty: they are made from the samples once the
// samples of each individual are reconciled.
struct SampleList {
  bool kept = false;  // intake kept the samples: h_list is made from them
  std::string file;   // the file whose lines `line` counts
  std::vector<std::int32_t> unit;
  std::vector<std::int64_t> first_row;
  std::vector<std::int64_t> line;
  TextList haplotype;

  std::size_t size() const { return unit.size(); }
  void add(std::int32_t u, std::int64_t first, std::int64_t at, std::string_view text) {
    unit.push_back(u);
    first_row.push_back(first);
    line.push_back(at);
    haplotype.push_back(text);
  }
};

// A birth year that no record gives.
inline constexpr std::int32_t no_birth_year = INT32_MIN;

// What the records of the text forms tell of each unit besides its links,
// by unit index. Each list is empty when the input tells none of it (the
// native form never does), and has unit_count entries otherwise. A unit's
// sex, birth year and herd are those of the last of its records that gives
// one, as its links are those of its last record: a later row corrects an
// earlier one; a unit named only as a parent has none. Its family is that
// of its key (a .fam's FID, a table's family column), the parents' the
// family of the record that names them.
struct RecordedFacts {
  std::vector<char> sex;                 // 'M', 'F'; 0: not known
  std::vector<std::int32_t> birth_year;  // no_birth_year: not known
  // A herd's or a family's number, from 0 in the order the units that
  // carry them come; -1: none.
  std::vector<std::int32_t> herd;
  std::vector<std::int32_t> family;
};

struct Pedigree {
  // Unit tables, indexed by unit index; they have one length, at least
  // unit_count.
  UnitTable ID_table;
  UnitTable father_table;
  UnitTable mother_table;
  UnitTable haplotype_table;  // a haplotype code, or no_haplotype

  // Units of the records with a haplotype; for the forms that keep samples,
  // each settled individual once, in the order of its first row.
  PositionList<std::int32_t> h_list;
  std::vector<std::string> haplotype_strings;
  IdIndex id_index;
  // The ID texts by ID value, for forms whose IDs are text; empty when IDs
  // are numbers and print as such.
  TextList id_labels;
  // The names by unit index, for forms that give them with the records;
  // empty otherwise (the native form's names are read again when needed).
  TextList unit_names;
  // The samples by individual, for the forms that keep them (see
  // SampleList); empty for the native form's own records.
  SampleList samples;
  // The sex, birth year, herd and family of each unit, as the text forms
  // give them.
  RecordedFacts facts;

  std::int32_t unit_count = 1;  // unit indices in use, nobody included
  std::int64_t h_count = 0;     // records with a haplotype: h_list's length
  std::int32_t haplotype_count = 0;
  std::int64_t record_count = 0;  // records read, blank and repeated ones included

  std::int64_t positions() const { return static_cast<std::int64_t>(h_list.size()); }
  // The haplotype string of a unit that carries one.
  const std::string& haplotype_of(std::int32_t unit) const {
    return haplotype_strings[haplotype_table[unit]];
  }
  std::int32_t id_of(std::int32_t unit) const { return ID_table[unit]; }
  // The ID of a unit as the reports print it.
  std::string id_text(std::int32_t unit) const {
    if (id_labels.empty()) return std::to_string(ID_table[unit]);
    return std::string(id_labels[static_cast<std::size_t>(ID_table[unit])]);
  }
};

// Lengths at which the tables are reserved at the start of a run. The unit
// tables, h_list and the removal list grow beyond them when an input needs
// it. 30003 is three entries per unit of the usual 10 000, plus three.
struct Capacities {
  std::size_t ID_table = 30003;
  std::size_t father_table = 30003;
  std::size_t mother_table = 30003;
  std::size_t haplotype_table = 30003;
  std::size_t conflict_count = 30003;
  std::size_t informative_node = 30003;
  std::size_t h_list = 10000;
  std::size_t first_pedigre = 500;
  std::size_t second_pedigre = 500;
  std::size_t misplaced = 10000;
};

// The tables reserved at the start of a run, before any record is read. The
// steps take them over: intake the pedigree's, the comparison conflict_count
// and informative_node, pruning misplaced.
struct StartTables {
  Pedigree pedigree;
  UnitTable conflict_count;
  UnitTable informative_node;
  std::vector<std::int32_t> misplaced;
};

// Reserves and initialises every table in the fixed order, each at its
// capacity. An input that cannot need that much (at most `most_units` units,
// from its size) keeps its tables at that length: each is still reserved at
// its capacity first, to tell whether memory allows it, and freed again, so
// that a small run takes its tables from the heap. The two lineage lists,
// first_pedigre and second_pedigre, are reserved for that check alone: the
// comparison walks lines through the maternal forest instead. A table that
// cannot be reserved throws the start-up RunError "error, not enough memory
// for TABLE" (resources), and no later table is tried.
inline constexpr std::size_t any_units = static_cast<std::size_t>(-1);
StartTables reserve_tables(const Capacities& capacities, std::size_t most_units = any_units);

}  // namespace matriline
