// One record after another into the tables.
#include "support/serial_registration.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "intake/record_format.hpp"
#include "intake/sex_roles.hpp"

namespace matriline::test_support {

// Room for one unit comes first because slot 0 is what a record's parent columns point to when the
// parent ID is 0. intake_ is declared after pedigree and says, so both exist when it takes them.
SerialIntake::SerialIntake(char separator) : intake_(pedigree, says, separator) {
  make_room_for_units(pedigree, 1);
}

// Offers unit_count as the number for an unknown ID: with a count of 5, a new ID becomes unit 5,
// the tables grow to 6 slots and the count becomes 6. A known ID keeps its unit and changes
// nothing.
std::int32_t SerialIntake::unit_of(std::int32_t id, bool& inserted) {
  Pedigree& p = pedigree;
  const std::int32_t unit = p.id_index.find_or_insert(id, p.unit_count, inserted);
  if (inserted) {
    // The tables must grow before ID_table is written at the new unit.
    make_room_for_units(p, static_cast<std::size_t>(unit) + 1);
    p.ID_table[unit] = id;
    ++p.unit_count;
  }
  return unit;
}

// Must run before the other three operations for a record, since it sets the current_unit whose
// entries they fill.
void SerialIntake::register_unit(std::int32_t id, bool has_haplotype) {
  bool inserted = false;
  const std::int32_t unit = unit_of(id, inserted);
  // This does not depend on `inserted`, so a unit first met as a parent is listed too, and one
  // with two haplotype records is listed twice.
  if (has_haplotype) {
    pedigree.h_list.push_back(unit);
    ++pedigree.h_count;
  }
  intake_.current_unit = unit;
}

void SerialIntake::register_father(std::int32_t id) {
  bool inserted = false;
  const std::int32_t father = id == 0 ? 0 : unit_of(id, inserted);  // may grow the tables
  pedigree.father_table[intake_.current_unit] = father;
}

void SerialIntake::register_mother(std::int32_t id) {
  bool inserted = false;
  const std::int32_t mother = id == 0 ? 0 : unit_of(id, inserted);  // may grow the tables
  const std::int32_t unit = intake_.current_unit;
  // note_mother needs the mother held so far beside the new one, so it runs before the entry is
  // overwritten.
  note_mother(intake_, unit, pedigree.mother_table[unit], mother, pedigree.record_count);
  pedigree.mother_table[unit] = mother;
}

void SerialIntake::register_haplotype(std::string_view token) {
  enter_haplotype(intake_, token);
}

void SerialIntake::enter_record(std::string_view text, bool lf_inside) {
  ParsedRecord r = parse_record(text, intake_.separator);
  if (lf_inside) r.notes |= ParsedRecord::lf_inside;
  const int field = r.first_field_with_text();
  // When count_record returns false, the record leaves no unit, link or haplotype behind.
  if (!count_record(intake_, r, field != 0 ? field_text(text, intake_.separator, field) : ""))
    return;
  register_unit(r.ids[0], r.has_haplotype);
  const auto unit = static_cast<std::size_t>(intake_.current_unit);
  if (last_record_.size() <= unit) last_record_.resize(unit + 1, 0);
  // A later record of the same unit overwrites the earlier one.
  last_record_[unit] = kept_record(pedigree.record_count);
  // An ID of 0 is left out, as it would equal an absent parent's 0.
  if (r.ids[0] != 0 && (r.ids[0] == r.ids[1] || r.ids[0] == r.ids[2]))
    own_parent_.emplace_back(kept_record(pedigree.record_count), intake_.current_unit);
  // New IDs are numbered in the order individual, father, mother: in 11,0,5 with both new, 11 gets
  // the lower unit.
  register_father(r.ids[1]);
  register_mother(r.ids[2]);
  if (r.has_haplotype) register_haplotype(r.token);
}

void SerialIntake::enter_all(std::string_view bytes) {
  // Input with neither CR nor LF is read as CR-ended, so no record ends and all of it counts as
  // left over.
  const bool unix_text =
      bytes.find('\r') == std::string_view::npos && bytes.find('\n') != std::string_view::npos;
  if (unix_text)
    says.say(
        "unix_text",
        "\"pedigree\": holds no CR byte, so it is read with LF line ends: each LF ends a record");
  const LineEnds ends = unix_text ? LineEnds::lf : LineEnds::cr;
  const char end = record_end(ends);
  std::string raw;
  bool saw_end = false;
  for (char c : bytes) {
    if (c != end) {
      raw.push_back(c);
      continue;
    }
    saw_end = true;
    std::string text;
    // In CR LF input the LF of each pair opens the next raw record, and is dropped here.
    for (char k : raw)
      if (k != '\n') text.push_back(k);
    enter_record(text, !unix_text && lf_inside(raw));
    raw.clear();
  }
  // LF bytes do not count: after a final CR LF, raw holds one LF and `left` is 0.
  const auto left = static_cast<std::size_t>(
      raw.size() - static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\n')));
  RoleSources sources;
  // Both lookups give 0 for a unit beyond their table, such as one named only as a parent after
  // the last resize.
  sources.line_link_record = [&](std::int32_t c) {
    return static_cast<std::size_t>(c) < intake_.mother_record.size() ? intake_.mother_record[c]
                                                                      : 0;
  };
  sources.other_link_record = [&](std::int32_t c) {
    return static_cast<std::size_t>(c) < last_record_.size()
               ? last_record_[static_cast<std::size_t>(c)]
               : 0;
  };
  sources.own_parent = &own_parent_;
  check_sex_roles(intake_, sources);
  finish_intake(intake_, unended_note("pedigree", ends, saw_end, left), "pedigree", !bytes.empty());
}

}  // namespace matriline::test_support
