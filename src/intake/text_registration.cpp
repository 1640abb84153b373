// Registration of records whose IDs are text, with missing values, the
// checks that keep the reports' lines whole, and the samples of each
// individual: its rows' haplotypes, or a haplotype table's rows for its
// family and ID.
#include "intake/text_registration.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/pages.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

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
  if (batches_ != nullptr) {
    expect_batch_records(records);
    return;
  }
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

void TextRegistrar::start_families() {
  // The first record with a family: the units so far are keyed by their ID
  // texts alone.
  const auto units = static_cast<std::size_t>(intake_.pedigree.unit_count);
  for (std::size_t u = 0; u < units; ++u) keys_.push_back(intake_.pedigree.id_labels[u]);
  families_ = true;
}

std::int32_t TextRegistrar::add_unit(std::string_view key, std::string_view id) {
  Pedigree& p = intake_.pedigree;
  const std::int32_t unit = p.unit_count++;
  make_room_for_units(p, static_cast<std::size_t>(p.unit_count));
  p.ID_table[unit] = unit;
  if (families_) keys_.push_back(key);
  p.id_labels.push_back(id);
  first_row_.push_back(0);
  return unit;
}

std::int32_t TextRegistrar::unit_for(std::string_view family, std::string_view id, bool& fresh) {
  std::string_view key = id;
  if (!family.empty()) {
    if (!families_) start_families();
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
  const std::int32_t unit = add_unit(key, id);
  if (index_.fill(slot, {tag, unit})) resize_index(2 * index_.size());
  return unit;
}

std::int32_t TextRegistrar::take_unit(std::int32_t unit, std::string_view, std::string_view) {
  // The batch's units and keys are made already (see add_batch_units).
  return unit;
}

std::string TextRegistrar::record_prefix() const {
  return "record " + std::to_string(intake_.pedigree.record_count) + ": ";
}

// Says why an ID of the record cannot be used (when `say`); false then.
bool TextRegistrar::usable_id(std::string_view what, std::string_view text, bool required,
                              bool say) {
  const char* bad = breaking_byte(text);
  if (bad == nullptr) return true;
  if (!say) return false;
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
  if (!r.warning.empty()) intake_.diagnostics.say_record(r.warning_kind, r.warning);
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
  ++intake_.pedigree.record_count;
  const Decision decision = check(r, true);
  if (decision.enter) apply(r, decision, nullptr);
}

TextRegistrar::Decision TextRegistrar::check(const TextRecord& r, bool say) {
  Decision out;
  if (r.unreadable) return out;
  Diagnostics& d = intake_.diagnostics;
  out.plain = false;
  if (may_be_missing(r.id) && missing_.is_missing_id(r.id)) {
    if (say)
      d.say_record("missing ID", record_prefix() +
                                     (r.id.empty() ? std::string("the ID is empty")
                                                   : "the ID " + quoted(r.id) + " means none") +
                                     "; record skipped");
    return out;
  }
  if (!usable_id("family", r.family, true, say) || !usable_id("ID", r.id, true, say)) return out;
  // `mother` is the parent whose line is followed, `father` the other one.
  out.has_mother = !(may_be_missing(r.mother) && missing_.is_missing_parent(r.mother));
  if (out.has_mother && !usable_id(line_parent(intake_.line), r.mother, true, say)) return out;
  const bool father_given = !(may_be_missing(r.father) && missing_.is_missing_parent(r.father));
  out.has_father = father_given && usable_id(other_parent(intake_.line), r.father, false, say);
  out.plain = father_given == out.has_father;
  out.sequenced =
      samples_ == nullptr && r.has_haplotype && !missing_.is_missing_haplotype(r.haplotype);
  if (out.sequenced &&
      (r.haplotype.find('\r') != r.haplotype.npos || r.haplotype.find('\n') != r.haplotype.npos)) {
    if (say)
      d.say_record("breaking haplotype",
                   record_prefix() + "haplotype " + quoted(r.haplotype) +
                       " holds a line end, which would break the lines of the reports; the "
                       "record is read as not sequenced");
    out.sequenced = false;
    out.plain = false;
  }
  out.enter = true;
  return out;
}

void TextRegistrar::apply(const TextRecord& r, const Decision& decision,
                          const std::int32_t* units) {
  Pedigree& p = intake_.pedigree;
  bool fresh = false;
  const auto unit_of = [&](int field, std::string_view id) {
    return units != nullptr ? take_unit(units[field], r.family, id) : unit_for(r.family, id, fresh);
  };
  const std::int32_t unit = unit_of(0, r.id);
  // Under the paternal line a woman carries no Y: her haplotype is left out.
  const bool no_y = intake_.line == Line::paternal && r.sex == 'F';
  if (no_y) {
    if (no_y_.size() <= static_cast<std::size_t>(unit))
      no_y_.resize(static_cast<std::size_t>(unit) + 1);
    no_y_[static_cast<std::size_t>(unit)] = true;
  }
  bool sequenced = decision.sequenced;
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
  const std::int32_t father = decision.has_father ? unit_of(1, r.father) : 0;
  const std::int32_t mother = decision.has_mother ? unit_of(2, r.mother) : 0;
  p.father_table[unit] = father;
  note_mother(intake_, unit, p.mother_table[unit], mother, p.record_count);
  p.mother_table[unit] = mother;
  roles_.note(unit, father, mother, p.record_count);
  facts_.note(unit, r);
  intake_.current_unit = unit;
  if (r.has_name) {
    const auto units =
        batches_ != nullptr ? entered_units_ : static_cast<std::size_t>(p.unit_count);
    if (p.unit_names.size() < units) p.unit_names.resize(units);
    p.unit_names.set(static_cast<std::size_t>(unit), r.name);
  }
}

void TextRegistrar::finish() {
  finish_batches();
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

// ---------------------------------------------------------------- batches

// The batches' index: open addressing in parts by the key's hash, each part
// filled by one thread at a time. A slot keeps the upper half of its key's
// hash and the key's unit; while a batch is indexed, a key new in it
// stands for the field where it first appears, as -(position + 1), the
// position of field k (0 ID, 1 father, 2 mother) of the batch's record n
// being 3n + k.
struct TextRegistrar::Batches {
  explicit Batches(WorkerPool& p) : pool(p) {}
  WorkerPool& pool;
  static constexpr int part_bits = tuning::text_index_part_bits;
  static constexpr std::size_t part_count = std::size_t{1} << part_bits;
  struct Slot {
    std::uint32_t tag;
    std::int32_t ref;
    bool empty() const { return ref == 0; }
  };
  using Table = OpenTable<Slot, tuning::text_part_load, Probing::scaled>;
  // Parts on cache lines of their own: their counters are written by
  // different threads.
  struct alignas(64) Part {
    Table table{tuning::least_part_slots};
    std::vector<std::uint32_t> fresh;  // the positions of the keys new in the batch
  };
  std::vector<Part> parts = std::vector<Part>(part_count);
  // By unit: how many of the batch's entered records are its own rows (0,
  // 1, or 2 for more).
  std::vector<std::uint8_t> own_rows;
  static std::size_t part_of(std::uint64_t hash) { return hash >> (64 - part_bits); }
  // The probe's hash within a part: the bits below those that chose it.
  static std::uint64_t within(std::uint64_t hash) { return hash << part_bits; }

  // The flags of a record, as its checks decided.
  static constexpr std::uint8_t enters = 1, with_father = 2, with_mother = 4, sequenced = 8,
                                plain = 16, entered_apart = 32;

  // A batch on its way: its records, their checks' flags, and by position
  // the key's hash and unit.
  struct Work {
    std::int64_t first = 0;  // records taken before the batch
    std::vector<TextRecord*> at;
    std::vector<std::size_t> piece_start;
    std::vector<std::uint8_t> flags;
    std::vector<std::int32_t> out;
    std::vector<std::uint64_t> hash;
    std::vector<std::uint8_t> first_seen;  // the key appears here first
    // A field to look up: its key's hash, its text when the key is its ID
    // alone (null with a family), and its position.
    struct Item {
      std::uint64_t hash;
      const char* text;
      std::uint32_t size;
      std::uint32_t pos;
    };
    std::vector<std::vector<Item>> buckets;  // by piece and part, in field order
    std::vector<std::vector<std::uint32_t>> warned_by_piece;
    // The records with a reader's warning, and how many of them are said.
    std::vector<std::uint32_t> warned;
    std::size_t warned_said = 0;
    std::vector<std::uint8_t> family_by_piece;
    bool any_family = false;  // an entered record has a family
    bool names = false;       // an entered record has a name
  };
  Work work[2];
  int pending = -1;  // the work indexed and not yet entered
  int next_work = 0;
  std::int64_t taken = 0;
  std::size_t expected_units = 0;
  // The ordered pass of the batch before, beside the indexing of the next.
  std::function<void(unsigned)> loop_task;
  WorkerPool::Lease looping;
  void wait_for_loop() {
    looping.wait();
    looping = WorkerPool::Lease();
  }

  std::size_t shares() const {
    return std::min<std::size_t>(tuning::text_threads, pool.most_threads() + 1);
  }
};

TextRegistrar::~TextRegistrar() = default;

void TextRegistrar::use_pool(WorkerPool& pool) {
  batches_ = std::make_unique<Batches>(pool);
  batches_->taken = intake_.pedigree.record_count;
}

void TextRegistrar::expect_batch_records(std::size_t records) {
  Batches& b = *batches_;
  constexpr tuning::Fraction load = tuning::text_part_load;
  const std::size_t each =
      records / Batches::part_count * load.den / load.num + tuning::least_part_slots;
  b.pool.run(Batches::part_count, [&](std::size_t p) {
    Batches::Table& table = b.parts[p].table;
    if (table.used() == 0 && table.size() < each) table.reset(each);
  });
  expect_units(intake_.pedigree, records, 0, &b.pool);
  // The lists by unit are made as long as the units expected, each on a
  // thread of its own: their first touches would hold up the ordered pass.
  // They are cut to the units found at the end.
  const std::size_t units = records + 1;
  b.expected_units = units;
  b.pool.run(4, [&](std::size_t i) {
    if (i == 0 && intake_.pedigree.id_labels.size() < units)
      intake_.pedigree.id_labels.resize(units);
    if (i == 1 && first_row_.size() < units) first_row_.resize(units, 0);
    if (i == 2 && intake_.mother_record.size() < units)
      intake_.mother_record.resize(std::bit_ceil(units));
    if (i == 3 && b.own_rows.size() < units) b.own_rows.resize(units, 0);
  });
}

namespace {

// The key of a field: its ID, or "FID\tIID" with a family.
std::string_view key_text(std::string_view family, std::string_view id, std::string& buffer) {
  if (family.empty()) return id;
  buffer.assign(family).push_back('\t');
  buffer.append(id);
  return buffer;
}

std::string_view field_at(const TextRecord& r, std::size_t field) {
  return field == 0 ? r.id : field == 1 ? r.father : r.mother;
}

}  // namespace

void TextRegistrar::prepare_batch(TextBatch& batch, int which) {
  Batches& b = *batches_;
  Batches::Work& w = b.work[which];
  const std::size_t pieces = batch.pieces.size();
  w.piece_start.assign(pieces + 1, 0);
  for (std::size_t s = 0; s < pieces; ++s)
    w.piece_start[s + 1] = w.piece_start[s] + batch.pieces[s].size();
  const std::size_t n = w.piece_start[pieces];
  w.at.resize(n);
  w.flags.resize(n);
  w.out.resize(3 * n);
  w.hash.resize(3 * n);
  w.first_seen.assign(3 * n, 0);
  w.buckets.resize(pieces * Batches::part_count);
  for (auto& bucket : w.buckets) bucket.clear();
  w.warned_by_piece.resize(pieces);
  w.family_by_piece.assign(pieces, 0);
  w.first = b.taken;
  b.taken += static_cast<std::int64_t>(n);
  w.warned_said = 0;
  const bool paternal = intake_.line == Line::paternal;
  b.pool.run(pieces, [&](std::size_t s) {
    std::string buffer;
    std::vector<std::uint32_t>& warned = w.warned_by_piece[s];
    warned.clear();
    std::vector<Batches::Work::Item>* buckets = &w.buckets[s * Batches::part_count];
    std::size_t at = w.piece_start[s];
    for (TextRecord& r : batch.pieces[s]) {
      w.at[at] = &r;
      if (!r.warning.empty()) warned.push_back(static_cast<std::uint32_t>(at));
      // The paternal line: the father's ID takes the mother's place.
      if (paternal) std::swap(r.father, r.mother);
      const Decision d = check(r, false);
      w.flags[at] = static_cast<std::uint8_t>(
          (d.enter ? Batches::enters : 0) | (d.has_father ? Batches::with_father : 0) |
          (d.has_mother ? Batches::with_mother : 0) | (d.sequenced ? Batches::sequenced : 0) |
          (d.plain ? Batches::plain : 0));
      if (d.enter && !r.family.empty()) w.family_by_piece[s] = 1;
      const bool wanted[] = {d.enter, d.enter && d.has_father, d.enter && d.has_mother};
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t pos = 3 * at + k;
        w.out[pos] = 0;
        if (!wanted[k]) continue;
        const std::string_view text = field_at(r, k);
        const std::uint64_t hash = hash_of(key_text(r.family, text, buffer));
        w.hash[pos] = hash;
        buckets[Batches::part_of(hash)].push_back({hash, r.family.empty() ? text.data() : nullptr,
                                                   static_cast<std::uint32_t>(text.size()),
                                                   static_cast<std::uint32_t>(pos)});
      }
      ++at;
    }
  });
  w.any_family =
      std::find(w.family_by_piece.begin(), w.family_by_piece.end(), 1) != w.family_by_piece.end();
  w.warned.clear();
  for (const auto& warned : w.warned_by_piece)
    w.warned.insert(w.warned.end(), warned.begin(), warned.end());
}

void TextRegistrar::index_batch(int which) {
  Batches& b = *batches_;
  Batches::Work& w = b.work[which];
  const std::size_t pieces = w.piece_start.size() - 1;
  const TextList& keys = key_list();
  const auto key_at = [&](std::size_t pos, std::string& buffer) {
    const TextRecord& r = *w.at[pos / 3];
    return key_text(r.family, field_at(r, pos % 3), buffer);
  };
  // Each part looks up and inserts its keys in the order of their fields,
  // so that a new key's slot names the field where it first appears.
  b.pool.run(Batches::part_count, [&](std::size_t p) {
    Batches::Part& part = b.parts[p];
    Batches::Table& table = part.table;
    part.fresh.clear();
    std::string buffer, other;
    // The lookups go in stages, as in enter(): a field's home slot and text
    // are loaded `ahead` fields before its lookup, the key of the unit in
    // the home slot half as many before.
    constexpr std::size_t ahead = tuning::registration_prefetch;
    for (std::size_t s = 0; s < pieces; ++s) {
      const std::vector<Batches::Work::Item>& items = w.buckets[s * Batches::part_count + p];
      const std::size_t count = items.size();
      for (std::size_t i = 0; i < count; ++i) {
        if (i + ahead < count) {
          const Batches::Work::Item& later = items[i + ahead];
          table.prefetch(Batches::within(later.hash));
          if (later.text != nullptr) prefetch_address(later.text);
        }
        if (i + ahead / 2 < count) {
          const std::int32_t ref = table.home_slot(Batches::within(items[i + ahead / 2].hash)).ref;
          if (ref > 0) keys.prefetch(static_cast<std::size_t>(ref));
        }
        const Batches::Work::Item& item = items[i];
        const std::uint32_t pos = item.pos;
        const std::string_view key =
            item.text != nullptr ? std::string_view(item.text, item.size) : key_at(pos, buffer);
        const std::uint64_t hash = item.hash;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        Batches::Slot& slot = table.probe(Batches::within(hash), [&](const Batches::Slot& x) {
          if (x.tag != tag) return false;
          if (x.ref > 0) return keys[static_cast<std::size_t>(x.ref)] == key;
          return key_at(static_cast<std::size_t>(-x.ref - 1), other) == key;
        });
        if (!slot.empty()) {
          w.out[pos] = slot.ref;
          continue;
        }
        const auto ref = -static_cast<std::int32_t>(pos) - 1;
        w.out[pos] = ref;
        w.first_seen[pos] = 1;
        part.fresh.push_back(pos);
        if (table.fill(slot, {tag, ref}))
          table.resize(2 * table.size(), [&](const Batches::Slot& x) {
            return Batches::within(x.ref > 0 ? hash_of(keys[static_cast<std::size_t>(x.ref)])
                                             : w.hash[static_cast<std::size_t>(-x.ref - 1)]);
          });
      }
    }
  });
  // The new keys get their units in the order of the fields where they
  // first appear, after the units so far.
  const std::size_t positions = w.out.size();
  const std::size_t shares = b.shares();
  std::vector<std::size_t> fresh(shares + 1, 0);
  b.pool.run(shares, [&](std::size_t i) {
    const WorkerPool::Range r = WorkerPool::share_range(positions, shares, i);
    std::size_t count = 0;
    for (std::size_t pos = r.begin; pos < r.end; ++pos) count += w.first_seen[pos];
    fresh[i + 1] = count;
  });
  for (std::size_t i = 0; i < shares; ++i) fresh[i + 1] += fresh[i];
  const auto base = static_cast<std::size_t>(intake_.pedigree.unit_count);
  b.pool.run(shares, [&](std::size_t i) {
    const WorkerPool::Range r = WorkerPool::share_range(positions, shares, i);
    auto unit = static_cast<std::int32_t>(base + fresh[i]);
    for (std::size_t pos = r.begin; pos < r.end; ++pos)
      if (w.first_seen[pos] != 0) w.out[pos] = unit++;
  });
  // Then the slots of the new keys take their units, and so do the fields
  // that met a key new in the batch.
  b.pool.run(Batches::part_count + shares, [&](std::size_t j) {
    if (j < Batches::part_count) {
      Batches::Part& part = b.parts[j];
      for (const std::uint32_t pos : part.fresh) {
        const auto ref = -static_cast<std::int32_t>(pos) - 1;
        part.table
            .probe(Batches::within(w.hash[pos]),
                   [&](const Batches::Slot& x) { return x.ref == ref; })
            .ref = w.out[pos];
      }
      return;
    }
    const WorkerPool::Range r = WorkerPool::share_range(positions, shares, j - Batches::part_count);
    for (std::size_t pos = r.begin; pos < r.end; ++pos)
      if (w.out[pos] < 0) w.out[pos] = w.out[static_cast<std::size_t>(-w.out[pos] - 1)];
  });
  add_batch_units(which, base + fresh[shares]);
}

// Makes the units that the batch's keys were given, as add_unit() would
// one after the other: their labels and keys are written on the threads,
// but for the texts that a TextList keeps apart (16 bytes and more), which
// go in in unit order.
void TextRegistrar::add_batch_units(int which, std::size_t units) {
  Batches& b = *batches_;
  Batches::Work& w = b.work[which];
  Pedigree& p = intake_.pedigree;
  const auto base = static_cast<std::size_t>(p.unit_count);
  const bool grows = units > p.ID_table.size() || units > first_row_.size() ||
                     units > p.id_labels.size() || (families_ && units > keys_.size());
  if ((w.any_family && !families_) || grows) b.wait_for_loop();
  if (w.any_family && !families_) start_families();
  if (units == base) return;
  make_room_for_units(p, units);
  const std::size_t more = std::max(units, units / 2 * 3);
  if (first_row_.size() < units) first_row_.resize(more, 0);
  if (p.id_labels.size() < units) p.id_labels.resize(more);
  if (families_ && keys_.size() < units) keys_.resize(more);
  constexpr std::size_t apart = 16;
  const std::size_t positions = w.out.size();
  const std::size_t shares = b.shares();
  std::vector<std::vector<std::uint32_t>> long_ones(shares);
  b.pool.run(shares, [&](std::size_t i) {
    const WorkerPool::Range r = WorkerPool::share_range(positions, shares, i);
    std::string buffer;
    for (std::size_t pos = r.begin; pos < r.end; ++pos) {
      if (w.first_seen[pos] == 0) continue;
      const std::int32_t unit = w.out[pos];
      const auto u = static_cast<std::size_t>(unit);
      const TextRecord& rec = *w.at[pos / 3];
      const std::string_view id = field_at(rec, pos % 3);
      p.ID_table[unit] = unit;
      bool apart_text = id.size() >= apart;
      if (!apart_text) p.id_labels.set(u, id);
      if (families_) {
        const std::string_view key = key_text(rec.family, id, buffer);
        if (key.size() < apart)
          keys_.set(u, key);
        else
          apart_text = true;
      }
      if (apart_text) long_ones[i].push_back(static_cast<std::uint32_t>(pos));
    }
  });
  std::string buffer;
  // A label's text block may move: the ordered pass may be reading labels.
  for (const auto& list : long_ones)
    if (!list.empty()) b.wait_for_loop();
  for (const auto& list : long_ones)
    for (const std::uint32_t pos : list) {
      const auto u = static_cast<std::size_t>(w.out[pos]);
      const TextRecord& rec = *w.at[pos / 3];
      const std::string_view id = field_at(rec, pos % 3);
      if (id.size() >= apart) p.id_labels.set(u, id);
      if (families_) {
        const std::string_view key = key_text(rec.family, id, buffer);
        if (key.size() >= apart) keys_.set(u, key);
      }
    }
  p.unit_count = static_cast<std::int32_t>(units);
}

void TextRegistrar::enter_apart(int which) {
  Batches& b = *batches_;
  Batches::Work& w = b.work[which];
  Pedigree& p = intake_.pedigree;
  const std::size_t n = w.at.size();
  const std::size_t shares = b.shares();
  const bool paternal = intake_.line == Line::paternal;
  // A record whose individual has no other row so far and none later in
  // the batch, that says nothing and has no sample, nor itself as a parent,
  // changes only its individual's entries: those are written on the
  // threads, and the ordered pass below does the rest.
  const auto units = static_cast<std::size_t>(p.unit_count);
  if (b.own_rows.size() < units) b.own_rows.resize(std::max(units, 2 * b.own_rows.size()), 0);
  if (intake_.mother_record.size() < units) intake_.mother_record.resize(std::bit_ceil(units));
  const auto own_unit = [&](std::size_t i) {
    return (w.flags[i] & Batches::enters) != 0 ? w.out[3 * i] : 0;
  };
  b.pool.run(shares, [&](std::size_t t) {
    const WorkerPool::Range range = WorkerPool::share_range(n, shares, t);
    for (std::size_t i = range.begin; i < range.end; ++i) {
      const std::int32_t unit = own_unit(i);
      if (unit == 0) continue;
      std::atomic_ref<std::uint8_t> rows(b.own_rows[static_cast<std::size_t>(unit)]);
      if (rows.exchange(1, std::memory_order_relaxed) != 0)
        rows.store(2, std::memory_order_relaxed);
    }
  });
  constexpr std::uint8_t simple = Batches::enters | Batches::plain;
  b.pool.run(shares, [&](std::size_t t) {
    const WorkerPool::Range range = WorkerPool::share_range(n, shares, t);
    for (std::size_t i = range.begin; i < range.end; ++i) {
      std::uint8_t& f = w.flags[i];
      if ((f & (simple | Batches::sequenced)) != simple) continue;
      const std::int32_t unit = w.out[3 * i];
      const auto u = static_cast<std::size_t>(unit);
      const std::int32_t father = w.out[3 * i + 1];
      const std::int32_t mother = w.out[3 * i + 2];
      if (b.own_rows[u] != 1 || first_row_[u] != 0 || unit == father || unit == mother) continue;
      if (paternal && w.at[i]->sex == 'F') continue;
      const std::int64_t record = w.first + static_cast<std::int64_t>(i) + 1;
      f |= Batches::entered_apart;
      first_row_[u] = record;
      p.father_table[unit] = father;
      p.mother_table[unit] = mother;
      if (mother != 0) intake_.mother_record[unit] = kept_record(record);
    }
  });
  b.pool.run(shares, [&](std::size_t t) {
    const WorkerPool::Range range = WorkerPool::share_range(n, shares, t);
    for (std::size_t i = range.begin; i < range.end; ++i)
      if (const std::int32_t unit = own_unit(i); unit != 0)
        std::atomic_ref<std::uint8_t>(b.own_rows[static_cast<std::size_t>(unit)])
            .store(0, std::memory_order_relaxed);
  });
  bool& names = w.names;
  for (std::size_t i = 0; i < n && !names; ++i)
    names = (w.flags[i] & Batches::enters) != 0 && w.at[i]->has_name;
  if (names && p.unit_names.size() < units) {
    // Room for the names of as many records as the batches are expected to
    // hold, at the length of this batch's, so that the text block does not
    // move again and again.
    if (p.unit_names.empty()) {
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < n; ++i) bytes += w.at[i]->name.size();
      const std::size_t records = std::max(b.expected_units, n);
      p.unit_names.reserve(records, bytes / std::max<std::size_t>(n, 1) * records / 8 * 9);
    }
    p.unit_names.resize(std::max(units, b.expected_units));
  }
  entered_units_ = units;
}

void TextRegistrar::enter_loop(int which, int next) {
  Batches& b = *batches_;
  Batches::Work& w = b.work[which];
  Batches::Work* after = next >= 0 ? &b.work[next] : nullptr;
  Pedigree& p = intake_.pedigree;
  Diagnostics& d = intake_.diagnostics;
  // A reader's warning about record m is said before the registration's
  // warnings about record m - 2 * stage_distance, as the pipeline of enter()
  // says them.
  const auto say_readers = [&](Batches::Work& of, std::int64_t upto) {
    while (of.warned_said < of.warned.size() &&
           of.first + static_cast<std::int64_t>(of.warned[of.warned_said]) <= upto) {
      const TextRecord& r = *of.at[of.warned[of.warned_said]];
      d.say_record(r.warning_kind, r.warning);
      ++of.warned_said;
    }
  };
  const std::size_t n = w.at.size();
  const bool names = w.names;
  constexpr std::size_t ahead = tuning::registration_prefetch;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t upto = w.first + static_cast<std::int64_t>(i + 2 * stage_distance);
    say_readers(w, upto);
    if (after != nullptr) say_readers(*after, upto);
    if (i + ahead < n) {
      const std::int32_t unit = w.out[3 * (i + ahead)];
      if (unit > 0 && (w.flags[i + ahead] & Batches::enters) != 0) {
        if ((w.flags[i + ahead] & Batches::entered_apart) == 0) {
          prefetch_address(&p.father_table[unit]);
          prefetch_address(&p.mother_table[unit]);
          prefetch_address(&first_row_[static_cast<std::size_t>(unit)]);
        }
        if (names) p.unit_names.prefetch(static_cast<std::size_t>(unit));
      }
    }
    const TextRecord& r = *w.at[i];
    ++p.record_count;
    const std::uint8_t f = w.flags[i];
    if ((f & Batches::entered_apart) != 0) {
      const std::int32_t unit = w.out[3 * i];
      roles_.note(unit, w.out[3 * i + 1], w.out[3 * i + 2], p.record_count);
      facts_.note(unit, r);
      intake_.current_unit = unit;
      if (r.has_name) p.unit_names.set(static_cast<std::size_t>(unit), r.name);
      continue;
    }
    Decision decision;
    if ((f & Batches::plain) != 0) {
      decision.enter = (f & Batches::enters) != 0;
      decision.has_father = (f & Batches::with_father) != 0;
      decision.has_mother = (f & Batches::with_mother) != 0;
      decision.sequenced = (f & Batches::sequenced) != 0;
    } else {
      decision = check(r, true);
    }
    if (decision.enter) apply(r, decision, &w.out[3 * i]);
  }
  if (after == nullptr) say_readers(w, INT64_MAX);
}

void TextRegistrar::enter_batch(TextBatch& batch) {
  Batches& b = *batches_;
  const int which = b.next_work;
  b.next_work ^= 1;
  prepare_batch(batch, which);
  // The batch before is entered in record order on a thread of its own
  // while this one is indexed: that touches only what its fields' units
  // name, and the new units' labels; where the indexing must move a table
  // by unit, or the labels' text block, it waits first.
  if (b.pending >= 0) {
    const int pending = b.pending;
    enter_apart(pending);
    b.loop_task = [this, pending, which](unsigned) { enter_loop(pending, which); };
    b.looping = b.pool.lend(1, b.loop_task);
    if (b.looping.size() == 0) enter_loop(pending, which);
  }
  index_batch(which);
  b.looping.wait();
  b.looping = WorkerPool::Lease();
  b.pending = which;
}

void TextRegistrar::finish_batches() {
  if (batches_ == nullptr) return;
  if (batches_->pending >= 0) {
    enter_apart(batches_->pending);
    enter_loop(batches_->pending, -1);
  }
  batches_->pending = -1;
  // The lists by unit are cut to the units found, and the index is let go.
  const auto units = static_cast<std::size_t>(intake_.pedigree.unit_count);
  intake_.pedigree.id_labels.resize(units);
  first_row_.resize(units);
  if (families_) keys_.resize(units);
  batches_.reset();
}

}  // namespace matriline
