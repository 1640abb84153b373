// Registration: unit indices, parent links, haplotype codes, h_list and counters after reading.
#include "intake/registration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "intake/pedigree_reader.hpp"
#include "platform/worker_pool.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using Ints = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;

// A unit table's entries as a plain vector, for comparisons.
Ints all_of(const UnitTable& table) {
  return {table.begin(), table.end()};
}

// The start tables at the given lengths; they must fit in memory.
StartTables reserved(const Capacities& capacities) {
  try {
    return reserve_tables(capacities);
  } catch (const RunError& e) {
    ADD_FAILURE() << e.message();
    return {};
  }
}

// A pedigree read from bytes into `start` (empty tables unless given), and
// what the reader said meanwhile.
struct Read {
  WorkerPool pool;
  std::string diagnostics;
  Diagnostics says{nullptr, &diagnostics};
  Pedigree pedigree;

  explicit Read(std::string_view bytes, Pedigree start = {})
      : pedigree(read_pedigree_bytes(bytes, std::move(start), ReadOptions{}, says, pool)) {}

  // Entries 1 to unit_count - 1 of a unit table.
  std::vector<std::int32_t> units_of(const UnitTable& table) const {
    return {table.begin() + 1, table.begin() + pedigree.unit_count};
  }
  std::vector<std::int32_t> ids() const { return units_of(pedigree.ID_table); }
  std::vector<std::int32_t> fathers() const { return units_of(pedigree.father_table); }
  std::vector<std::int32_t> mothers() const { return units_of(pedigree.mother_table); }
  std::vector<std::int32_t> codes() const { return units_of(pedigree.haplotype_table); }
};

// An empty input leaves the start tables as they were reserved.
TEST(Reservation, TablesStartAtTheirCapacitiesWithTheirInitialValues) {
  const Capacities c;
  StartTables t = reserved(c);
  const Read in("", std::move(t.pedigree));
  const Pedigree& p = in.pedigree;
  EXPECT_EQ(in.diagnostics, "");
  EXPECT_EQ(all_of(p.ID_table), Ints(c.ID_table, 0));
  EXPECT_EQ(all_of(p.father_table), Ints(c.father_table, 0));
  EXPECT_EQ(all_of(p.mother_table), Ints(c.mother_table, 0));
  EXPECT_EQ(all_of(p.haplotype_table), Ints(c.haplotype_table, no_haplotype));
  EXPECT_EQ(all_of(t.conflict_count), Ints(c.conflict_count, 0));
  EXPECT_EQ(all_of(t.informative_node), Ints(c.informative_node, 0));
  // The lists that grow by appending start empty, with their room reserved.
  EXPECT_TRUE(p.h_list.empty());
  EXPECT_GE(p.h_list.capacity(), c.h_list);
  EXPECT_TRUE(t.misplaced.empty());
  EXPECT_GE(t.misplaced.capacity(), c.misplaced);
  EXPECT_TRUE(p.haplotype_strings.empty());
  EXPECT_EQ(p.unit_count, 1);
  EXPECT_EQ(p.h_count, 0);
  EXPECT_EQ(p.haplotype_count, 0);
  EXPECT_EQ(p.record_count, 0);
}

// An input too small to need the capacities (its size tells how many units
// it can name) keeps its tables at that length, with their initial values;
// each capacity is still tried, so one that memory cannot allow is refused
// with its table's message.
TEST(Reservation, ASmallInputKeepsTablesOfItsSizeAndEveryCapacityIsTried) {
  const Capacities c;
  const StartTables t = reserve_tables(c, 10);
  EXPECT_EQ(all_of(t.pedigree.ID_table), Ints(10, 0));
  EXPECT_EQ(all_of(t.pedigree.mother_table), Ints(10, 0));
  EXPECT_EQ(all_of(t.pedigree.haplotype_table), Ints(10, no_haplotype));
  EXPECT_EQ(all_of(t.informative_node), Ints(10, 0));
  EXPECT_GE(t.pedigree.h_list.capacity(), 10u);
  for (std::size_t Capacities::*table : {&Capacities::mother_table, &Capacities::first_pedigre}) {
    Capacities huge;
    huge.*table = std::size_t{1} << 62;
    try {
      reserve_tables(huge, 10);
      ADD_FAILURE() << "a capacity larger than memory is reserved";
    } catch (const RunError& e) {
      EXPECT_EQ(e.kind(), FailureKind::resources);
      EXPECT_EQ(e.channel(), RunError::Channel::standard_output);
      EXPECT_EQ(e.message(), table == &Capacities::mother_table
                                 ? "error, not enough memory for mother_table\n"
                                 : "error, not enough memory for first_pedigre\n");
    }
  }
}

// The start lengths are what the tables need for an input of the usual size:
// as many sequenced records as h_list has room for, each naming three
// individuals met for the first time, are read without growing any table.
TEST(Reservation, AnInputOfTheUsualSizeFitsTheStartTables) {
  const Capacities c;
  StartTables t = reserved(c);
  const std::int32_t* unit_entries = t.pedigree.ID_table.begin();
  const std::int32_t* h_list_entries = t.pedigree.h_list.data();
  const auto records = static_cast<std::int32_t>(c.h_list);
  std::string bytes;
  for (std::int32_t i = 0; i < records; ++i)
    bytes += "L," + std::to_string(3 * i + 1) + "," + std::to_string(3 * i + 2) + "," +
             std::to_string(3 * i + 3) + ",H" + std::to_string(i % 7) + "\r\n";
  const Read in(bytes, std::move(t.pedigree));
  const Pedigree& p = in.pedigree;
  EXPECT_EQ(in.diagnostics, "");
  EXPECT_EQ(p.unit_count, 3 * records + 1);
  EXPECT_EQ(p.h_count, records);
  EXPECT_EQ(p.ID_table.size(), c.ID_table);
  EXPECT_EQ(p.father_table.size(), c.father_table);
  EXPECT_EQ(p.mother_table.size(), c.mother_table);
  EXPECT_EQ(p.haplotype_table.size(), c.haplotype_table);
  EXPECT_EQ(p.ID_table.begin(), unit_entries);
  EXPECT_EQ(p.h_list.data(), h_list_entries);
}

// Individual 10 (father 20, mother 30, H1), then 30 (no parents, H1), then 40
// (father 20, mother 50, no haplotype).
TEST(Registration, ThreeRecordsFromEmptyTables) {
  const Read in("L,10,20,30,H1\r\nL,30,0,0,H1\r\nL,40,20,50\r\n");
  const Pedigree& s = in.pedigree;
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
}

// Within a record a new individual gets its index before a new father, and a
// new father before a new mother; an ID met first as a parent keeps its index
// when its own record comes, and that record's links go there.
TEST(Registration, ParentFirstIdsKeepTheirIndex) {
  const Read in(
      "L,1,2,3\r\n"
      "L,3,4,5,H3\r\n"
      "L,2,5,4\r\n"
      "L,5,0,0,H5\r\n");
  const Pedigree& s = in.pedigree;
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
  const Read in(
      "L,10,20,30,H1\r\n"
      "L,40,0,30,H2\r\n"
      "L,10,50,40,H2\r\n"  // new links, another string
      "L,10,0,0\r\n"       // links cleared, haplotype and h_list place kept
      "L,10,0,40,H1\r\n");
  const Pedigree& s = in.pedigree;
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
  const Read in("L,10,20,30,H1\r\nL,10,0,0\r\n");
  const Pedigree& s = in.pedigree;
  EXPECT_EQ(in.ids(), Ints({10, 20, 30}));
  EXPECT_EQ(in.fathers(), Ints({0, 0, 0}));
  EXPECT_EQ(in.mothers(), Ints({0, 0, 0}));
  EXPECT_EQ(in.codes(), Ints({0, no_haplotype, no_haplotype}));
  EXPECT_EQ(s.h_list, Ints({1}));
  EXPECT_EQ(s.h_count, 1);
}

// A later record that changes an individual's mother changes her maternal
// line: warned once per ID, naming the record that set the mother she had.
// The same mother again, a first mother for a unit met as a parent, and a
// mother for one whose links were cleared say nothing.
TEST(ReplacedMothers, WarnOncePerIdWithTheRecordThatSetHer) {
  const Read in(
      "L,11,0,5,H1\r\n"   // 1: 5 is met as a mother
      "L,5,0,1\r\n"       // 2: her first mother
      "L,12,0,5\r\n"      // 3
      "L,11,0,5\r\n"      // 4: the same mother again
      "L,12,0,6\r\n"      // 5: 6 replaces 5 from record 3
      "L,12,0,5\r\n"      // 6: a second change of 12: no further warning
      "L,11,0,0\r\n"      // 7: none replaces 5 from record 1
      "L,13,0,0\r\n"      // 8
      "L,13,0,7\r\n"      // 9: a first mother
      "L,5,0,0,H2\r\n"    // 10: none replaces 1, before the haplotype's warnings
      "L,5,0,8,H3\r\n");  // 11: after the clearing, a first mother again
  EXPECT_EQ(
      in.diagnostics,
      "matriline: record 5: individual 12: mother 6 replaces 5 from record 3\n"
      "matriline: record 7: individual 11: no mother replaces 5 from record 1\n"
      "matriline: record 10: individual 5: no mother replaces 1 from record 2\n"
      "matriline: record 11: individual 5 already has a haplotype from record 10; its "
      "pairs are counted once per record\n"
      "matriline: record 11: individual 5: haplotype \"H3\" replaces \"H2\" from record 10\n");
  EXPECT_EQ(in.ids(), Ints({11, 5, 1, 12, 6, 13, 7, 8}));
  EXPECT_EQ(in.mothers(), Ints({0, 8, 0, 2, 0, 7, 0, 0}));
}

// The function other registrars call: one warning per unit, with the record
// that set the mother she had; equal links and first mothers say nothing.
TEST(ReplacedMothers, NoteMotherKeepsItsStateInTheIntake) {
  Pedigree p;
  make_room_for_units(p, 4);
  p.ID_table[1] = 70;
  p.ID_table[2] = 71;
  p.ID_table[3] = 72;
  p.unit_count = 4;
  std::string said;
  Diagnostics d{nullptr, &said};
  Intake s(p, d, ',');
  note_mother(s, 1, 0, 2, 4);  // a first mother, from record 4
  note_mother(s, 1, 2, 2, 9);  // the same again
  note_mother(s, 1, 2, 3, 12);
  note_mother(s, 1, 3, 2, 13);  // warned already
  note_mother(s, 3, 0, 2, 20);
  note_mother(s, 3, 2, 0, 21);
  EXPECT_EQ(said,
            "matriline: record 12: individual 70: mother 72 replaces 71 from record 4\n"
            "matriline: record 21: individual 72: no mother replaces 71 from record 20\n");
}

// The warning about an input that gave nobody, as every form says it.
TEST(NothingRead, IsSaidOnlyForAnInputWithBytes) {
  Pedigree empty;
  make_room_for_units(empty, 1);
  Pedigree one;
  make_room_for_units(one, 2);
  one.unit_count = 2;
  struct Case {
    const Pedigree* pedigree;
    bool had_bytes;
    std::string said;
  };
  const Case cases[] = {
      {&empty, true,
       "matriline: no individual was read from \"herd.csv\"; see the warnings above\n"},
      {&empty, false, ""},
      {&one, true, ""},
  };
  for (const Case& c : cases) {
    std::string said;
    Diagnostics d{nullptr, &said};
    warn_if_nothing_read(*c.pedigree, d, "herd.csv", c.had_bytes);
    EXPECT_EQ(said, c.said);
  }
}

// ID 0 is an ordinary ID for a record's own individual; as a parent ID it// ID 0 is an ordinary ID
// for a record's own individual; as a parent ID it always means none and never names that unit.
TEST(Registration, IdZeroAsIndividualAndParentZeroAsNone) {
  const Read in("L,0,5,6,H1\r\nL,7,0,0,H1\r\nL,0,0,0\r\n");
  const Pedigree& s = in.pedigree;
  EXPECT_EQ(in.ids(), Ints({0, 5, 6, 7}));
  EXPECT_EQ(in.fathers(), Ints({0, 0, 0, 0}));
  EXPECT_EQ(in.mothers(), Ints({0, 0, 0, 0}));
  EXPECT_EQ(s.h_list, Ints({1, 4}));
  EXPECT_EQ(s.unit_count, 5);
}

TEST(Registration, NegativeAndExtremeIdsAreOrdinary) {
  const Read in("L,-7,2147483647,-2147483648\r\nL,-2147483648,-7,0,H1\r\n");
  const Pedigree& s = in.pedigree;
  EXPECT_EQ(in.ids(), Ints({-7, 2147483647, -2147483648}));
  EXPECT_EQ(in.fathers(), Ints({2, 0, 1}));
  EXPECT_EQ(in.mothers(), Ints({3, 0, 0}));
  EXPECT_EQ(s.h_list, Ints({3}));
}

// Codes follow first appearance; strings compare byte for byte, so letter
// case, blanks inside and a trailing byte all make a new string.
TEST(Registration, HaplotypeCodesByFirstAppearanceAndExactBytes) {
  const Read in(
      "L,1,0,0,H1\r\n"
      "L,2,0,0,h1\r\n"
      "L,3,0,0,H1\r\n"
      "L,4,0,0,H1,\r\n"
      "L,5,0,0,h1\r\n"
      "L,6,0,0, \r\n"  // the empty string is a string too
      "L,7,0,0,\t\r\n");
  const Pedigree& s = in.pedigree;
  EXPECT_EQ(s.haplotype_strings, Strings({"H1", "h1", "H1,", ""}));
  EXPECT_EQ(s.haplotype_count, 4);
  EXPECT_EQ(in.codes(), Ints({0, 1, 0, 2, 1, 3, 3}));
  EXPECT_EQ(s.h_list, Ints({1, 2, 3, 4, 5, 6, 7}));
}

// The start lengths are no cap: units, h_list entries and strings beyond them
// are registered as within them, and new unit entries get their initial
// values. The comparison's two tables are not intake's to grow: the
// comparison grows them to the length of the pedigree's.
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
  StartTables start = reserved(small);
  const Read in(pedigree, std::move(start.pedigree));
  const Pedigree& s = in.pedigree;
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
  for (const UnitTable* t : {&s.father_table, &s.mother_table, &s.haplotype_table})
    EXPECT_EQ(t->size(), s.ID_table.size());
  EXPECT_EQ(*(s.haplotype_table.end() - 1), no_haplotype);
  EXPECT_EQ(all_of(start.conflict_count), Ints(small.conflict_count, 0));
  EXPECT_EQ(all_of(start.informative_node), Ints(small.informative_node, 0));

  test_support::SteppedRun run(pedigree, false, small);
  const Comparison& c = run.compare();
  EXPECT_EQ(c.conflict_count.size(), run.pedigree.ID_table.size());
  EXPECT_EQ(c.informative_node.size(), run.pedigree.ID_table.size());
  EXPECT_EQ(*(c.conflict_count.end() - 1), 0);
}

// no_haplotype stays the code of "none" however many distinct strings there
// are: past it, every record still gets the code of its own string.
TEST(Registration, NoHaplotypeNamesNoStringHoweverManyThereAre) {
  const std::int32_t strings = no_haplotype + 2;
  std::string pedigree;
  for (std::int32_t i = 1; i <= strings; ++i)
    pedigree += "L," + std::to_string(i) + ",0,0,S" + std::to_string(i) + "\r\n";
  pedigree += "L," + std::to_string(strings + 1) + ",0,0\r\n";
  const Read in(pedigree);
  const Pedigree& s = in.pedigree;
  EXPECT_EQ(in.diagnostics, "");
  ASSERT_EQ(s.unit_count, strings + 2);
  std::set<std::int32_t> codes;
  for (std::int32_t u = 1; u <= strings; ++u) {
    EXPECT_NE(s.haplotype_table[u], no_haplotype) << u;
    if (s.haplotype_table[u] == no_haplotype) continue;
    EXPECT_EQ(s.haplotype_of(u), "S" + std::to_string(u)) << u;
    codes.insert(s.haplotype_table[u]);
  }
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(strings));
  EXPECT_EQ(s.haplotype_table[strings + 1], no_haplotype);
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
  const Read in(pedigree);
  const Pedigree& s = in.pedigree;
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
