// Registration: unit indices, parent links, haplotype codes, h_list and counters after reading.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "intake/pedigree_reader.hpp"
#include "intake/run_state.hpp"

namespace matriline {
namespace {

// A run's tables, reserved and initialised, filled from pedigree bytes.
struct Intake {
  std::unique_ptr<RunState> state = std::make_unique<RunState>();
  std::string out;
  std::string diagnostics;

  explicit Intake(std::string_view pedigree, const Capacities& capacities = {}) {
    Console console{nullptr, &out};
    state->diagnostics = Diagnostics{nullptr, &diagnostics};
    EXPECT_TRUE(reserve_tables(*state, capacities, console));
    read_pedigree_bytes(*state, pedigree, "pedigree");
  }
  RunState& s() { return *state; }

  // Entries 1 to unit_count - 1 of a unit table.
  std::vector<std::int32_t> units_of(const UnitTable& table) const {
    return {table.begin() + 1, table.begin() + state->unit_count};
  }
  std::vector<std::int32_t> ids() const { return units_of(state->ID_table); }
  std::vector<std::int32_t> fathers() const { return units_of(state->father_table); }
  std::vector<std::int32_t> mothers() const { return units_of(state->mother_table); }
  std::vector<std::int32_t> codes() const { return units_of(state->haplotype_table); }
};

using Ints = std::vector<std::int32_t>;
// A unit table's entries as a plain vector, for comparisons.
Ints all_of(const UnitTable& table) {
  return {table.begin(), table.end()};
}
using Strings = std::vector<std::string>;

TEST(Reservation, TablesStartAtTheirInitialValues) {
  Intake in("");
  RunState& s = in.s();
  EXPECT_EQ(in.out, "");
  EXPECT_EQ(all_of(s.ID_table), Ints(30003, 0));
  EXPECT_EQ(all_of(s.father_table), Ints(30003, 0));
  EXPECT_EQ(all_of(s.mother_table), Ints(30003, 0));
  EXPECT_EQ(all_of(s.haplotype_table), Ints(30003, no_haplotype));
  EXPECT_EQ(all_of(s.conflict_count), Ints(30003, 0));
  EXPECT_EQ(all_of(s.informative_node), Ints(30003, 0));
  EXPECT_EQ(s.first_pedigre, Ints(500, 0));
  EXPECT_EQ(s.second_pedigre, Ints(500, 0));
  EXPECT_TRUE(s.h_list.empty());
  EXPECT_TRUE(s.misplaced.empty());
  EXPECT_TRUE(s.haplotype_strings.empty());
  EXPECT_EQ(s.unit_count, 1);
  EXPECT_EQ(s.h_count, 0);
  EXPECT_EQ(s.haplotype_count, 0);
  EXPECT_EQ(s.record_count, 0);
  EXPECT_EQ(no_haplotype, 501);
}

// Individual 10 (father 20, mother 30, H1), then 30 (no parents, H1), then 40
// (father 20, mother 50, no haplotype).
TEST(Registration, ThreeRecordsFromEmptyTables) {
  Intake in("L,10,20,30,H1\r\nL,30,0,0,H1\r\nL,40,20,50\r\n");
  RunState& s = in.s();
  EXPECT_EQ(in.diagnostics, "");
  EXPECT_EQ(s.unit_count, 6);
  EXPECT_EQ(in.ids(), Ints({10, 20, 30, 40, 50}));
  EXPECT_EQ(in.fathers(), Ints({2, 0, 0, 2, 0}));
  EXPECT_EQ(in.mothers(), Ints({3, 0, 0, 5, 0}));
  EXPECT_EQ(in.codes(), Ints({0, no_haplotype, 0, no_haplotype, no_haplotype}));
  EXPECT_EQ(s.haplotype_strings, Strings({"H1"}));
  EXPECT_EQ(s.haplotype_count, 1);
  EXPECT_EQ(s.h_list, Ints({1, 3}));
  EXPECT_EQ(s.h_count, 2);
  EXPECT_EQ(s.record_count, 3);
  // Unit 0 stands for nobody; entries past the last unit are untouched.
  EXPECT_EQ(s.ID_table[0], 0);
  EXPECT_EQ(s.mother_table[0], 0);
  EXPECT_EQ(s.haplotype_table[0], no_haplotype);
  EXPECT_EQ(s.ID_table[6], 0);
  EXPECT_EQ(s.haplotype_table[6], no_haplotype);
  // The per-record state is reset after every record.
  EXPECT_FALSE(s.has_haplotype);
  EXPECT_EQ(s.existing_unit, 0);
  EXPECT_EQ(s.current_unit, 4);
}

// Within a record a new individual gets its index before a new father, and a
// new father before a new mother; an ID met first as a parent keeps its index
// when its own record comes, and that record's links go there.
TEST(Registration, ParentFirstIdsKeepTheirIndex) {
  Intake in(
      "L,1,2,3\r\n"
      "L,3,4,5,H3\r\n"
      "L,2,5,4\r\n"
      "L,5,0,0,H5\r\n");
  RunState& s = in.s();
  EXPECT_EQ(in.ids(), Ints({1, 2, 3, 4, 5}));
  EXPECT_EQ(in.fathers(), Ints({2, 5, 4, 0, 0}));
  EXPECT_EQ(in.mothers(), Ints({3, 4, 5, 0, 0}));
  EXPECT_EQ(in.codes(), Ints({no_haplotype, no_haplotype, 0, no_haplotype, 1}));
  EXPECT_EQ(s.h_list, Ints({3, 5}));
  EXPECT_EQ(s.unit_count, 6);
}

// A later record of a registered individual replaces its links; with a
// haplotype it adds the unit to h_list again and moves the code, and the
// earlier string keeps its slot.
TEST(Registration, RepeatedRecordsReplaceLinksAndAppendToHList) {
  Intake in(
      "L,10,20,30,H1\r\n"
      "L,40,0,30,H2\r\n"
      "L,10,50,40,H2\r\n"  // new links, another string
      "L,10,0,0\r\n"       // links cleared, haplotype and h_list place kept
      "L,10,0,40,H1\r\n");
  RunState& s = in.s();
  EXPECT_EQ(in.ids(), Ints({10, 20, 30, 40, 50}));
  EXPECT_EQ(s.father_table[1], 0);
  EXPECT_EQ(s.mother_table[1], 4);
  EXPECT_EQ(s.h_list, Ints({1, 4, 1, 1}));
  EXPECT_EQ(s.h_count, 4);
  EXPECT_EQ(s.haplotype_strings, Strings({"H1", "H2"}));
  EXPECT_EQ(s.haplotype_count, 2);
  EXPECT_EQ(s.haplotype_table[1], 0);
  EXPECT_EQ(s.haplotype_table[4], 1);
  EXPECT_EQ(s.record_count, 5);
  EXPECT_EQ(s.unit_count, 6);
}

TEST(Registration, RepeatedRecordWithoutHaplotypeClearsLinksOnly) {
  Intake in("L,10,20,30,H1\r\nL,10,0,0\r\n");
  RunState& s = in.s();
  EXPECT_EQ(in.ids(), Ints({10, 20, 30}));
  EXPECT_EQ(in.fathers(), Ints({0, 0, 0}));
  EXPECT_EQ(in.mothers(), Ints({0, 0, 0}));
  EXPECT_EQ(in.codes(), Ints({0, no_haplotype, no_haplotype}));
  EXPECT_EQ(s.h_list, Ints({1}));
  EXPECT_EQ(s.h_count, 1);
}

// ID 0 is an ordinary ID for a record's own individual; as a parent ID it
// always means none and never names that unit.
TEST(Registration, IdZeroAsIndividualAndParentZeroAsNone) {
  Intake in("L,0,5,6,H1\r\nL,7,0,0,H1\r\nL,0,0,0\r\n");
  RunState& s = in.s();
  EXPECT_EQ(in.ids(), Ints({0, 5, 6, 7}));
  EXPECT_EQ(in.fathers(), Ints({0, 0, 0, 0}));
  EXPECT_EQ(in.mothers(), Ints({0, 0, 0, 0}));
  EXPECT_EQ(s.h_list, Ints({1, 4}));
  EXPECT_EQ(s.unit_count, 5);
}

TEST(Registration, NegativeAndExtremeIdsAreOrdinary) {
  Intake in("L,-7,2147483647,-2147483648\r\nL,-2147483648,-7,0,H1\r\n");
  RunState& s = in.s();
  EXPECT_EQ(in.ids(), Ints({-7, 2147483647, -2147483648}));
  EXPECT_EQ(in.fathers(), Ints({2, 0, 1}));
  EXPECT_EQ(in.mothers(), Ints({3, 0, 0}));
  EXPECT_EQ(s.h_list, Ints({3}));
}

// Codes follow first appearance; strings compare byte for byte, so letter
// case, blanks inside and a trailing byte all make a new string.
TEST(Registration, HaplotypeCodesByFirstAppearanceAndExactBytes) {
  Intake in(
      "L,1,0,0,H1\r\n"
      "L,2,0,0,h1\r\n"
      "L,3,0,0,H1\r\n"
      "L,4,0,0,H1,\r\n"
      "L,5,0,0,h1\r\n"
      "L,6,0,0, \r\n"  // the empty string is a string too
      "L,7,0,0,\t\r\n");
  RunState& s = in.s();
  EXPECT_EQ(s.haplotype_strings, Strings({"H1", "h1", "H1,", ""}));
  EXPECT_EQ(s.haplotype_count, 4);
  EXPECT_EQ(in.codes(), Ints({0, 1, 0, 2, 1, 3, 3}));
  EXPECT_EQ(s.h_list, Ints({1, 2, 3, 4, 5, 6, 7}));
}

// The start lengths are no cap: units, h_list entries and strings beyond them
// are registered as within them, and new unit entries get their initial values.
TEST(Registration, TablesGrowBeyondTheirStartLength) {
  Capacities small;
  small.ID_table = small.father_table = small.mother_table = small.haplotype_table =
      small.conflict_count = small.informative_node = 3;
  small.h_list = 1;
  std::string pedigree;
  for (int i = 1; i <= 40; ++i) {
    // Individual 100 + i, daughter of the previous one, each with its own
    // string; the mother of the first is 7, met as a parent.
    const int id = 100 + i;
    const int mother = i == 1 ? 7 : id - 1;
    pedigree += std::string("L,") + std::to_string(id) + ",0," + std::to_string(mother) + ",S" +
                std::to_string(i) + "\r\n";
  }
  Intake in(pedigree, small);
  RunState& s = in.s();
  EXPECT_EQ(s.unit_count, 42);
  Strings strings;
  for (int i = 1; i <= 40; ++i) strings.push_back(std::string("S") + std::to_string(i));
  EXPECT_EQ(s.haplotype_strings, strings);
  // Units: 101 = 1, 7 = 2, then 102 = 3, 103 = 4, ...
  EXPECT_EQ(s.ID_table[1], 101);
  EXPECT_EQ(s.ID_table[2], 7);
  EXPECT_EQ(s.mother_table[1], 2);
  EXPECT_EQ(s.haplotype_table[2], no_haplotype);
  for (int i = 2; i <= 40; ++i) {
    const std::size_t unit = static_cast<std::size_t>(i + 1);
    EXPECT_EQ(s.ID_table[unit], 100 + i);
    EXPECT_EQ(s.mother_table[unit], i == 2 ? 1 : static_cast<std::int32_t>(unit) - 1);
    EXPECT_EQ(s.haplotype_table[unit], i - 1);
  }
  EXPECT_EQ(s.h_count, 40);
  ASSERT_GE(s.ID_table.size(), 42u);
  for (auto* t : {&s.father_table, &s.mother_table, &s.haplotype_table, &s.conflict_count,
                  &s.informative_node})
    EXPECT_EQ(t->size(), s.ID_table.size());
  EXPECT_EQ(s.haplotype_table.back(), no_haplotype);
  EXPECT_EQ(s.conflict_count.back(), 0);
}

// IDs that differ only in their high bits, negative IDs and IDs at both ends
// of the range, first registered and then named again as mothers: each is
// found at its unit, however the lookup spreads them.
TEST(Registration, EveryIdIsFoundAgain) {
  Ints ids;
  for (std::int32_t i = 1; i <= 1500; ++i) {
    ids.push_back(i * 1048576);
    ids.push_back(-i);
    ids.push_back(2147483647 - i);
    ids.push_back(-2147483647 - 1 + i);
  }
  const std::size_t n = ids.size();
  std::string pedigree;
  for (std::int32_t id : ids) pedigree += std::string("L,") + std::to_string(id) + ",0,0\r\n";
  for (std::size_t i = 0; i < n; ++i)
    pedigree += std::string("L,") + std::to_string(ids[i]) + ",0," +
                std::to_string(ids[(i * 7 + 1) % n]) + ",H\r\n";
  Intake in(pedigree);
  RunState& s = in.s();
  EXPECT_EQ(in.ids(), ids);
  Ints mothers(n);
  for (std::size_t i = 0; i < n; ++i) mothers[i] = static_cast<std::int32_t>((i * 7 + 1) % n + 1);
  EXPECT_EQ(in.mothers(), mothers);
  EXPECT_EQ(s.h_count, static_cast<std::int64_t>(n));
}

// An index sized ahead for many IDs keeps the IDs entered before, finds all
// it is given after, also once its parts outgrow the room they were sized
// with, and finds nothing it was not given.
TEST(IdIndexRoom, SizedAheadThenOutgrown) {
  IdIndex index;
  auto id_of = [](std::int32_t i) { return (i % 2 == 0 ? 1 : -1) * (i * 997 + 3); };
  bool inserted = false;
  for (std::int32_t i = 0; i < 1000; ++i) index.find_or_insert(id_of(i), i + 1, inserted);
  index.reserve(400000);
  for (std::size_t part = 0; part < IdIndex::part_count; ++part) index.touch(part);
  constexpr std::int32_t count = 1200000;  // three times the room sized ahead
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t unit = index.find_or_insert(id_of(i), i + 1, inserted);
    ASSERT_EQ(inserted, i >= 1000) << i;
    ASSERT_EQ(unit, i + 1) << i;
  }
  for (std::int32_t i = 0; i < count; ++i) ASSERT_EQ(index.find(id_of(i)), i + 1) << i;
  index.set_unit(id_of(5), 77);
  EXPECT_EQ(index.find(id_of(5)), 77);
  EXPECT_EQ(index.find(id_of(count)), 0);
  EXPECT_EQ(index.find(2), 0);
}

// IDs below the bound set on an empty index have an entry each in the table
// indexed by ID; the others, negative ones included, go to the parts. Both
// find, insert and set alike, and the bound is set once, on an empty index.
TEST(IdIndexRoom, IdsBelowABoundIndexedById) {
  IdIndex index;
  ASSERT_TRUE(index.index_below(1000));
  EXPECT_FALSE(index.index_below(2000));
  EXPECT_EQ(index.direct_bound(), 1000u);
  const std::int32_t ids[] = {
      0, 1, 15, 16, 999, 1000, 1001, -1, -1000, 2147483647, -2147483647 - 1};
  bool inserted = false;
  std::int32_t unit = 1;
  for (const std::int32_t id : ids) {
    EXPECT_EQ(index.find(id), 0) << id;
    EXPECT_EQ(index.find_or_insert(id, unit, inserted), unit) << id;
    EXPECT_TRUE(inserted) << id;
    EXPECT_EQ(index.find_or_insert(id, unit + 100, inserted), unit) << id;
    EXPECT_FALSE(inserted) << id;
    ++unit;
  }
  unit = 1;
  for (const std::int32_t id : ids) EXPECT_EQ(index.find(id), unit++) << id;
  index.set_unit(999, -5);
  index.set_unit(1000, -6);
  EXPECT_EQ(index.find(999), -5);
  EXPECT_EQ(index.find(1000), -6);
  EXPECT_EQ(index.find(2), 0);
  EXPECT_EQ(index.find(1002), 0);

  IdIndex used;
  used.find_or_insert(5, 1, inserted);
  EXPECT_FALSE(used.index_below(1000));
  EXPECT_EQ(used.find(5), 1);
}

}  // namespace
}  // namespace matriline
