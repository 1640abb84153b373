// The sex-role checks: one pass over the links marks the roles each unit
// plays; only the units that a warning names are looked at further.
#include "intake/sex_roles.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// Turns a pedigree's two link tables, with sex and birth years where given, into warnings about
// contradictory parents. While records are entered, TextRoleNotes gathers the records to be named
// later; its say then lends them to check_sex_roles through RoleSources, as callbacks and pointers
// that must outlive the call. There mark_roles reduces the links to bit sets, from which the units
// to name are picked, and a second pass finds their records. Notes from the role, own-parent and
// birth-year checks collect in one list, which is sorted by record before it reaches the
// diagnostics.
constexpr std::string_view both_roles_kind = "mother and father";
constexpr std::string_view wrong_sex_kind = "parent's sex";
constexpr std::string_view own_parent_kind = "own parent";
constexpr std::string_view born_after_kind = "parent born after child";

// Single bits, so that one value can hold both roles: 1 | 2 = 3 is a unit that is mother and
// father.
constexpr std::uint8_t as_mother = 1;
constexpr std::uint8_t as_father = 2;

struct Note {
  std::int64_t record;
  // A view, not a copy: it has to point at text that outlives the note, as the constants above do.
  std::string_view kind;
  std::string text;
};

// The units that are some unit's link in mother_table (`line`) and in
// father_table (`other`), as bits by unit.
struct Roles {
  std::vector<std::uint64_t> line, other;
};

// Marks the roles; on a pool for a large pedigree, each share into bits of
// its own (shared words would be fought over: neighbouring units are often
// the parents of neighbouring children), which are then joined.
Roles mark_roles(const Pedigree& p, std::size_t units, WorkerPool* pool) {
  const std::size_t words = (units + 63) / 64;
  // The same bound serves both tables, so father_table must be at least as long as mother_table
  // wherever that is shorter than the unit count.
  const std::size_t links = std::min(units, p.mother_table.size());
  const std::size_t shares = pool != nullptr && units >= tuning::parallel_touch_units
                                 ? std::min<std::size_t>(WorkerPool::usual_shares(), 4)
                                 : 1;
  std::vector<Roles> marked(shares);
  // Unit 70 sets bit 6 of word 1.
  const auto set = [](std::vector<std::uint64_t>& bits, std::int32_t unit) {
    const auto u = static_cast<std::uint32_t>(unit);
    bits[u / 64] |= std::uint64_t(1) << (u % 64);
  };
  const auto mark = [&](std::size_t from, std::size_t to, std::size_t share) {
    Roles& r = marked[share];
    // The sets are sized even when there are no links to mark; the clearing of unit 0's bit at the
    // end relies on that.
    r.line.assign(words, 0);
    r.other.assign(words, 0);
    for (std::size_t c = std::max<std::size_t>(from, 1); c < to; ++c) {
      set(r.line, p.mother_table[c]);
      set(r.other, p.father_table[c]);
    }
  };
  if (shares == 1) {
    mark(0, links, 0);
  } else {
    pool->run_range(links, shares, mark);
    // The join is split by words, not by links, so no two threads write the same word of the first
    // share's sets. It may start only once all shares are marked.
    pool->run_range(words, shares, [&](std::size_t from, std::size_t to, std::size_t) {
      for (std::size_t s = 1; s < shares; ++s)
        for (std::size_t w = from; w < to; ++w) {
          marked[0].line[w] |= marked[s].line[w];
          marked[0].other[w] |= marked[s].other[w];
        }
    });
  }
  // Unit 0 is nobody: no parent.
  marked[0].line[0] &= ~std::uint64_t(1);
  // Children without a parent link to 0 and so set its bit; clearing it once here saves a test on
  // each link.
  marked[0].other[0] &= ~std::uint64_t(1);
  // An element of a vector is not moved on return by itself; without the move both bit sets would
  // be copied.
  return std::move(marked[0]);
}

std::string record_number(std::int32_t record) {
  return record >= INT32_MAX ? std::string("an earlier record")
                             : "record " + std::to_string(record);
}

}  // namespace

// Each pointer in `sources` may be null, which turns off what depends on it; the two record
// callbacks must be callable as soon as a unit is named or a birth year is known.
void check_sex_roles(Intake& intake, const RoleSources& sources, WorkerPool* pool) {
  const Pedigree& p = intake.pedigree;
  const auto units = static_cast<std::size_t>(p.unit_count);
  const bool paternal = intake.line == Line::paternal;
  // mother_table holds the line's links: the real mothers, or under the
  // paternal line the real fathers.
  const std::uint8_t line_role = paternal ? as_father : as_mother;
  // Under the paternal line a unit found in mother_table gets 2 (father) and one found in
  // father_table gets 1 (mother).
  const std::uint8_t other_role = paternal ? as_mother : as_father;
  const Roles marked = mark_roles(p, units, pool);
  const auto roles_of = [&](std::size_t u) {
    const std::uint64_t bit = std::uint64_t(1) << (u % 64);
    return static_cast<std::uint8_t>(((marked.line[u / 64] & bit) ? line_role : 0) |
                                     ((marked.other[u / 64] & bit) ? other_role : 0));
  };
  const std::vector<char>* sex = sources.sex;
  // An unknown sex gives 0, which matches neither 'F' nor 'M', so it can't cause a wrong-sex
  // warning.
  const auto sex_of = [&](std::size_t u) {
    return sex != nullptr && u < sex->size() ? (*sex)[u] : 0;
  };
  // The units a warning names, and for each the first record that names it
  // in each role.
  std::vector<std::int32_t> named;
  for (std::size_t u = 1; u < units; ++u) {
    // Without sexes only a double role can be wrong, so 64 units are ruled out by one AND. At u =
    // 64 the jump sets u to 127 and the loop's step goes on at 128. With sexes a single role may
    // be wrong too, and each unit is tested.
    if (sex == nullptr && (marked.line[u / 64] & marked.other[u / 64]) == 0) {
      u |= 63;  // no unit of this word plays both roles
      continue;
    }
    const std::uint8_t r = roles_of(u);
    if (r == (as_mother | as_father) || ((r & as_father) && sex_of(u) == 'F') ||
        ((r & as_mother) && sex_of(u) == 'M'))
      named.push_back(static_cast<std::int32_t>(u));
  }
  std::vector<Note> notes;
  if (!named.empty()) {
    // By named unit (its place in `named`): the first record in each role.
    std::vector<std::int32_t> first_mother(named.size(), 0), first_father(named.size(), 0);
    std::vector<std::uint64_t> is_named((units + 63) / 64, 0);
    for (const std::int32_t u : named)
      is_named[static_cast<std::size_t>(u) / 64] |= std::uint64_t(1) << (u % 64);
    // The bit test turns away unnamed parents before the binary search, which works because
    // `named` was filled in ascending order.
    const auto place = [&](std::int32_t u) -> std::ptrdiff_t {
      const auto w = static_cast<std::size_t>(u);
      if ((is_named[w / 64] & (std::uint64_t(1) << (w % 64))) == 0) return -1;
      const auto at = std::lower_bound(named.begin(), named.end(), u);
      return at != named.end() && *at == u ? at - named.begin() : -1;
    };
    // Keeps the smallest record, with 0 meaning none: records 9, 0, 4 leave 9, 9, 4.
    const auto note_first = [](std::int32_t& first, std::int32_t record) {
      if (record != 0 && (first == 0 || record < first)) first = record;
    };
    for (std::size_t c = 1; c < units && c < p.mother_table.size(); ++c) {
      const auto child = static_cast<std::int32_t>(c);
      if (const std::ptrdiff_t k = place(p.mother_table[c]); k >= 0 && p.mother_table[c] != 0)
        note_first(paternal ? first_father[k] : first_mother[k], sources.line_link_record(child));
      if (const std::ptrdiff_t k = place(p.father_table[c]); k >= 0 && p.father_table[c] != 0)
        note_first(paternal ? first_mother[k] : first_father[k], sources.other_link_record(child));
    }
    for (std::size_t k = 0; k < named.size(); ++k) {
      const auto u = static_cast<std::size_t>(named[k]);
      const std::string id = quoted(p.id_text(named[k]));
      const std::int32_t m = first_mother[k], f = first_father[k];
      const std::uint8_t roles = roles_of(u);
      // The note is filed under the later of the two records, where the contradiction first shows:
      // mother in record 4 and father in record 9 sorts at 9. A unit with both roles and a known
      // sex gets a wrong-sex note as well.
      if (roles == (as_mother | as_father))
        notes.push_back({std::max(m, f), both_roles_kind,
                         id + " is recorded both as a mother (" + record_number(m) +
                             ") and as a father (" + record_number(f) + ")"});
      if ((roles & as_father) && sex_of(u) == 'F')
        notes.push_back({f, wrong_sex_kind,
                         record_number(f) + ": the father " + id + " is recorded as female"});
      if ((roles & as_mother) && sex_of(u) == 'M')
        notes.push_back(
            {m, wrong_sex_kind, record_number(m) + ": the mother " + id + " is recorded as male"});
    }
  }
  if (sources.own_parent != nullptr)
    for (const auto& [record, unit] : *sources.own_parent)
      notes.push_back({record, own_parent_kind,
                       record_number(record) + ": " + quoted(p.id_text(unit)) +
                           " is recorded as its own parent"});
  // A parent born after its child: the record that gave the link is named.
  if (const std::vector<std::int32_t>* born = sources.birth_year; born != nullptr) {
    const auto year = [&](std::size_t u) { return u < born->size() ? (*born)[u] : no_birth_year; };
    const auto check = [&](std::int32_t child, std::int32_t parent, bool father,
                           std::int32_t record) {
      const std::int32_t child_year = year(static_cast<std::size_t>(child));
      const std::int32_t parent_year = year(static_cast<std::size_t>(parent));
      // Equal years pass: a parent of 1950 with a child of 1950 gives nothing, one of 1951 is
      // warned about. A unit that is its own parent is left to the own-parent check.
      if (parent == 0 || parent == child || parent_year == no_birth_year ||
          child_year == no_birth_year || parent_year <= child_year)
        return;
      notes.push_back({record, born_after_kind,
                       record_number(record) + (father ? ": the father " : ": the mother ") +
                           quoted(p.id_text(parent)) + " was born in " +
                           std::to_string(parent_year) +
                           (father ? ", after his child " : ", after her child ") +
                           quoted(p.id_text(child)) + " (" + std::to_string(child_year) + ")"});
    };
    for (std::size_t c = 1; c < units && c < p.mother_table.size() && c < born->size(); ++c) {
      if ((*born)[c] == no_birth_year) continue;
      const auto child = static_cast<std::int32_t>(c);
      // The callbacks run here for each child with a known birth year, before it is clear whether
      // a warning follows, so they should stay cheap.
      check(child, p.mother_table[c], paternal, sources.line_link_record(child));
      check(child, p.father_table[c], !paternal, sources.other_link_record(child));
    }
  }
  // Stable, so notes of one record keep the order in which the checks added them; notes with
  // record 0 come first.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const Note& a, const Note& b) { return a.record < b.record; });
  for (Note& n : notes) intake.diagnostics.say_record(n.kind, n.text);
}

void TextRoleNotes::note(std::int32_t unit, std::int32_t father, std::int32_t mother,
                         std::int64_t record) {
  const auto u = static_cast<std::size_t>(unit);
  // Grows at least twofold, so units arriving in ascending order don't cause a resize each: size
  // 80 and unit 100 give 160, size 10 and unit 100 give 101. Skipped units hold 0, no record.
  if (last_record_.size() <= u) last_record_.resize(std::max(2 * last_record_.size(), u + 1), 0);
  last_record_[u] = kept_record(record);
  // One entry even when the unit is named as both of its parents.
  if (unit == father || unit == mother) own_parent_.emplace_back(kept_record(record), unit);
}

void TextRoleNotes::left_out(std::int32_t unit, std::int64_t record) {
  // All are counted, but only the first five are kept for the message.
  if (left_out_++ < 5) first_left_out_.emplace_back(unit, record);
}

void TextRoleNotes::say(Intake& intake) const {
  const Pedigree& p = intake.pedigree;
  if (left_out_ > 0) {
    std::string text = std::to_string(left_out_) +
                       (left_out_ == 1 ? " sequenced individual recorded as female carries"
                                       : " sequenced individuals recorded as female carry") +
                       " no Y chromosome and " + (left_out_ == 1 ? "is" : "are") +
                       " left out of the paternal lines: ";
    for (std::size_t k = 0; k < first_left_out_.size(); ++k) {
      if (k > 0) text.append(", ");
      text.append(quoted(p.id_text(first_left_out_[k].first)))
          .append(" (record ")
          .append(std::to_string(first_left_out_[k].second))
          .append(")");
    }
    // With seven left out, five are listed and the dots stand for the other two.
    if (left_out_ > static_cast<std::int64_t>(first_left_out_.size())) text.append(", ...");
    intake.diagnostics.say("women_left_out", text);
  }
  const UnitTable& line_records = intake.mother_record;
  RoleSources sources;
  // The callbacks capture local references, which hold because the checks finish before this
  // method returns. A unit past the table's end has record 0.
  sources.line_link_record = [&](std::int32_t c) {
    return static_cast<std::size_t>(c) < line_records.size() ? line_records[c] : 0;
  };
  sources.other_link_record = [&](std::int32_t c) {
    return static_cast<std::size_t>(c) < last_record_.size()
               ? last_record_[static_cast<std::size_t>(c)]
               : 0;
  };
  // An empty column becomes null, not an empty vector: that is what lets the checks skip whole
  // words of units, and below, leave out the birth years.
  sources.sex = p.facts.sex.empty() ? nullptr : &p.facts.sex;
  sources.birth_year = p.facts.birth_year.empty() ? nullptr : &p.facts.birth_year;
  sources.own_parent = &own_parent_;
  check_sex_roles(intake, sources);
}

}  // namespace matriline
