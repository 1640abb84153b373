// Record counting, haplotype codes and the growth of the unit tables.
#include "intake/registration.hpp"

#include <bit>
#include <iterator>

#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

void skip_record(Intake& s, std::string_view what) {
  std::string msg = "record " + std::to_string(s.pedigree.record_count) + ": ";
  msg.append(what).append("; record skipped");
  s.diagnostics.say(msg);
}

// Warns about a second haplotype record of one individual before its string
// is registered, while the earlier string is still in the tables.
void note_repeated_haplotype(Intake& s, std::string_view token) {
  const Pedigree& p = s.pedigree;
  auto [it, fresh] = s.haplotype_origin.try_emplace(s.current_unit);
  if (!fresh) {
    const std::string record =
        "record " + std::to_string(p.record_count) + ": individual " + p.id_text(s.current_unit);
    const std::string earlier = std::to_string(it->second.record);
    if (!it->second.warned) {
      s.diagnostics.say(record + " already has a haplotype from record " + earlier +
                        "; its pairs are counted once per record");
      it->second.warned = true;
    }
    const std::string& old = p.haplotype_of(s.current_unit);
    if (old != token)
      s.diagnostics.say(record + ": haplotype " + quoted(token) + " replaces " + quoted(old) +
                        " from record " + earlier);
  }
  it->second.record = p.record_count;
}

void grow_units(Pedigree& p, std::size_t size) {
  p.ID_table.resize(size, 0);
  p.father_table.resize(size, 0);
  p.mother_table.resize(size, 0);
  p.haplotype_table.resize(size, no_haplotype);
}

}  // namespace

bool count_record(Intake& s, const ParsedRecord& r) {
  ++s.pedigree.record_count;
  switch (r.kind) {
    case ParsedRecord::empty:
      return false;
    case ParsedRecord::few_separators:
      skip_record(s, "fewer than three separators (',')");
      return false;
    case ParsedRecord::empty_field:
      skip_record(s, std::string(field_name(r.bad_field)) + " is empty");
      return false;
    case ParsedRecord::bad_integer:
      skip_record(s, std::string(field_name(r.bad_field)) + " does not begin with an integer");
      return false;
    case ParsedRecord::out_of_range:
      skip_record(s, std::string(field_name(r.bad_field)) + " is outside the signed 32-bit range");
      return false;
    case ParsedRecord::well_formed:
      break;
  }
  return true;
}

void enter_haplotype(Intake& s, std::string_view token) {
  note_repeated_haplotype(s, token);
  Pedigree& p = s.pedigree;
  std::int32_t code;
  auto found = s.haplotype_index.find(token);
  if (found != s.haplotype_index.end()) {
    code = found->second;
  } else {
    // More distinct strings than the usual limit: the code no_haplotype stays
    // reserved for "none", so its slot is left unused.
    if (p.haplotype_count == no_haplotype) {
      p.haplotype_strings.emplace_back();
      ++p.haplotype_count;
    }
    code = p.haplotype_count++;
    p.haplotype_strings.emplace_back(token);
    s.haplotype_index.emplace(std::string(token), code);
  }
  p.haplotype_table[s.current_unit] = code;
}

void make_room_for_units(Pedigree& p, std::size_t units) {
  if (units > p.ID_table.size()) grow_units(p, std::bit_ceil(units));
}

void expect_units(Pedigree& s, std::size_t units, std::size_t index_ids, WorkerPool* pool) {
  const std::size_t length = units + 1;
  if (pool != nullptr && length > s.ID_table.size()) {
    UnitTable* filled[] = {&s.ID_table, &s.father_table, &s.mother_table, &s.haplotype_table};
    // A table moves into its new block on a thread of its own: copying its
    // first entries is the first touch of a huge page.
    pool->run(std::size(filled), [&](std::size_t i) { filled[i]->reserve(length); });
    s.id_index.reserve(index_ids);
    // The haplotype table's new entries are written anyway, with "none yet".
    UnitTable& codes = s.haplotype_table;
    const std::size_t from = codes.size();
    const std::size_t threads = WorkerPool::usual_shares();
    pool->run(threads, [&](std::size_t t) {
      for (UnitTable* table : {&s.ID_table, &s.father_table, &s.mother_table})
        table->touch(length * t / threads, length * (t + 1) / threads);
      for (std::size_t part = t; part < IdIndex::part_count; part += threads)
        s.id_index.touch(part);
      codes.fill_room(from + (length - from) * t / threads,
                      from + (length - from) * (t + 1) / threads, no_haplotype);
    });
    codes.adopt(length);
    grow_units(s, length);
    return;
  }
  if (length > s.ID_table.size()) grow_units(s, length);
  s.id_index.reserve(index_ids);
  for (std::size_t part = 0; part < IdIndex::part_count; ++part) s.id_index.touch(part);
}

}  // namespace matriline
