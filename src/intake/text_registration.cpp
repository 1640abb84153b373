// Registration of records whose IDs are text, with missing values, the
// checks that keep the reports' lines whole, and the samples of a haplotype
// table placed at each ID's first record.
#include "intake/text_registration.hpp"

#include <algorithm>
#include <bit>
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
  bool any = false;
  for (const char c : text) any |= c == ',' || c == ';' || c == '\r' || c == '\n';
  if (!any) return nullptr;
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

std::uint64_t hash_of(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

}  // namespace

bool MissingValues::is_missing_parent(std::string_view text) const {
  return listed(parent, text);
}

bool MissingValues::is_missing_haplotype(std::string_view text) const {
  return listed(haplotype, text);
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

void SampleTable::add(Sample sample) {
  auto [it, fresh] = by_id_.try_emplace(sample.id);
  if (fresh) it->second.order = rows_;
  it->second.samples.push_back(std::move(sample));
  ++rows_;
}

const std::vector<Sample>* SampleTable::take(std::string_view id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end() || it->second.taken) return nullptr;
  it->second.taken = true;
  return &it->second.samples;
}

void SampleTable::report_unused(Diagnostics& d, const std::string& table_name) const {
  std::vector<const Entry*> unused;
  for (const auto& [id, entry] : by_id_)
    if (!entry.taken) unused.push_back(&entry);
  if (unused.empty()) return;
  std::sort(unused.begin(), unused.end(),
            [](const Entry* a, const Entry* b) { return a->order < b->order; });
  constexpr std::size_t shown = 5;
  std::string text = quoted(table_name) + ": " + std::to_string(unused.size()) +
                     (unused.size() == 1 ? " ID names" : " IDs name") +
                     " nobody in the pedigree, so their samples are not used: ";
  for (std::size_t i = 0; i < unused.size() && i < shown; ++i) {
    if (i > 0) text.append(", ");
    text.append(quoted(unused[i]->samples.front().id))
        .append(" (line ")
        .append(std::to_string(unused[i]->samples.front().line))
        .append(")");
  }
  if (unused.size() > shown) text.append(", ...");
  d.say(text);
}

TextRegistrar::TextRegistrar(Pedigree& pedigree, Diagnostics& diagnostics,
                             const MissingValues& missing, SampleTable* samples, Line line)
    : intake_(pedigree, diagnostics, ','), missing_(missing), samples_(samples) {
  intake_.samples = samples;
  intake_.line = line;
  make_room_for_units(pedigree, 1);
  pedigree.id_labels = TextList();
  pedigree.id_labels.push_back("");  // unit 0, nobody
  placed_.push_back(true);
  index_.reset(tuning::least_text_index_slots);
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
  placed_.push_back(false);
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

void TextRegistrar::place_samples(std::int32_t unit, std::string_view family, std::string_view id,
                                  bool no_y) {
  placed_[static_cast<std::size_t>(unit)] = true;
  const std::vector<Sample>* samples = nullptr;
  if (!family.empty()) {
    std::string both(family);
    both.push_back('/');
    both.append(id);
    samples = samples_->take(both);
  }
  if (samples == nullptr) samples = samples_->take(id);
  if (samples == nullptr) return;
  if (no_y) {
    roles_.left_out(unit, intake_.pedigree.record_count);
    return;
  }
  enter_samples(intake_, unit, *samples,
                intake_.pedigree.id_labels[static_cast<std::size_t>(unit)]);
}

void enter_samples(Intake& intake, std::int32_t unit, const std::vector<Sample>& samples,
                   std::string_view id) {
  Pedigree& p = intake.pedigree;
  intake.current_unit = unit;
  const std::int64_t number = p.record_count;
  const std::string record = "record " + std::to_string(number) + ": individual " + std::string(id);
  if (samples.size() > 1) {
    std::string lines;
    for (std::size_t i = 0; i < samples.size() && i < 5; ++i)
      lines.append(i == 0 ? "" : ", ").append(std::to_string(samples[i].line));
    if (samples.size() > 5) lines.append(", ...");
    say_record(intake, number, 2, "sampled several times",
               record + " has " + std::to_string(samples.size()) + " samples in " +
                   quoted(intake.samples->name) + " (lines " + lines +
                   "); its pairs are counted once per sample");
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& sample = samples[i];
    if (i > 0 && sample.haplotype != samples[i - 1].haplotype)
      say_record(intake, number, 2, "samples disagree",
                 record + ": haplotype " + quoted(sample.haplotype) + " (line " +
                     std::to_string(sample.line) + ") differs from " +
                     quoted(samples[i - 1].haplotype) + " (line " +
                     std::to_string(samples[i - 1].line) + ")");
    p.h_list.push_back(unit);
    ++p.h_count;
    give_haplotype(intake, sample.haplotype);
  }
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
  std::string_view* fields[] = {&kept.family, &kept.id,        &kept.father,
                                &kept.mother, &kept.haplotype, &kept.name};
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
  // An individual met before, as a parent, has its links written far from
  // the newest units.
  const std::int32_t unit = index_.home_slot(staged.hash[0]).unit;
  if (unit != 0) {
    const Pedigree& p = intake_.pedigree;
    prefetch_address(&p.father_table[unit]);
    prefetch_address(&p.mother_table[unit]);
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
  const std::string record = "record " + std::to_string(p.record_count) + ": ";
  if (missing_.is_missing_parent(r.id)) {
    d.say_record("missing ID", record +
                                   (r.id.empty() ? std::string("the ID is empty")
                                                 : "the ID " + quoted(r.id) + " means none") +
                                   "; record skipped");
    return;
  }
  if (!usable_id("family", r.family, true) || !usable_id("ID", r.id, true)) return;
  // `mother` is the parent whose line is followed, `father` the other one.
  const bool has_mother = !missing_.is_missing_parent(r.mother);
  if (has_mother && !usable_id(line_parent(intake_.line), r.mother, true)) return;
  const bool has_father = !missing_.is_missing_parent(r.father) &&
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
  if (sequenced && no_y) {
    roles_.left_out(unit, p.record_count);
    sequenced = false;
  }
  if (sequenced) {
    p.h_list.push_back(unit);
    ++p.h_count;
  }
  const std::int32_t father = has_father ? unit_for(r.family, r.father, fresh) : 0;
  const std::int32_t mother = has_mother ? unit_for(r.family, r.mother, fresh) : 0;
  p.father_table[unit] = father;
  note_mother(intake_, unit, p.mother_table[unit], mother, p.record_count);
  p.mother_table[unit] = mother;
  roles_.note(unit, father, mother, r.sex, p.record_count);
  intake_.current_unit = unit;
  if (sequenced) enter_haplotype(intake_, r.haplotype);
  if (samples_ != nullptr && !placed_[static_cast<std::size_t>(unit)])
    place_samples(unit, r.family, r.id, no_y);
  if (r.has_name) {
    if (p.unit_names.size() < static_cast<std::size_t>(p.unit_count))
      p.unit_names.resize(static_cast<std::size_t>(p.unit_count));
    p.unit_names.set(static_cast<std::size_t>(unit), r.name);
  }
}

void TextRegistrar::finish() {
  drain();
  settle_labels();
  roles_.say(intake_);
}

void TextRegistrar::settle_labels() {
  Pedigree& p = intake_.pedigree;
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
