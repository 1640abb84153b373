// The reservation of the start tables, in their fixed order.
#include "model/pedigree.hpp"

#include <algorithm>
#include <exception>

namespace matriline {

namespace {

bool reserve_one(UnitTable& table, std::size_t length, std::int32_t value, const char* name,
                 Console& out) {
  try {
    // Entry 0 of the unit tables stands for nobody, so they have at least one.
    table.assign(length == 0 ? 1 : length, value);
    return true;
  } catch (const std::exception&) {
    out.print(std::string("error, not enough memory for ") + name + "\n");
    return false;
  }
}

template <typename List>
bool reserve_room(List& list, std::size_t length, bool filled, const char* name, Console& out) {
  try {
    list.clear();
    if (filled)
      list.assign(length, 0);
    else
      list.reserve(length);  // a list that grows by appending
    return true;
  } catch (const std::exception&) {
    out.print(std::string("error, not enough memory for ") + name + "\n");
    return false;
  }
}

}  // namespace

std::optional<StartTables> reserve_tables(const Capacities& c, Console& out) {
  std::optional<StartTables> reserved(std::in_place);
  StartTables& t = *reserved;
  Pedigree& p = t.pedigree;
  if (!reserve_one(p.ID_table, c.ID_table, 0, "ID_table", out) ||
      !reserve_one(p.father_table, c.father_table, 0, "father_table", out) ||
      !reserve_one(p.mother_table, c.mother_table, 0, "mother_table", out) ||
      !reserve_one(p.haplotype_table, c.haplotype_table, no_haplotype, "haplotype_table", out) ||
      !reserve_one(t.conflict_count, c.conflict_count, 0, "conflict_count", out) ||
      !reserve_one(t.informative_node, c.informative_node, 0, "informative_node", out) ||
      !reserve_room(p.h_list, c.h_list, false, "h_list", out) ||
      !reserve_room(t.first_pedigre, c.first_pedigre, true, "first_pedigre", out) ||
      !reserve_room(t.second_pedigre, c.second_pedigre, true, "second_pedigre", out) ||
      !reserve_room(t.misplaced, c.misplaced, false, "misplaced", out))
    return std::nullopt;
  // The pedigree's tables may differ in length when a test shrinks one of
  // them; intake grows them together from the shortest.
  std::size_t shortest = p.ID_table.size();
  for (const UnitTable* table : {&p.father_table, &p.mother_table, &p.haplotype_table})
    shortest = std::min(shortest, table->size());
  for (UnitTable* table : {&p.ID_table, &p.father_table, &p.mother_table, &p.haplotype_table})
    table->resize(shortest);
  return reserved;
}

}  // namespace matriline
