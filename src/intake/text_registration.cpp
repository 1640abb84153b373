// Registration of records whose IDs are text, with missing values, the
// checks that keep the reports' lines whole, and the samples of each
// individual: its rows' haplotypes, or a haplotype table's rows for its
// family and ID.
#include "intake/text_registration.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/pages.hpp"
#include "platform/tuning.hpp"

namespace matriline {

namespace {

bool listed(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The byte of an ID that would break the reports' lines or fields: the
// reports separate their fields with commas and semicolons.
const char* breaking_byte(std::string_view text) {
  // The bytes below '<' that break a line or a field; the common case, an ID
  // with none of them, takes one comparison per byte besides.
  constexpr std::uint64_t breaking =
      (1ULL << ',') | (1ULL << ';') | (1ULL << '\r') | (1ULL << '\n');
  std::uint64_t any = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    any |= byte < 64 ? (breaking >> byte) & 1U : 0;
  }
  if (any == 0) return nullptr;
  for (const char c : text) {
    switch (c) {
      case ',':
        return "a comma";
      case ';':
        return "a semicolon";
      case '\r':
        return "a line end (CR)";
      case '\n':
        return "a line end (LF)";
      default:
        break;
    }
  }
  return nullptr;
}

// One mixing step of the ID hash: a multiply, and the high half folded back
// into the low one, from which the index takes its slot.
std::uint64_t mix(std::uint64_t h, std::uint64_t k) {
  h *= k;
  return h ^ (h >> 32);
}

// The hash of an ID key, read eight bytes at a time: IDs are short, and the
// index takes its slot from the low bits and its tag from the high ones.
std::uint64_t hash_of(std::string_view key) {
  constexpr std::uint64_t k0 = 0x9e3779b97f4a7c15ULL, k1 = 0xbf58476d1ce4e5b9ULL;
  const char* at = key.data();
  std::size_t left = key.size();
  std::uint64_t h = k0 ^ key.size();
  while (left >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    h = mix(h ^ word, k1);
    at += 8;
    left -= 8;
  }
  std::uint64_t tail = 0;
  if (left > 0) std::memcpy(&tail, at, left);
  h = mix(h ^ tail, k1);
  h ^= h >> 29;
  return mix(h, k0);
}

}  // namespace

bool MissingValues::is_missing_parent(std::string_view text) const {
  return listed(parent, text) || (!more_parents.empty() && listed(more_parents, text));
}

bool MissingValues::is_missing_haplotype(std::string_view text) const {
  if (text == "0" || listed(haplotype, text)) return true;
  // A failed call: no letter and no digit.
  return std::none_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

bool MissingValues::is_missing_id(std::string_view text) const {
  return text != "0" && listed(parent, text);
}

std::vector<std::string> parse_missing_list(std::string_view list) {
  std::vector<std::string> values;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = list.find(',', at);
    values.emplace_back(list.substr(at, comma == std::string_view::npos ? list.npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return values;
}

std::string SampleTable::key_of(std::string_view family, std::string_view id) {
  std::string key(family);
  if (!family.empty()) key.push_back('\t');
  key.append(id);
  return key;
}

void SampleTable::add(Sample sample) {
  families_ = families_ || !sample.family.empty();
  auto [it, fresh] = by_key_.try_emplace(key_of(sample.family, sample.id));
  if (fresh) it->second.order = rows_;
  it->second.samples.push_back(std::move(sample));
  ++rows_;
}

const std::vector<Sample>* SampleTable::take(std::string_view family, std::string_view id) {
  auto it = by_key_.find(key_of(family, id));
  if (it == by_key_.end() && family.empty() && families_) {
    if (!family_rows_made_) {
      for (const auto& [key, entry] : by_key_) {
        const Sample& first = entry.samples.front();
        if (first.family.empty()) continue;
        auto [row, fresh] = family_rows_.try_emplace(first.id, key);
        if (!fresh) row->second.clear();
      }
      family_rows_made_ = true;
    }
    if (auto row = family_rows_.find(id); row != family_rows_.end() && !row->second.empty())
      it = by_key_.find(row->second);
  }
  if (it == by_key_.end() || it->second.taken || it->second.shared) return nullptr;
  it->second.taken = true;
  return &it->second.samples;
}

bool SampleTable::has_bare(std::string_view id) const {
  return by_key_.find(id) != by_key_.end();
}

void SampleTable::mark_shared(std::string_view id) {
  if (auto it = by_key_.find(id); it != by_key_.end() && !it->second.taken)
    it->second.shared = true;
}

void SampleTable::report_unused(Diagnostics& d, const std::string& table_name) const {
  std::vector<const Entry*> unused, shared;
  for (const auto& [key, entry] : by_key_)
    if (!entry.taken) (entry.shared ? shared : unused).push_back(&entry);
  const auto by_row = [](const Entry* a, const Entry* b) { return a->order < b->order; };
  std::sort(unused.begin(), unused.end(), by_row);
  std::sort(shared.begin(), shared.end(), by_row);
  // The IDs as the reports print them: FID/IID where the row gives a family.
  const auto list = [](const std::vector<const Entry*>& entries) {
    constexpr std::size_t shown = 5;
    std::string text;
    for (std::size_t i = 0; i < entries.size() && i < shown; ++i) {
      const Sample& first = entries[i]->samples.front();
      if (i > 0) text.append(", ");
      text.append(quoted(first.family.empty() ? first.id : first.family + "/" + first.id))
          .append(" (line ")
          .append(std::to_string(first.line))
          .append(")");
    }
    if (entries.size() > shown) text.append(", ...");
    return text;
  };
  if (!unused.empty())
    d.say("unused_samples",
          quoted(table_name) + ": " + std::to_string(unused.size()) +
              (unused.size() == 1 ? " ID names" : " IDs name") +
              " nobody in the pedigree, so their samples are not used: " + list(unused));
  if (!shared.empty())
    d.say("ambiguous_samples",
          quoted(table_name) + ": " + std::to_string(shared.size()) +
              (shared.size() == 1 ? " ID names" : " IDs name") +
              " nobody in the pedigree, as each stands in several families and the table gives no "
              "family, so their samples are not used: " +
              list(shared) + "; give the table a family column (see --haplotype-columns)");
}

TextRegistrar::TextRegistrar(Pedigree& pedigree, Diagnostics& diagnostics,
                             const MissingValues& missing, SampleTable* samples, Line line)
    : intake_(pedigree, diagnostics, ','), missing_(missing), samples_(samples) {
  intake_.samples = samples;
  intake_.line = line;
  make_room_for_units(pedigree, 1);
  pedigree.id_labels = TextList();
  pedigree.id_labels.push_back("");  // unit 0, nobody
  pedigree.samples.kept = true;
  if (samples != nullptr) pedigree.samples.file = samples->name;
  first_row_.push_back(0);
  index_.reset(tuning::least_text_index_slots);
  for (const auto* list : {&missing.parent, &missing.more_parents})
    for (const std::string& value : *list)
      parent_lengths_ |= 1ULL << std::min<std::size_t>(value.size(), 63);
}

// Whether `text` may be a missing parent value: only a text as long as one
// of them can be, which the common ID is not.
bool TextRegistrar::may_be_missing(std::string_view text) const {
  return ((parent_lengths_ >> std::min<std::size_t>(text.size(), 63)) & 1U) != 0;
}

// A unit's key is its ID text, or for a .fam "FID\tIID"; the ID texts are
// the labels from the start, so that warnings during registration name IDs
// as given.
std::string_view TextRegistrar::key_of(std::int32_t unit) const {
  return key_list()[static_cast<std::size_t>(unit)];
}

const TextList& TextRegistrar::key_list() const {
  return families_ ? keys_ : intake_.pedigree.id_labels;
}

void TextRegistrar::expect_records(std::size_t records) {
  // Room for the units of `records` records and nobody within the load limit.
  constexpr tuning::Fraction load = tuning::text_index_load;
  const std::size_t size =
      std::bit_ceil(std::max((records + 1) * load.den / load.num, tuning::least_text_index_slots));
  if (size > index_.size()) resize_index(size);
}

// The units go in again in unit order, which reads their keys in the order
// they stand in.
void TextRegistrar::resize_index(std::size_t size) {
  index_.reset(size);
  for (std::int32_t unit = 1; unit < intake_.pedigree.unit_count; ++unit) {
    const std::uint64_t hash = hash_of(key_of(unit));
    index_.place(hash, {static_cast<std::uint32_t>(hash >> 32), unit});
  }
}

std::int32_t TextRegistrar::unit_for(std::string_view family, std::string_view id, bool& fresh) {
  std::string_view key = id;
  if (!family.empty()) {
    if (!families_) {
      // The first record with a family: the units so far are keyed by their
      // ID texts alone.
      for (std::size_t u = 0; u < intake_.pedigree.id_labels.size(); ++u)
        keys_.push_back(intake_.pedigree.id_labels[u]);
      families_ = true;
    }
    key_buffer_.assign(family).push_back('\t');
    key_buffer_.append(id);
    key = key_buffer_;
  }
  const std::uint64_t hash = hash_of(key);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  Slot& slot =
      index_.probe(hash, [&](const Slot& s) { return s.tag == tag && key_of(s.unit) == key; });
  fresh = slot.empty();
  if (!fresh) return slot.unit;
  Pedigree& p = intake_.pedigree;
  const std::int32_t unit = p.unit_count++;
  make_room_for_units(p, static_cast<std::size_t>(p.unit_count));
  p.ID_table[unit] = unit;
  if (families_) keys_.push_back(key);
  p.id_labels.push_back(id);
  first_row_.push_back(0);
  if (index_.fill(slot, {tag, unit})) resize_index(2 * index_.size());
  return unit;
}

std::string TextRegistrar::record_prefix() const {
  return "record " + std::to_string(intake_.pedigree.record_count) + ": ";
}

// Says why an ID of the record cannot be used; false then.
bool TextRegistrar::usable_id(std::string_view what, std::string_view text, bool required) {
  const char* bad = breaking_byte(text);
  if (bad == nullptr) return true;
  const std::string record = record_prefix();
  if (required) {
    intake_.diagnostics.say_record(
        "breaking ID", record + std::string(what) + " " + quoted(text) + " holds " + bad +
                           ", which would break the lines of the reports; record skipped");
  } else {
    intake_.diagnostics.say_record(
        "breaking father", record + std::string(what) + " " + quoted(text) + " holds " + bad +
                               ", which would break the lines of the reports; the " +
                               std::string(what) + " is left out and the rest of the record kept");
  }
  return false;
}

// Gives each individual with a row of its own the table's samples of its
// family and ID; else of its ID as the reports print it with a family
// (FID/IID); else of its bare ID, when that ID stands in one family only.
void TextRegistrar::place_samples() {
  Pedigree& p = intake_.pedigree;
  const auto units = static_cast<std::size_t>(p.unit_count);
  // How many families each ID stands in, when records carry families.
  std::unordered_map<std::string_view, std::int32_t> families_of;
  if (families_)
    for (std::size_t u = 1; u < units; ++u) ++families_of[p.id_labels[u]];
  std::string both;
  for (std::size_t u = 1; u < units; ++u) {
    if (first_row_[u] == 0) continue;
    const std::string_view key = key_of(static_cast<std::int32_t>(u));
    const std::size_t tab = families_ ? key.find('\t') : key.npos;
    const std::string_view id = p.id_labels[u];
    const std::vector<Sample>* samples = nullptr;
    if (tab == key.npos) {
      samples = samples_->take(id);
    } else {
      const std::string_view family = key.substr(0, tab);
      samples = samples_->take(family, id);
      if (samples == nullptr) {
        both.assign(family).push_back('/');
        both.append(id);
        samples = samples_->take(both);
      }
      if (samples == nullptr && samples_->has_bare(id)) {
        if (families_of[id] == 1)
          samples = samples_->take(id);
        else
          samples_->mark_shared(id);
      }
    }
    if (samples == nullptr) continue;
    // Under the paternal line a woman carries no Y: her samples are left out.
    if (u < no_y_.size() && no_y_[u]) {
      roles_.left_out(static_cast<std::int32_t>(u), first_row_[u]);
      continue;
    }
    for (const Sample& sample : *samples)
      p.samples.add(static_cast<std::int32_t>(u), first_row_[u], sample.line, sample.haplotype);
  }
}

void enter_samples(Intake& intake, std::int32_t unit, const std::vector<Sample>& samples,
                   std::string_view) {
  SampleList& list = intake.pedigree.samples;
  list.kept = true;
  if (intake.samples != nullptr) list.file = intake.samples->name;
  for (const Sample& sample : samples)
    list.add(unit, intake.pedigree.record_count, sample.line, sample.haplotype);
}

void TextRegistrar::enter(const TextRecord& r) {
  // A record goes through the stages of a pipeline, one record further at
  // each call: its keys' hashes are taken and their slots in the ID index
  // asked for; later the keys found there (a short key stands in its
  // entry of the key list); then it is entered, by which time its lookups
  // find what they touch in the cache, and the misses of many records
  // overlap.
  const std::size_t at = taken_ % ring_size;
  Staged& staged = ring_[at];
  staged.record = r;
  TextRecord& kept = staged.record;
  // The paternal line: the father's ID takes the mother's place, and the
  // units are numbered as in the file with the two fields swapped.
  if (intake_.line == Line::paternal) std::swap(kept.father, kept.mother);
  // Fields outside the input's own bytes live only as long as the call.
  std::string_view* fields[] = {&kept.family,    &kept.id,   &kept.father, &kept.mother,
                                &kept.haplotype, &kept.name, &kept.herd};
  for (std::size_t f = 0; f < std::size(fields); ++f) {
    std::string_view& field = *fields[f];
    if (field.empty() || (field.data() >= stable_.data() &&
                          field.data() + field.size() <= stable_.data() + stable_.size()))
      continue;
    field = staged.copies[f].assign(field);
  }
  const std::string_view ids[] = {kept.id, kept.father, kept.mother};
  for (std::size_t k = 0; k < 3; ++k) {
    std::string_view key = ids[k];
    if (!kept.family.empty()) {
      key_buffer_.assign(kept.family).push_back('\t');
      key_buffer_.append(ids[k]);
      key = key_buffer_;
    }
    staged.hash[k] = hash_of(key);
    index_.prefetch(staged.hash[k]);
  }
  ++taken_;
  if (taken_ > stage_distance) ask_for_keys(taken_ - 1 - stage_distance);
  if (taken_ > 2 * stage_distance)
    enter_now(ring_[(taken_ - 1 - 2 * stage_distance) % ring_size].record);
}

void TextRegistrar::ask_for_keys(std::size_t n) {
  const Staged& staged = ring_[n % ring_size];
  for (const std::uint64_t hash : staged.hash) {
    const std::int32_t unit = index_.home_slot(hash).unit;
    if (unit != 0) key_list().prefetch(static_cast<std::size_t>(unit));
  }
  // An individual met before, as a parent, has its links and its first row
  // written far from the newest units.
  const std::int32_t unit = index_.home_slot(staged.hash[0]).unit;
  if (unit != 0) {
    const Pedigree& p = intake_.pedigree;
    prefetch_address(&p.father_table[unit]);
    prefetch_address(&p.mother_table[unit]);
    prefetch_address(&first_row_[static_cast<std::size_t>(unit)]);
  }
}

// Enters the records still in the pipeline, in order.
void TextRegistrar::drain() {
  const std::size_t entered = taken_ > 2 * stage_distance ? taken_ - 2 * stage_distance : 0;
  for (std::size_t n = entered; n < taken_; ++n) enter_now(ring_[n % ring_size].record);
  taken_ = 0;
}

void TextRegistrar::enter_now(const TextRecord& r) {
  Pedigree& p = intake_.pedigree;
  Diagnostics& d = intake_.diagnostics;
  ++p.record_count;
  if (r.unreadable) return;
  if (may_be_missing(r.id) && missing_.is_missing_id(r.id)) {
    d.say_record("missing ID", record_prefix() +
                                   (r.id.empty() ? std::string("the ID is empty")
                                                 : "the ID " + quoted(r.id) + " means none") +
                                   "; record skipped");
    return;
  }
  if (!usable_id("family", r.family, true) || !usable_id("ID", r.id, true)) return;
  // `mother` is the parent whose line is followed, `father` the other one.
  const bool has_mother = !(may_be_missing(r.mother) && missing_.is_missing_parent(r.mother));
  if (has_mother && !usable_id(line_parent(intake_.line), r.mother, true)) return;
  const bool has_father = !(may_be_missing(r.father) && missing_.is_missing_parent(r.father)) &&
                          usable_id(other_parent(intake_.line), r.father, false);
  bool sequenced =
      samples_ == nullptr && r.has_haplotype && !missing_.is_missing_haplotype(r.haplotype);
  if (sequenced &&
      (r.haplotype.find('\r') != r.haplotype.npos || r.haplotype.find('\n') != r.haplotype.npos)) {
    d.say_record("breaking haplotype",
                 record_prefix() + "haplotype " + quoted(r.haplotype) +
                     " holds a line end, which would break the lines of the reports; the "
                     "record is read as not sequenced");
    sequenced = false;
  }

  bool fresh = false;
  const std::int32_t unit = unit_for(r.family, r.id, fresh);
  // Under the paternal line a woman carries no Y: her haplotype is left out.
  const bool no_y = intake_.line == Line::paternal && r.sex == 'F';
  if (no_y) {
    if (no_y_.size() <= static_cast<std::size_t>(unit))
      no_y_.resize(static_cast<std::size_t>(unit) + 1);
    no_y_[static_cast<std::size_t>(unit)] = true;
  }
  if (sequenced && no_y) {
    roles_.left_out(unit, p.record_count);
    sequenced = false;
  }
  std::int64_t& first_row = first_row_[static_cast<std::size_t>(unit)];
  if (first_row == 0)
    first_row = p.record_count;
  else
    ++repeated_rows_;
  if (sequenced) p.samples.add(unit, first_row, r.line, r.haplotype);
  const std::int32_t father = has_father ? unit_for(r.family, r.father, fresh) : 0;
  const std::int32_t mother = has_mother ? unit_for(r.family, r.mother, fresh) : 0;
  p.father_table[unit] = father;
  note_mother(intake_, unit, p.mother_table[unit], mother, p.record_count);
  p.mother_table[unit] = mother;
  roles_.note(unit, father, mother, p.record_count);
  facts_.note(unit, r);
  intake_.current_unit = unit;
  if (r.has_name) {
    if (p.unit_names.size() < static_cast<std::size_t>(p.unit_count))
      p.unit_names.resize(static_cast<std::size_t>(p.unit_count));
    p.unit_names.set(static_cast<std::size_t>(unit), r.name);
  }
}

void TextRegistrar::finish() {
  drain();
  settle_labels();
  facts_.settle(intake_.pedigree, families_ ? &keys_ : nullptr);
  roles_.say(intake_);
}

void TextRegistrar::settle_labels() {
  Pedigree& p = intake_.pedigree;
  if (samples_ != nullptr) place_samples();
  // An individual counts once, however many rows it has.
  p.record_count -= repeated_rows_;
  repeated_rows_ = 0;
  if (!p.unit_names.empty()) p.unit_names.resize(static_cast<std::size_t>(p.unit_count));
  const auto units = static_cast<std::size_t>(p.unit_count);
  if (!families_) return;
  // A .fam's individuals print as their ID, unless one ID stands in two
  // families: then every individual prints as FID/IID.
  std::unordered_map<std::string_view, std::string_view> family_of;
  bool shared = false;
  for (std::size_t u = 1; u < units && !shared; ++u) {
    const std::string_view key = keys_[u];
    const std::size_t tab = key.find('\t');
    const std::string_view family = key.substr(0, tab);
    const std::string_view id = tab == key.npos ? key : key.substr(tab + 1);
    auto [it, fresh] = family_of.try_emplace(id, family);
    if (!fresh && it->second != family) shared = true;
  }
  if (!shared) return;  // the labels are the IIDs already
  TextList labels;
  labels.reserve(units, 0);
  for (std::size_t u = 0; u < units; ++u) {
    const std::string_view key = keys_[u];
    const std::size_t tab = key.find('\t');
    if (tab == key.npos) {
      labels.push_back(key);
    } else {
      std::string both(key);
      both[tab] = '/';
      labels.push_back(both);
    }
  }
  p.id_labels = std::move(labels);
}

}  // namespace matriline
