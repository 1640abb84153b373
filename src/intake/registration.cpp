// Record counting, haplotype codes and the growth of the unit tables.
#include "intake/registration.hpp"

#include <atomic>
#include <bit>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// Kinds of record warning, one per message (the field named in it counts).
constexpr std::string_view skip_kinds[][3] = {
    {"empty ID field", "empty father ID field", "empty mother ID field"},
    {"text in the ID field", "text in the father ID field", "text in the mother ID field"},
    {"ID out of range", "father ID out of range", "mother ID out of range"},
};
constexpr std::string_view few_separators_kind = "few separators";
constexpr std::string_view lf_inside_kind = "LF inside";
constexpr std::string_view sampled_again_kind = "sampled again";
constexpr std::string_view haplotype_replaced_kind = "haplotype replaced";
constexpr std::string_view mother_replaced_kind = "mother replaced";
constexpr std::string_view crowded_mother_kind = "crowded mother";

// Where a parsed record keeps the ID of integer field `field` (2, 3 or 4):
// under paternal the father's and the mother's have traded places.
int id_slot(Line line, int field) {
  // Fields 3 and 4 swap through 5 - 3 = 2 and 5 - 4 = 1, so under paternal the father's field is
  // found in slot 2 and the mother's in slot 1. Otherwise fields 2, 3 and 4 sit in slots 0, 1 and
  // 2.
  if (line == Line::paternal && field > 2) return 5 - field;
  return field - 2;
}

std::string record_text(std::int64_t record) {
  return "record " + std::to_string(record) + ": ";
}

// The number is taken from record_count, so this may be called only while the record just counted
// is still the latest one.
void skip_record(Intake& intake, std::string_view kind, std::string_view what) {
  const std::int64_t record = intake.pedigree.record_count;
  std::string msg = record_text(record);
  msg.append(what).append("; record skipped");
  say_record(intake, record, 0, kind, std::move(msg));
}

// `row` picks the reason (0 empty, 1 text, 2 out of range) and `field` must be 2, 3 or 4, because
// it indexes skip_kinds after 2 is taken off.
void skip_for_field(Intake& intake, int row, int field, std::string_view what) {
  skip_record(intake, skip_kinds[row][field - 2],
              std::string(field_name(field)) + std::string(what));
}

// Warns about a second haplotype record of one individual before its string
// is registered, while the earlier string is still in the tables.
void note_repeated_haplotype(Intake& intake, std::string_view token) {
  const Pedigree& p = intake.pedigree;
  // The reference stays bound across the warning below, which must therefore not ask
  // haplotype_record for another unit: a new entry could move the others.
  std::int32_t& kept = intake.haplotype_record[intake.current_unit];
  const std::int32_t before = kept;
  // 0 can mean "none yet" because count_record raises the count before a number is used.
  if (before != 0)
    warn_haplotype_repeated(intake, intake.current_unit, p.record_count, before,
                            p.haplotype_of(intake.current_unit), token);
  // Stored even when the string is unchanged, so that the next warning names the latest record and
  // not the first.
  kept = kept_record(p.record_count);
}

// The four tables are indexed by the same unit and so must keep the same length. A new unit starts
// with no ID, no parents and no haplotype until its record fills them in.
void grow_units(Pedigree& p, std::size_t size) {
  p.ID_table.resize(size, 0);
  p.father_table.resize(size, 0);
  p.mother_table.resize(size, 0);
  p.haplotype_table.resize(size, no_haplotype);
}

}  // namespace

void say_record(Intake& intake, std::int64_t record, int stage, std::string_view kind,
                std::string text) {
  // Diagnostics receives no record number, so without a hold the warnings come out in the order of
  // the calls. A held one keeps its number and stage for ordering later.
  if (intake.held != nullptr)
    intake.held->push_back({record, stage, kind, std::move(text)});
  else
    intake.diagnostics.say_record(kind, text);
}

bool count_record(Intake& intake, const ParsedRecord& r, std::string_view first_text) {
  // Counted before the record is judged, so blank and skipped records use up a number too and the
  // numbers in the messages follow the input.
  const std::int64_t record = ++intake.pedigree.record_count;
  // Independent of the kind of record: one with an LF inside may get this warning and then be
  // skipped below with a second one.
  if (r.notes & ParsedRecord::lf_inside)
    say_record(intake, record, 0, lf_inside_kind,
               record_text(record) +
                   "holds a line end (LF) inside its text, so two lines may have been read as "
                   "one; the LF is dropped and the rest read as one record");
  switch (r.kind) {
    case ParsedRecord::empty:
      // Blank records are dropped without a warning. finish_intake takes them off the total before
      // it judges what most records look like.
      ++intake.blank_records;
      return false;
    case ParsedRecord::few_separators:
      ++intake.few_separator_records;
      // The comparison adds 0 or 1. A record that holds both semicolons and tabs is counted under
      // both, and finish_intake compares the two sums.
      intake.semicolon_records += (r.notes & ParsedRecord::holds_semicolon) != 0;
      intake.tab_records += (r.notes & ParsedRecord::holds_tab) != 0;
      skip_record(intake, few_separators_kind, "fewer than three separators (',')");
      return false;
    case ParsedRecord::empty_field:
      skip_for_field(intake, 0, r.bad_field, " is empty");
      return false;
    case ParsedRecord::bad_integer:
      skip_for_field(intake, 1, r.bad_field, " does not begin with an integer");
      return false;
    case ParsedRecord::out_of_range:
      skip_for_field(intake, 2, r.bad_field, " is outside the signed 32-bit range");
      return false;
    case ParsedRecord::well_formed:
      break;
  }
  // Text after an integer does not reject the record. The old value of the counter is tested, so
  // only the first such record is quoted, for example "100-A" read as 100, and `first_text` is not
  // used for later ones.
  if (const int field = r.first_field_with_text(); field != 0) {
    if (intake.text_after_integer_records++ == 0)
      intake.first_text_after_integer = record_text(record) + field_label(field) + " " +
                                        quoted(first_text) + " read as " +
                                        std::to_string(r.ids[id_slot(intake.line, field)]);
  }
  return true;
}

void warn_haplotype_repeated(Intake& intake, std::int32_t unit, std::int64_t record,
                             std::int32_t earlier_record, std::string_view old,
                             std::string_view token) {
  const std::string text = record_text(record) + "individual " + intake.pedigree.id_text(unit);
  // INT32_MAX is where kept_record clamps, so the exact number is no longer known and none is
  // printed.
  const std::string earlier = earlier_record == INT32_MAX
                                  ? std::string("an earlier record")
                                  : "record " + std::to_string(earlier_record);
  // The two warnings are decided separately. With strings H1, H1, H2 in three records of one
  // individual, the second record says only "sampled again" and the third says only "haplotype
  // replaced".
  if (intake.haplotype_warned.insert(unit).second)
    say_record(intake, record, 2, sampled_again_kind,
               text + " already has a haplotype from " + earlier +
                   "; its pairs are counted once per record");
  if (old != token)
    say_record(
        intake, record, 2, haplotype_replaced_kind,
        text + ": haplotype " + quoted(token) + " replaces " + quoted(old) + " from " + earlier);
}

void warn_mother_replaced(Intake& intake, std::int32_t unit, std::int32_t old_mother,
                          std::int32_t new_mother, std::int64_t record, std::int64_t set_by) {
  // The insert both asks and marks: it succeeds once per unit, so a third or later change of the
  // link is not reported.
  if (!intake.mother_warned.insert(unit).second) return;
  const Pedigree& p = intake.pedigree;
  const std::string parent(line_parent(intake.line));
  const std::string replacement =
      new_mother == 0 ? "no " + parent : parent + " " + p.id_text(new_mother);
  // A clamped number no longer identifies one record, so the message names none.
  const std::string earlier =
      set_by >= INT32_MAX ? "an earlier record" : "record " + std::to_string(set_by);
  say_record(intake, record, 1, mother_replaced_kind,
             record_text(record) + "individual " + p.id_text(unit) + ": " + replacement +
                 " replaces " + p.id_text(old_mother) + " from " + earlier);
}

void note_mother(Intake& intake, std::int32_t unit, std::int32_t old_mother,
                 std::int32_t new_mother, std::int64_t record) {
  // An unchanged link also leaves mother_record alone, so it goes on naming the record that set
  // this mother and not the last one that repeated her.
  if (old_mother == new_mother) return;
  // Rounding up to a power of two keeps the resizes few while units arrive in rising order: unit 5
  // in a table too short for it gives bit_ceil(6) = 8 entries.
  if (intake.mother_record.size() <= static_cast<std::size_t>(unit))
    intake.mother_record.resize(std::bit_ceil(static_cast<std::size_t>(unit) + 1));
  // The entry is read here before the line below overwrites it, so the warning names the record
  // that set the old mother.
  if (old_mother != 0)
    warn_mother_replaced(intake, unit, old_mother, new_mother, record, intake.mother_record[unit]);
  intake.mother_record[unit] = kept_record(record);
}

void warn_if_nothing_read(const Pedigree& p, Diagnostics& d, std::string_view file_name,
                          bool had_bytes) {
  // Unit 0 stands for "none", so a count of 1 still means no individual. An input without bytes
  // gets no message.
  if (had_bytes && p.unit_count <= 1)
    d.say("nothing_read",
          "no individual was read from " + quoted(file_name) + "; see the warnings above");
}

void finish_intake(Intake& intake, std::string_view unended, std::string_view file_name,
                   bool had_bytes) {
  Diagnostics& d = intake.diagnostics;
  // Closed before the closing remarks are said, since warn_if_nothing_read sends the reader to
  // "the warnings above".
  d.close_record_warnings();
  // Most records that are not blank want separators, and hold those of
  // another form: the file is probably a table.
  const std::int64_t filled = intake.pedigree.record_count - intake.blank_records;
  // A strict majority, kept in integers. Of 10 records with 2 blank, 8 are filled: 5 without
  // enough separators pass (10 > 8), 4 do not. An input of blank records alone gives 0 > 0 and
  // says nothing.
  if (2 * intake.few_separator_records > filled) {
    // A tie goes to the semicolon. The winner must itself appear in more than half of these
    // records, or no separator is suggested.
    const bool tabs = intake.tab_records > intake.semicolon_records;
    const std::int64_t held = tabs ? intake.tab_records : intake.semicolon_records;
    if (2 * held > intake.few_separator_records)
      d.say("other_separator",
            std::string("most records hold no ','; the file seems to be separated by ") +
                (tabs ? "tabs" : "';'") + ": see --format table");
  }
  if (!unended.empty()) d.say("unended_record", unended);
  if (const std::int64_t n = intake.text_after_integer_records; n > 0)
    d.say(
        "text_after_integer",
        std::to_string(n) + (n == 1 ? " record holds" : " records hold") +
            " text after an integer in an ID field, which is ignored, so two individuals may have "
            "become one; " +
            (n == 1 ? "it is " : "the first is ") + intake.first_text_after_integer);
  warn_if_nothing_read(intake.pedigree, d, file_name, had_bytes);
}

void warn_crowded_mothers(const Pedigree& p, Diagnostics& d, WorkerPool* pool) {
  const auto units = static_cast<std::size_t>(p.unit_count);
  if (units <= 1) return;
  // Children are counted in a byte per mother, which stops at `cap`: every
  // count below it is exact, and those that reach it are counted again.
  // Threads that each saw a count below the cap may step past it together,
  // by one each at most.
  constexpr std::int64_t threshold = tuning::crowded_mother_children;
  // If every pool thread passes the check at cap - 1 at once, the count ends at cap - 1 +
  // most_pool_threads = 254, which still fits the byte without wrapping to 0.
  constexpr unsigned cap = 255 - tuning::most_pool_threads;
  static_assert(threshold < cap, "a crowded mother's count stays below the cap");
  std::vector<std::uint8_t> counts(units, 0);
  const bool shared = pool != nullptr && units >= tuning::parallel_touch_units;
  if (shared) {
    pool->run_range({1, units}, WorkerPool::usual_shares(),
                    [&](std::size_t from, std::size_t to, std::size_t) {
                      for (std::size_t u = from; u < to; ++u) {
                        const std::int32_t m = p.mother_table[u];
                        // Units without a mother are passed over here, where they would make the
                        // threads contend for one byte. The serial loop counts them under 0 and
                        // clears that entry afterwards.
                        if (m == 0) continue;
                        // The ranges split the children, not the mothers, so two threads may count
                        // for the same mother. Relaxed order is enough because the counts are read
                        // only after run_range has returned.
                        std::atomic_ref<std::uint8_t> count(counts[static_cast<std::size_t>(m)]);
                        if (count.load(std::memory_order_relaxed) < cap)
                          count.fetch_add(1, std::memory_order_relaxed);
                      }
                    });
  } else {
    for (std::size_t u = 1; u < units; ++u) {
      std::uint8_t& count = counts[static_cast<std::size_t>(p.mother_table[u])];
      // Adds 1 below the cap and 0 at it, so here a count stops exactly at `cap`.
      count = static_cast<std::uint8_t>(count + (count < cap));
    }
    counts[0] = 0;
  }
  // Holds just the mothers whose byte reached the cap. The second pass over the children runs only
  // if there are some, and it finds each key already present.
  std::unordered_map<std::int32_t, std::int64_t> capped;
  for (std::size_t m = 1; m < units; ++m)
    if (counts[m] >= cap) capped.emplace(static_cast<std::int32_t>(m), 0);
  if (!capped.empty())
    for (std::size_t u = 1; u < units; ++u)
      if (const std::int32_t m = p.mother_table[u];
          m != 0 && counts[static_cast<std::size_t>(m)] >= cap)
        ++capped[m];
  for (std::size_t m = 1; m < units; ++m) {
    // Since the threshold lies below the cap, a capped mother passes this test, and her true
    // number then comes from the map.
    if (counts[m] <= threshold) continue;
    const std::int64_t children =
        counts[m] >= cap ? capped[static_cast<std::int32_t>(m)] : std::int64_t{counts[m]};
    d.say_record(crowded_mother_kind,
                 quoted(p.id_text(static_cast<std::int32_t>(m))) + " is the recorded mother of " +
                     std::to_string(children) +
                     " individuals; if it stands for an unknown mother, see --missing-parents");
  }
  d.close_record_warnings();
}

void enter_haplotype(Intake& intake, std::string_view token) {
  // Must come before give_haplotype, which overwrites the unit's code: in the other order the old
  // string would equal `token` and a replacement would go unnoticed.
  note_repeated_haplotype(intake, token);
  give_haplotype(intake, token);
}

void give_haplotype(Intake& intake, std::string_view token) {
  Pedigree& p = intake.pedigree;
  std::int32_t code;
  // The index has a transparent hash, so the lookup works on the view. A std::string is built only
  // for a haplotype not met before.
  auto found = intake.haplotype_index.find(token);
  if (found != intake.haplotype_index.end()) {
    code = found->second;
  } else {
    code = add_haplotype_string(p, token);
    intake.haplotype_index.emplace(std::string(token), code);
  }
  // The current unit must already have its place in the table, see make_room_for_units.
  p.haplotype_table[intake.current_unit] = code;
}

std::int32_t add_haplotype_string(Pedigree& p, std::string_view token) {
  // More distinct strings than the usual limit: the code no_haplotype stays
  // reserved for "none", so its slot is left unused.
  if (p.haplotype_count == no_haplotype) {
    // The empty string keeps a code equal to its position in haplotype_strings. If no_haplotype
    // were 100, slot 100 would stay blank and the next string would get 101.
    p.haplotype_strings.emplace_back();
    ++p.haplotype_count;
  }
  p.haplotype_strings.emplace_back(token);
  return p.haplotype_count++;
}

void make_room_for_units(Pedigree& p, std::size_t units) {
  // Rounding up makes the growth geometric: a need for 1000 units gives 1024 entries, and the next
  // 24 units cost nothing.
  if (units > p.ID_table.size()) grow_units(p, std::bit_ceil(units));
}

void expect_units(Pedigree& pedigree, std::size_t units, std::size_t index_ids, WorkerPool* pool) {
  // One more than the units expected, for unit 0.
  const std::size_t length = units + 1;
  if (pool != nullptr && length > pedigree.ID_table.size()) {
    UnitTable* filled[] = {&pedigree.ID_table, &pedigree.father_table, &pedigree.mother_table,
                           &pedigree.haplotype_table};
    // A table moves into its new block on a thread of its own: copying its
    // first entries is the first touch of a huge page.
    pool->run(std::size(filled), [&](std::size_t i) { filled[i]->reserve(length); });
    pedigree.id_index.reserve(index_ids);
    // The haplotype table's new entries are written anyway, with "none yet".
    UnitTable& codes = pedigree.haplotype_table;
    const std::size_t from = codes.size();
    const std::size_t threads = WorkerPool::usual_shares();
    pool->run(threads, [&](std::size_t t) {
      const WorkerPool::Range mine = WorkerPool::share_range(length, threads, t);
      for (UnitTable* table : {&pedigree.ID_table, &pedigree.father_table, &pedigree.mother_table})
        table->touch(mine.begin, mine.end);
      // The parts are dealt out in turn, so no two threads touch the same one: with 4 threads,
      // thread 1 takes parts 1, 5, 9 and so on.
      for (std::size_t part = t; part < IdIndex::part_count; part += threads)
        pedigree.id_index.touch(part);
      const WorkerPool::Range fresh = WorkerPool::share_range({from, length}, threads, t);
      codes.fill_room(fresh.begin, fresh.end, no_haplotype);
    });
    // Only after all threads have filled their share may the new entries become part of the table.
    codes.adopt(length);
    // The haplotype table already has this length, so its codes are not written again. The call
    // lengthens the other three with zeros.
    grow_units(pedigree, length);
    return;
  }
  // Also reached with a pool when the tables are long enough already; then only the index is
  // prepared, on the calling thread. The length is taken as given, not rounded up.
  if (length > pedigree.ID_table.size()) grow_units(pedigree, length);
  pedigree.id_index.reserve(index_ids);
  for (std::size_t part = 0; part < IdIndex::part_count; ++part) pedigree.id_index.touch(part);
}

}  // namespace matriline
