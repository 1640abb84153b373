// The pair records of "main_output.txt" (and the ERROR records of
// "error_records.txt"), formatted from the comparison's stream of pairs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/conflict_pairs.hpp"
#include "analysis/maternal_forest.hpp"
#include "model/diagnostics.hpp"
#include "model/pair_stream.hpp"
#include "model/pedigree.hpp"
#include "platform/tuning.hpp"
#include "report/output_file.hpp"
#include "report/text_block.hpp"

namespace matriline {

class WorkerPool;

// The header of "main_output.txt" and its empty line.
inline constexpr std::string_view pair_records_header =
    "ID1,ID2,common ancestor exists (0/1),common ancestor ID,weight (path length),haplotype of "
    "ID1,haplotype of ID2, haplotype match (0/1),conflict in pedigree (ERROR/empty field)\n\n";

// Formats the pairs into blocks of text on the comparison's worker threads,
// and writes them in pair order: the pair records to `records`, with
// `errors` (when given) a copy of each ERROR record. The blocks' rooms stay
// until the writer goes: a run keeps it with its results, which the process
// leaves to the system (giving back a dozen rooms of megabytes took 0.25 ms
// at the end of the deep30k/500 run's pair records).
class PairRecordWriter : public PairConsumer {
 public:
  PairRecordWriter(const Pedigree& pedigree, const MaternalForest& forest, OutputFile& records,
                   OutputFile* errors);

  std::vector<PairSpan> plan(std::int64_t positions) const override;
  void prepare(std::size_t slots) override;
  void start(std::size_t slot) override;
  void row(std::size_t slot, std::int64_t j, std::int64_t k_begin, const PairOutcome* pairs,
           std::size_t count) override;
  bool take(std::size_t slot) override;
  std::size_t behind() const override { return errors_ != nullptr ? waiting_errors : 0; }
  void finish(std::size_t span) override;
  std::uint64_t bytes_written() const override { return records_.bytes_written(); }

 private:
  struct Text {
    std::size_t offset;
    std::uint32_t length;
  };
  struct Position {
    Text id;
    Text haplotype;
  };
  struct Slot {
    TextBlock text;
    TextBlock errors;
  };
  Text keep(std::string_view text);
  const char* at(Text t) const { return arena_.data() + t.offset; }
  // Bytes of one pair record at most, apart from the haplotypes.
  std::size_t line_bytes(std::int64_t j) const;
  void reserve(Slot& slot) const;

  const Pedigree& pedigree_;
  OutputFile& records_;
  OutputFile* errors_;
  std::string arena_;
  std::vector<Position> positions_;
  std::vector<Text> node_text_;  // per query node: the ID of the ancestor
  std::uint32_t longest_id_ = 0;
  // A slot's room for its span's records, and the room taken at a time.
  std::size_t slot_room_ = 0;
  std::size_t stretch_ = 0;
  std::vector<Slot> slots_;
  // ERROR records taken and waiting to be written, by span, and the blocks
  // written since, to be filled again: only as many blocks as are in use
  // keep their room.
  static constexpr std::size_t waiting_errors = tuning::waiting_error_spans;
  std::size_t taken_ = 0;  // spans taken so far
  TextBlock errors_waiting_[waiting_errors];
  std::mutex spare_lock_;
  std::vector<TextBlock> spare_errors_;
};

// The bytes of the full listing (--pairs all): "main_output.txt" with its
// header, every pair record and its closing lines, and "error_records.txt"
// when the ERROR records are copied there. Never less than the files will
// hold, and not twice as much on any but the smallest runs: the IDs and
// haplotypes of the pairs, their record ends and the records without a
// common ancestor are counted exactly; a common ancestor's ID is counted
// as long as the longest ID of its clan, a weight as twice the depth of its
// clan's deepest sequenced individual.
struct ListingSize {
  std::uint64_t main_output = 0;
  std::uint64_t error_records = 0;
  std::uint64_t total() const { return main_output + error_records; }
};
// With `quick`, IDs that are numbers are counted at their longest (11
// bytes) instead of their clan's longest, and the forest's units are not
// read: still never less than the files, though no longer within twice.
ListingSize estimate_listing(const Pedigree& pedigree, const MaternalForest& forest,
                             const ClanCounts& counts, bool with_error_records, bool quick = false);

// What a run says of the room for its full listing: a refusal when the
// estimate is more than the `free` bytes of the directory of the reports
// (`where`, as diagnostics name it), a warning when it is more than `large`;
// no message when neither.
struct ListingRoom {
  bool refused = false;
  std::string message;
};
ListingRoom judge_listing_room(const ListingSize& size, std::optional<std::uint64_t> free,
                               std::uint64_t large, std::string_view where);

// Writes the ERROR records alone (and, under a model other than exact, the
// UNRESOLVED ones), in pair order, to `records`, and with `errors` a copy of
// each ERROR record: the lines that the full listing has for them.
// Formatted on the pool's threads when there are many.
// Says how far it has got through `diagnostics` when the listing takes long.
void write_conflict_records(const Pedigree& pedigree, const ConflictPairs& pairs, WorkerPool& pool,
                            OutputFile& records, OutputFile* errors, Diagnostics& diagnostics);

}  // namespace matriline
