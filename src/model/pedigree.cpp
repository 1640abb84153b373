// The reservation of the start tables, in their fixed order.
#include "model/pedigree.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>

#include "model/run_error.hpp"

namespace matriline {

namespace {

[[noreturn]] void not_enough_memory(const char* table) {
  throw RunError::start_up(FailureKind::resources,
                           std::string("error, not enough memory for ") + table + "\n");
}

// Whether memory allows a table of `length` entries: reserved and freed
// again. Called as a function, not as a new-expression, so that the compiler
// cannot leave it out.
void check_room(std::size_t length, const char* name) {
  if (length > std::numeric_limits<std::size_t>::max() / sizeof(std::int32_t))
    not_enough_memory(name);
  try {
    ::operator delete(::operator new(length * sizeof(std::int32_t)));
  } catch (const std::bad_alloc&) {
    not_enough_memory(name);
  }
}

// A unit table checked at `capacity` entries and kept at `kept` at most.
void reserve_one(UnitTable& table, std::size_t capacity, std::size_t kept, std::int32_t value,
                 const char* name) {
  if (kept < capacity) check_room(capacity, name);
  try {
    // Entry 0 of the unit tables stands for nobody, so they have at least one.
    table.assign(std::max<std::size_t>(std::min(capacity, kept), 1), value);
  } catch (const std::exception&) {
    not_enough_memory(name);
  }
}

// A list that grows by appending, checked the same way, with room for the
// entries kept.
void reserve_room(std::vector<std::int32_t>& list, std::size_t capacity, std::size_t kept,
                  const char* name) {
  if (kept < capacity) check_room(capacity, name);
  try {
    list.reserve(std::min(capacity, kept));
  } catch (const std::exception&) {
    not_enough_memory(name);
  }
}

}  // namespace

StartTables reserve_tables(const Capacities& c, std::size_t most_units) {
  StartTables t;
  Pedigree& p = t.pedigree;
  const std::size_t n = most_units;
  reserve_one(p.ID_table, c.ID_table, n, 0, "ID_table");
  reserve_one(p.father_table, c.father_table, n, 0, "father_table");
  reserve_one(p.mother_table, c.mother_table, n, 0, "mother_table");
  reserve_one(p.haplotype_table, c.haplotype_table, n, no_haplotype, "haplotype_table");
  reserve_one(t.conflict_count, c.conflict_count, n, 0, "conflict_count");
  reserve_one(t.informative_node, c.informative_node, n, 0, "informative_node");
  reserve_room(p.h_list, c.h_list, n, "h_list");
  check_room(c.first_pedigre, "first_pedigre");
  check_room(c.second_pedigre, "second_pedigre");
  reserve_room(t.misplaced, c.misplaced, n, "misplaced");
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
