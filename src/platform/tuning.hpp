// Every threshold, work size and thread count of the program, each with the
// measurement or the reason behind it. Figures are from a 15-core virtual
// machine unless they say otherwise; "1M/5k" and "clan" are the benchmark
// cases of bench/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace matriline::tuning {

// ---------------------------------------------------------------- memory

// Blocks below this come from the ordinary heap, larger ones are mapped pages
// of their own. A run on 30 000 units made 100 mmap and 57 munmap calls
// (with their TLB shootdowns) when every table was mapped, 59 and 22 with
// this limit. Larger tables stay mapped: freed heap memory stays with the
// process, and with a 1 MiB limit the start tables (120 KiB each) kept
// 0.4 MB more at the peak.
inline constexpr std::size_t heap_block_limit = std::size_t{64} << 10;
// Mapped blocks from this size on ask for transparent huge pages: the size
// of one huge page.
inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
// The smallest page size: touching every 4 KiB reaches every page.
inline constexpr std::size_t small_page_bytes = 4096;

// A fraction, for the load limits of tables and the shares below.
struct Fraction {
  std::size_t num, den;
};

// ---------------------------------------------------------------- tables

// The ID index of the native form is cut into 2^id_index_part_bits parts
// by the ID's hash, so that the threads of registration each take a part
// at a time. Its parts are at most three quarters full, with sizes that
// need not be powers of 2: probing stays short, and a large index takes a
// third less memory than half-full power-of-2 tables. A part has at least
// least_part_slots.
inline constexpr int id_index_part_bits = 4;
inline constexpr Fraction id_part_load{3, 4};
inline constexpr std::size_t least_part_slots = 64;
// The ID index of the text forms is at most half full, from
// least_text_index_slots until the input's size tells more: each probe
// that meets another key with the same tag compares key texts.
inline constexpr Fraction text_index_load{1, 2};
inline constexpr std::size_t least_text_index_slots = 1024;
// The record numbers of the sequenced units stand in a half-full map, from
// least_record_map_slots, while at most one unit in units_per_record_map
// (beyond the first record_map_slack) has one; then in a table by unit,
// which at 4 bytes a unit is at most twice the map's 16 a unit with an
// entry, and faster. A table by unit from the start took the 10M/1k peak
// from 399 MB to 464 MB.
inline constexpr Fraction record_map_load{1, 2};
inline constexpr std::size_t least_record_map_slots = 64;
inline constexpr std::size_t units_per_record_map = 32;
inline constexpr std::size_t record_map_slack = 1024;

// ---------------------------------------------------------------- threads

// Helper threads a worker pool may start besides the calling thread, at
// most: the cycle check keeps one stamp byte per walk, which allows 24.
inline constexpr unsigned most_pool_threads = 24;
// Threads of an ordinary parallel step (parsing, registration, tallies,
// the conflict matrix): up to 8, as the machine has. More gave nothing on
// these memory-bound loops.
inline constexpr unsigned usual_threads = 8;
// How often a thread that waits for room ahead of an in-order consumer
// looks again. Waking a worker for each block the consumer takes cost the
// pair-record writer 2-14 ms in all in the 1M/5k run (waking a thread on an
// idle processor is slow on virtual machines), and the consumer sets the
// pace; polling every 500 us took 10-14 ms off that run.
inline constexpr std::chrono::microseconds idle_poll{500};

// ---------------------------------------------------------------- intake

// Input is read in chunks of this size; the first chunk is smaller: its
// records size the tables, which takes a few milliseconds, and the next
// chunk is read meanwhile. Chunks that doubled up to chunk_bytes read the
// 1M/5k pedigree about 3 ms slower.
inline constexpr std::size_t chunk_bytes = std::size_t{4} << 20;
inline constexpr std::size_t first_chunk_bytes = std::size_t{256} << 10;
// Chunks read ahead of registration, at most.
inline constexpr std::size_t chunks_ahead = 3;
// From this input size on (and when the size is not known), the parts of a
// chunk are settled while the next chunk's IDs are looked up, which takes
// one chunk's room more (about 14 MB) and spares the threads one meeting a
// chunk; below, the room would be a tenth of the run's memory.
inline constexpr std::size_t deferred_entry_bytes = std::size_t{64} << 20;
// A chunk at least this large is read in parts, and its records parsed in
// pieces, on several threads.
inline constexpr std::size_t parallel_read_bytes = std::size_t{1} << 18;
inline constexpr std::size_t parallel_parse_bytes = std::size_t{1} << 18;
// Chunks of this many records and more are registered on several threads.
inline constexpr std::size_t parallel_records = 4096;
// Tables sized ahead for this many units and more have their first page
// touches shared out among threads.
inline constexpr std::size_t parallel_touch_units = std::size_t{1} << 16;
// Index slots and table entries are loaded this many fields ahead of use.
inline constexpr std::size_t registration_prefetch = 16;
// Records whose IDs are sampled to judge how the input numbers them, and
// the fewest sampled IDs worth judging by.
inline constexpr std::size_t sampled_records = 1024;
inline constexpr std::size_t min_id_sample = 64;
// The tables are sized ahead for expected_units_margin times the units
// that the first chunk's records tell for the whole input, and
// expected_units_slack more: growing them on the way copies them.
inline constexpr double expected_units_margin = 1.25;
inline constexpr std::size_t expected_units_slack = 1024;
// When at least direct_id_share of the sampled IDs lie below
// direct_ids_per_unit per unit expected (IDs numbered from 1 up without
// large gaps, as most are), the IDs below that bound, up to most_direct_ids,
// have an entry each in a table indexed by ID, whose untouched pages take no
// memory; the parts keep the rest. 1M units: lookups 8.7 -> 7.0 ms, reading
// 48 -> 44 ms.
inline constexpr std::size_t direct_ids_per_unit = 4;
inline constexpr std::size_t most_direct_ids = std::size_t{1} << 28;
inline constexpr Fraction direct_id_share{7, 8};
// Text registration is a pipeline: a record's index slots are loaded this
// many records before its keys' texts, and those as many records before it
// is entered, so that the cache misses of many records overlap (with the
// index sized from the input, 10 M table rows went from 10.7 s to 4.8-5.3 s).
inline constexpr std::size_t text_stage_distance = 8;
// A table of at least parallel_text_bytes is read in chunks of
// text_chunk_bytes, each split into rows on up to text_threads threads and
// its IDs registered by the parts of a partitioned index, one thread a
// part; smaller ones are read on one thread, through the pipeline above.
// 10 M rows on a loaded machine: chunks of 1 MB took 5.2 s, 2 MB 4.4 s,
// 4 MB 3.6 s and 8 MB 3.7 s, at a peak of 1.35-1.41 GB; 16 MB took it to
// 1.59 GB (two chunks of records on the way, at 160 bytes a record). The
// index has 2^text_index_part_bits parts, each at most text_part_load full.
// Below 16 MB the batches gave nothing (300 000 rows, 15 MB: 0.27 s either
// way, with 70 MB more at the peak; 60 MB: 1.3 s on one thread, 0.8-1.1 s
// in batches). On fewer than parallel_text_processors processors (as the
// affinity mask allows) the one-thread reading is kept. On two, on a quiet
// machine, the batches read 10 M rows in 6.1-6.4 s and 1.40 GB against
// 7.4-8.1 s and 1.51 GB on one thread.
inline constexpr std::size_t parallel_text_bytes = std::size_t{16} << 20;
inline constexpr unsigned parallel_text_processors = 2;
inline constexpr std::size_t text_chunk_bytes = std::size_t{4} << 20;
inline constexpr unsigned text_threads = 16;
inline constexpr int text_index_part_bits = 6;
inline constexpr Fraction text_part_load{3, 4};
// A text form of at least parallel_utf8_bytes is checked for valid UTF-8
// in pieces on the pool's threads: the 500 MB of the 10M/1k table took
// 0.22 s on one thread, 0.02 s on eight (with their start). Each piece goes
// in blocks of utf8_check_block_bytes, so that all stop soon once one has
// found an invalid byte.
inline constexpr std::size_t parallel_utf8_bytes = std::size_t{8} << 20;
inline constexpr std::size_t utf8_check_block_bytes = std::size_t{1} << 20;
// The records of a text form are estimated from the lines of its first
// estimate_sample_bytes, for sizing.
inline constexpr std::size_t estimate_sample_bytes = std::size_t{1} << 20;
// The second reading of a pedigree, for the names, reads blocks of this
// size; the haplotype table and the other small inputs are read through a
// buffer of small_read_bytes.
inline constexpr std::size_t name_read_bytes = std::size_t{1} << 20;
inline constexpr std::size_t small_read_bytes = std::size_t{1} << 16;
// An individual recorded as the mother of more than this many individuals
// is named in a warning: real mothers have far fewer, a placeholder for an
// unknown mother (a herd book's dam 0000000000) gathers thousands. Their
// children are counted in a byte per unit, on the threads of an ordinary
// step from parallel_touch_units units on (30 M units: about 60 ms on 8
// threads, 150 ms on one).
inline constexpr std::int64_t crowded_mother_children = 200;
// A native run whose input holds no native record among its first
// form_guess_lines lines (within form_guess_bytes) and looks like another
// form is refused: enough lines to get past a header or a few notes, few
// enough to be read at once.
inline constexpr std::size_t form_guess_lines = 20;
inline constexpr std::size_t form_guess_bytes = std::size_t{64} << 10;

// ---------------------------------------------------------------- analysis

// Units from which the cycle check is shared out among threads.
inline constexpr std::size_t parallel_cycle_units = std::size_t{1} << 18;
// Walks each cycle-check thread keeps under way, so that their cache misses
// overlap, and the rounds a walk waits for another thread's walk.
inline constexpr unsigned walks_per_thread = 8;
inline constexpr unsigned walk_patience = 256;
// Most of a large table's walks go on beside the pair records. When those
// take longer (at least this many pairs per unit), a few threads do the
// walks and leave the formatting its cores.
inline constexpr std::size_t pairs_per_unit_for_few_walkers = 4;
inline constexpr unsigned few_walkers = 4;
// Mother links are loaded this many units ahead in the ordered walks.
inline constexpr std::size_t walk_prefetch = 32;
// A comparison row of at least a whole_row_share-th of the tour's length
// in pairs looks its meeting nodes up in one line made for it, a pass over
// the tour, instead of in the range-minimum table.
inline constexpr std::int64_t whole_row_share = 16;
// Maternal lines of fewer units than this are scanned whole, without
// branches, for the ancestor of a conflicting pair (with the partners read
// in clan member order: the 10 M national case's 363 M ERROR records in
// 4.5 s instead of 15.6 s).
inline constexpr std::size_t short_line = 48;
// The diagnosis follows at most tries_per_tie alternatives at one tie, and
// in all at most follow_steps_per_node steps per node of a clan and
// follow_steps more: the search for alternative explanations stays bounded
// in a clan with many ties. The alternatives found depend on these limits.
inline constexpr std::size_t tries_per_tie = 16;
inline constexpr std::size_t follow_steps_per_node = 16;
inline constexpr std::size_t follow_steps = 4096;
// Labels above one haplogroup label (its shorter forms and the tree's
// parents) that the haplogroup model gathers, at most: each label met is
// looked for among those gathered, which takes time quadratic in their
// number, and real trees are far shallower.
inline constexpr std::size_t most_label_ancestors = 4096;
// The comparison models. Under variants the positions held by the most
// plain lists of the run, up to common_list_positions (the bits of one
// word), are compared as bit sets, the others as short sorted lists: a
// clan's lists share their line's background, which thus costs a few
// instructions a pair when the pairs of a clan of distinct lists are
// compared one by one (lists20k-d2: 29 s entry by entry, 7.0 s packed).
inline constexpr std::size_t common_list_positions = 64;
// Under steps each marker name of the run has a slot per copy, and two
// packed lists compare slot by slot, several at a time: a clan of 20 000
// distinct 15-marker lists took 172 s entry by entry, 14 s so. Lists are packed
// while the run's names take at most most_marker_slots slots, no marker of
// the list has more than most_packed_copies copies, and all the packed
// lists take at most most_packed_marker_bytes.
inline constexpr std::size_t most_marker_slots = 256;
inline constexpr std::size_t most_packed_copies = 4;
inline constexpr std::size_t most_packed_marker_bytes = std::size_t{256} << 20;
// Removed units from which the misplaced check walks their lines in shares
// (the national case's 207 672 removals: about 0.08 s on one thread).
inline constexpr std::size_t parallel_misplaced_units = std::size_t{1} << 13;
// Sequenced records from which their clans' top units are looked up in
// shares: lookups at random in tables of the size of the pedigree.
inline constexpr std::size_t parallel_clan_positions = std::size_t{1} << 16;
// Rows of the diagnosis from which the candidate mothers are searched on
// the pool: each row's search costs a few hundred units.
inline constexpr std::size_t parallel_candidate_rows = 256;
// Units from which the candidate search's maternal preorder walks the tops
// in shares.
inline constexpr std::size_t parallel_preorder_units = std::size_t{1} << 16;

// ---------------------------------------------------------------- reports

// The pair records go in blocks of about this many bytes; the first blocks
// are smaller, doubling up to it, so that the first bytes reach the file
// soon while the threads warm up (about 1 ms after the set-up instead of
// 2-6 ms).
inline constexpr std::size_t pair_block_bytes = std::size_t{1} << 21;
inline constexpr std::size_t first_pair_block_bytes = std::size_t{1} << 18;
// Spans of ERROR records that may wait for their file behind the pair
// records, at most, so that a slow file holds back the rest.
inline constexpr std::size_t waiting_error_spans = 8;
// Pair records take room in their block this much at a time: taking it line
// by line cost the formatting threads about half their time.
inline constexpr std::size_t pair_line_room = std::size_t{1} << 16;
// The comparison hands a row's pairs on in pieces of at most this many, so
// that each slot's list of them stays small (a whole row of the 1M case's
// 5 000 positions took 60 KB a slot).
inline constexpr std::int64_t pairs_per_piece = 1024;
// Fewer pairs than this are formatted on the calling thread alone.
inline constexpr std::int64_t pairs_for_threads = 200000;
// A full listing cut into at least this many spans (see pair_block_bytes)
// is formatted on the pool while the calling thread writes it; a shorter
// one on the calling thread alone.
// By spans, not pairs: the 30k/500 cases' 125 k pairs are 4 MB of records,
// or 19 MB with deep lines, which one thread formatted in 2 ms and 4 ms
// beside writing them.
inline constexpr std::size_t spans_for_threads = 3;
// Formatting threads for the pair records. One thread writes them all, and
// that write is the pace: six keep it busy, and more only take memory
// bandwidth and cache from it (8 were 5-10 % slower than 6).
inline constexpr unsigned most_pair_formatters = 6;
// Units from which the tallies and the detail lists are shared out.
inline constexpr std::size_t parallel_tally_units = std::size_t{1} << 18;
// The conflict matrix is formatted in groups of rows of about this much
// text, on threads once it lists this many partners.
inline constexpr std::size_t matrix_group_bytes = std::size_t{1} << 19;
inline constexpr std::size_t parallel_matrix_entries = std::size_t{1} << 17;

// A full pair listing estimated larger than this is warned of before it is
// written, with the options that give the same verdicts without it: a herd
// book of 128 000 sequenced individuals lists about 1.2 TB.
inline constexpr std::uint64_t large_listing_bytes = 10'000'000'000;

// The TSV tables (--breaks, --verdicts) are formatted in groups of this
// many rows (about 300 KB of verdicts), on the pool's threads from
// parallel_table_rows rows on, and written in order; one thread wrote the
// 5 M verdict rows of a national herd book in about 2.8 s.
inline constexpr std::size_t table_group_rows = 2048;
inline constexpr std::size_t parallel_table_rows = 16384;

// The conflict drawing (--graph, --html) shows the drawn_clans clans with
// the most conflicts unless --graph-clans says otherwise: a herd book's 937
// conflicting clans made 35 MB of DOT that dot had not laid out after two
// minutes. A clan of more than most_drawn_members individuals (sequenced or
// not) is drawn around its conflicts only: in a herd book of 1 M with 100 000
// sequenced, the 50 clans with the most conflicts held 66 000 boxes when
// drawn whole, 72 MB of SVG that took dot 46 s.
inline constexpr std::size_t drawn_clans = 50;
inline constexpr std::int32_t most_drawn_members = 2000;
// ---------------------------------------------------------------- progress

// A long step shows how far it has got. On a terminal its line is rewritten
// from progress_first_seconds on, at most every progress_redraw_seconds.
// When standard error is not a terminal, a step that looks (at
// progress_first_seconds or later) to take more than progress_log_seconds
// in all writes a line at each tenth of its work, and at least one every
// progress_log_every_seconds: a log shows that the run goes on, and a short
// run's standard error stays as it is.
inline constexpr double progress_first_seconds = 1.0;
inline constexpr double progress_redraw_seconds = 0.25;
inline constexpr double progress_log_seconds = 5.0;
inline constexpr double progress_log_every_seconds = 60.0;

// ---------------------------------------------------------------- writing

// A text block's first room: smaller rooms would grow again and again.
inline constexpr std::size_t least_block_room = 4096;

// The writer's buffer; blocks at least direct_write_bytes skip it and go to
// the file at once, without a copy.
inline constexpr std::size_t write_buffer_bytes = std::size_t{1} << 20;
// A file's buffer starts at this size, from the heap, and doubles each time
// it fills, up to write_buffer_bytes: a report of a few kilobytes (Table1,
// Table2, the misplaced branches) does not map and unmap a megabyte.
inline constexpr std::size_t first_write_buffer_bytes = std::size_t{64} << 10;
inline constexpr std::size_t direct_write_bytes = std::size_t{64} << 10;
// A file that grows past reserve_from gets its disk space reserve_step at a
// time ahead of its writes, as long as the file system has at least
// reserve_margin steps free: reserving never takes the last of the space
// that other files need. Buffered writes into space set aside cost much
// less than writes that leave the allocation to the file system.
inline constexpr std::uint64_t reserve_from = std::uint64_t{8} << 20;
inline constexpr std::uint64_t reserve_step = std::uint64_t{64} << 20;
inline constexpr std::uint64_t reserve_margin = 8;
// A file known to hold at least reserve_expected_from bytes has its space
// up to there set aside from its first write on, and none past it until it
// is reserve_from beyond it: the full listing, from a lower bound of its
// size (the deep30k/500 case's 19 MB: writes 0.3 ms faster, and no space
// left over, whose giving back at the close took 0.2-0.4 ms).
inline constexpr std::uint64_t reserve_expected_from = std::uint64_t{2} << 20;

}  // namespace matriline::tuning
