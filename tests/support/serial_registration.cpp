// One record after another into the tables.
#include "support/serial_registration.hpp"

#include <bit>

#include "intake/record_format.hpp"

namespace matriline::test_support {

SerialIntake::SerialIntake(char separator) : intake_(pedigree, says, separator) {
  make_room_for_units(pedigree, 1);
}

std::int32_t SerialIntake::unit_of(std::int32_t id, bool& inserted) {
  Pedigree& p = pedigree;
  const std::int32_t unit = p.id_index.find_or_insert(id, p.unit_count, inserted);
  if (inserted) {
    make_room_for_units(p, static_cast<std::size_t>(unit) + 1);
    p.ID_table[unit] = id;
    ++p.unit_count;
  }
  return unit;
}

void SerialIntake::register_unit(std::int32_t id, bool has_haplotype) {
  bool inserted = false;
  const std::int32_t unit = unit_of(id, inserted);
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
  pedigree.mother_table[intake_.current_unit] = mother;
}

void SerialIntake::register_haplotype(std::string_view token) {
  enter_haplotype(intake_, token);
}

void SerialIntake::enter_record(std::string_view text) {
  const ParsedRecord r = parse_record(text, intake_.separator);
  if (!count_record(intake_, r)) return;
  register_unit(r.ids[0], r.has_haplotype);
  register_father(r.ids[1]);
  register_mother(r.ids[2]);
  if (r.has_haplotype) register_haplotype(r.token);
}

void SerialIntake::enter_all(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\r') {
      enter_record(text);
      text.clear();
    } else if (c != '\n') {
      text.push_back(c);
    }
  }
}

}  // namespace matriline::test_support
