// Registration of the records of the forms whose IDs are text: each ID text
// gets a unit, in the order registration of the native form gives them out
// (the individual, then the father, then the mother of each record), and
// the unit's number stands in ID_table, with the text in id_labels.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "intake/recorded_facts.hpp"
#include "intake/registration.hpp"
#include "intake/sex_roles.hpp"
#include "intake/text_record.hpp"
#include "model/diagnostics.hpp"
#include "model/line.hpp"
#include "model/pedigree.hpp"
#include "platform/open_table.hpp"
#include "platform/tuning.hpp"

namespace matriline {

class WorkerPool;

// The values that mean "none": for a parent, and for a haplotype ("not
// sequenced"). Besides the haplotype list, a value with no letter and no
// digit ("???", "--", "*") and the value "0" are failed calls: not
// sequenced either.
struct MissingValues {
  std::vector<std::string> parent = {"", "0", "NA", "N/A", ".", "-", "?"};
  std::vector<std::string> haplotype = {"", "NA", "N/A", ".", "-", "?"};
  // --missing-parents: more parent values that mean none, besides `parent`
  // in the text forms; the native form reads them as IDs.
  std::vector<std::string> more_parents;
  bool is_missing_parent(std::string_view text) const;
  bool is_missing_haplotype(std::string_view text) const;
  // An individual's own ID means none when it is a missing parent value
  // other than "0": "0" means none only in a parent field.
  bool is_missing_id(std::string_view text) const;
};

// Reads a --missing list: values separated by commas; an empty value (as in
// "NA,,-") stands for the empty field.
std::vector<std::string> parse_missing_list(std::string_view list);

// One sample of a haplotype table: the family and ID it names (the family
// empty when the table has no family column or the row's is empty), its
// haplotype, and the row it came from.
struct Sample {
  std::string family;
  std::string id;
  std::string haplotype;
  std::int64_t line = 0;
};

// The samples of a haplotype table by the family and ID they name, each
// one's in row order, and whether each has found its individual yet.
class SampleTable {
 public:
  std::string name = "haplotypes";  // the table's file, as warnings name it
  void add(Sample sample);
  // The samples of a family and ID (family empty: a bare ID) that have not
  // been given out yet; null otherwise. They are given out once. An
  // individual without a family (a pedigree whose form has none) is named
  // by a row with a family too, when its ID stands in no other family of
  // the table.
  const std::vector<Sample>* take(std::string_view family, std::string_view id);
  const std::vector<Sample>* take(std::string_view id) { return take({}, id); }
  // Whether the table has samples for the bare ID `id`.
  bool has_bare(std::string_view id) const;
  // Marks the bare ID `id` as one that stands in several families: its
  // samples name nobody.
  void mark_shared(std::string_view id);
  // Makes every ID's samples to be had again, for a second reading.
  void give_back() {
    for (auto& [key, entry] : by_key_) entry.taken = false;
  }
  // Says, once the pedigree is read, how many IDs of the table named nobody
  // in it, with the first few; then, apart, the bare IDs that stand in
  // several families.
  void report_unused(Diagnostics& diagnostics, const std::string& table_name) const;

 private:
  struct Entry {
    std::vector<Sample> samples;
    bool taken = false;
    bool shared = false;    // a bare ID of several families
    std::size_t order = 0;  // row of the ID's first sample
  };
  static std::string key_of(std::string_view family, std::string_view id);
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> by_key_;
  std::size_t rows_ = 0;
  bool families_ = false;  // some row gives a family
  // The IDs of the rows with a family: the key of the one family each
  // stands in, empty when it stands in several; made when first needed.
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> family_rows_;
  bool family_rows_made_ = false;
};

// Keeps the samples of `unit`, the individual of the record being entered,
// for the reconciliation of its samples after reading (see SampleList): the
// record is the individual's first row.
void enter_samples(Intake& intake, std::int32_t unit, const std::vector<Sample>& samples,
                   std::string_view id);

// Enters each record as it comes. The records that carry a family (a
// .fam's, a table's with a family column) are keyed by family and ID and
// print as the ID, or as FID/IID for all when one ID stands in two
// families. An individual is one unit however many rows it has; the
// haplotypes of its rows, or of a haplotype table, are kept as its samples
// (see SampleList), and its first row gives its place in h_list.
class TextRegistrar {
 public:
  // With `samples`, the records' own haplotype fields are not used: each
  // individual gets the table's samples of its family and ID instead, or of
  // its bare ID when that ID stands in one family only.
  // Under the paternal `line` each record's father and mother trade places
  // before it is entered, and a woman's haplotypes are left out.
  TextRegistrar(Pedigree& pedigree, Diagnostics& diagnostics, const MissingValues& missing,
                SampleTable* samples = nullptr, Line line = Line::maternal);
  ~TextRegistrar();
  TextRegistrar(const TextRegistrar&) = delete;
  TextRegistrar& operator=(const TextRegistrar&) = delete;
  // From now on the records come in batches, registered on the threads of
  // `pool`: each batch's IDs are looked up and inserted by the index's
  // parts, one thread a part, and given their units in the order of their
  // first appearance; then the batch is entered in record order, with the
  // units known. Before any record is taken; enter() is not to be called
  // then.
  void use_pool(WorkerPool& pool);
  // Takes the records of a batch (see TextBatch); each is entered in turn,
  // by finish() at the latest, and exactly as enter() would enter it.
  void enter_batch(TextBatch& batch);
  // Takes the record; it is entered in turn, by finish() at the latest.
  void enter(const TextRecord& record);
  // The input's bytes: fields that lie in them are kept as views until the
  // record is entered, others are copied.
  void stable_input(std::string_view bytes) { stable_ = bytes; }
  // Sizes the ID index for about `records` records, when the input's size
  // tells that many are coming: growing it on the way rehashes every key.
  void expect_records(std::size_t records);
  // Settles the ID texts once every record is in.
  void finish();

 private:
  // What the checks of a record decide: whether it is entered, with its
  // father, its mother and its haplotype, and whether they said nothing.
  struct Decision {
    bool enter = false;
    bool has_father = false;
    bool has_mother = false;
    bool sequenced = false;
    bool plain = true;
  };
  // The checks of a record, with their warnings when `say`; without, they
  // change nothing and may run on several threads at once.
  Decision check(const TextRecord& record, bool say);
  // Enters a record that the checks let in: with `units`, the units of its
  // ID, father and mother as the batch's lookups found them.
  void apply(const TextRecord& record, const Decision& decision, const std::int32_t* units);
  // The unit a batch's lookup gave a field; the batch's units are made
  // before it is entered (add_batch_units).
  std::int32_t take_unit(std::int32_t unit, std::string_view family, std::string_view id);
  // Makes the next unit, keyed by `key` and labelled `id`.
  std::int32_t add_unit(std::string_view key, std::string_view id);
  // Keys the units so far by their ID texts: the first record with a family.
  void start_families();
  // The batches (see use_pool), each in its work (one of two): its records
  // checked and their keys hashed; its keys looked up and inserted, and
  // their new units made; its records entered, first those that change
  // only their own individual, on the threads, then all in record order
  // (saying the reader's warnings of `next` where they come).
  struct Batches;
  void prepare_batch(TextBatch& batch, int work);
  void index_batch(int work);
  void add_batch_units(int work, std::size_t units);
  void enter_apart(int work);
  void enter_loop(int work, int next);
  void finish_batches();
  void expect_batch_records(std::size_t records);
  std::int32_t unit_for(std::string_view family, std::string_view id, bool& fresh);
  void resize_index(std::size_t size);
  std::string record_prefix() const;
  std::string_view key_of(std::int32_t unit) const;
  const TextList& key_list() const;
  void ask_for_keys(std::size_t n);
  void drain();
  void enter_now(const TextRecord& record);
  bool usable_id(std::string_view what, std::string_view text, bool required, bool say = true);
  bool may_be_missing(std::string_view text) const;
  void place_samples();
  void settle_labels();

  Intake intake_;
  const MissingValues& missing_;
  SampleTable* samples_;
  // The ID index: open addressing over units, keyed by family and ID (see
  // tuning::text_index_load); each slot keeps the upper half of its key's
  // hash, so that a probe touches another key's text only when the halves
  // agree.
  struct Slot {
    std::uint32_t tag;
    std::int32_t unit;
    bool empty() const { return unit == 0; }
  };
  OpenTable<Slot, tuning::text_index_load> index_;
  TextList keys_;          // by unit: the key, for a .fam "FID\tIID"
  bool families_ = false;  // some record carried a family
  // By unit: the record of its first own row; 0 before it has come.
  std::vector<std::int64_t> first_row_;
  std::vector<bool> no_y_;          // by unit: recorded as female under the paternal line
  std::int64_t repeated_rows_ = 0;  // rows of an individual after its first
  std::string key_buffer_;
  // Bit n set: some missing parent value is n bytes long (63: 63 or more).
  std::uint64_t parent_lengths_ = 0;
  // The pipeline of records taken and not yet entered: record n stands in
  // ring_[n % ring_size], with its keys' hashes and copies of its fields
  // that lie outside the input's bytes.
  static constexpr std::size_t stage_distance = tuning::text_stage_distance;
  static constexpr std::size_t ring_size = std::bit_ceil(2 * stage_distance + 1);
  struct Staged {
    TextRecord record;
    std::uint64_t hash[3] = {};
    std::string copies[7];
  };
  std::vector<Staged> ring_ = std::vector<Staged>(ring_size);
  // The sex-role checks' records, and the women left out of a paternal line.
  TextRoleNotes roles_;
  // The sex, birth year and herd of each unit, for the pedigree's facts.
  FactNotes facts_;
  std::size_t taken_ = 0;
  std::string_view stable_;
  std::unique_ptr<Batches> batches_;  // with use_pool()
  // The units made when the batch being entered was indexed: the names
  // have room for them.
  std::size_t entered_units_ = 0;
};

}  // namespace matriline
