// The reservation of the start tables, in their fixed order.
#include "model/pedigree.hpp"

#include <algorithm>
#include <exception>

#include "model/run_error.hpp"

namespace matriline {

namespace {

[[noreturn]] void not_enough_memory(const char* table) {
  throw RunError::start_up(FailureKind::resources,
                           std::string("error, not enough memory for ") + table + "\n");
}

void reserve_one(UnitTable& table, std::size_t length, std::int32_t value, const char* name) {
  try {
    // Entry 0 of the unit tables stands for nobody, so they have at least one.
    table.assign(length == 0 ? 1 : length, value);
  } catch (const std::exception&) {
    not_enough_memory(name);
  }
}

// A list that grows by appending, with room for `length` entries.
void reserve_room(std::vector<std::int32_t>& list, std::size_t length, const char* name) {
  try {
    list.reserve(length);
  } catch (const std::exception&) {
    not_enough_memory(name);
  }
}

// A table that the start-up reserves only to tell whether memory allows it:
// reserved, zero-filled as the start-up requires, and freed again.
void check_room(std::size_t length, const char* name) {
  try {
    const std::vector<std::int32_t> room(length, 0);
  } catch (const std::exception&) {
    not_enough_memory(name);
  }
}

}  // namespace

StartTables reserve_tables(const Capacities& c) {
  StartTables t;
  Pedigree& p = t.pedigree;
  reserve_one(p.ID_table, c.ID_table, 0, "ID_table");
  reserve_one(p.father_table, c.father_table, 0, "father_table");
  reserve_one(p.mother_table, c.mother_table, 0, "mother_table");
  reserve_one(p.haplotype_table, c.haplotype_table, no_haplotype, "haplotype_table");
  reserve_one(t.conflict_count, c.conflict_count, 0, "conflict_count");
  reserve_one(t.informative_node, c.informative_node, 0, "informative_node");
  reserve_room(p.h_list, c.h_list, "h_list");
  check_room(c.first_pedigre, "first_pedigre");
  check_room(c.second_pedigre, "second_pedigre");
  reserve_room(t.misplaced, c.misplaced, "misplaced");
  // The pedigree's tables may differ in length when a test shrinks one of
  // them; intake grows them together from the shortest.
  std::size_t shortest = p.ID_table.size();
  for (const UnitTable* table : {&p.father_table, &p.mother_table, &p.haplotype_table})
    shortest = std::min(shortest, table->size());
  for (UnitTable* table : {&p.ID_table, &p.father_table, &p.mother_table, &p.haplotype_table})
    table->resize(shortest);
  return t;
}

}  // namespace matriline
