// The detail lists, from the comparison's marks and counts and the clan
// counts' conflict partners.
#include "report/detail_lists.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include "platform/ordered_pipeline.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"
#include "report/text_block.hpp"

namespace matriline {

namespace {

// The lines of a range of units of the two lists.
struct RangeLines {
  TextBlock informative_lines;
  TextBlock conflict_lines;
};

void put_text(TextBlock& block, std::string_view text) {
  char* p = block.room(text.size());
  std::memcpy(p, text.data(), text.size());
  block.commit(text.size());
}

void put_id(TextBlock& block, const Pedigree& pedigree, std::size_t unit) {
  if (!pedigree.id_labels.empty()) {
    put_text(block, pedigree.id_labels[static_cast<std::size_t>(pedigree.ID_table[unit])]);
    return;
  }
  char* p = block.room(24);
  const auto [end, ec] = std::to_chars(p, p + 24, pedigree.ID_table[unit]);
  block.commit(static_cast<std::size_t>(end - p));
}

void put_int(TextBlock& block, std::int64_t value) {
  char* p = block.room(24);
  const auto [end, ec] = std::to_chars(p, p + 24, value);
  block.commit(static_cast<std::size_t>(end - p));
}

}  // namespace

void write_unit_lists(const Pedigree& pedigree, const Comparison& c, WorkerPool& pool,
                      OutputFile& informative_list, OutputFile& conflicting_all) {
  conflicting_all.write("ID;   number of conflicts\n\n");
  // Ranges of units in order, on several threads for a large table; their
  // lines are written in range order.
  const auto n = static_cast<std::size_t>(pedigree.unit_count);
  const std::size_t ranges = n >= tuning::parallel_tally_units ? WorkerPool::usual_shares() : 1;
  std::vector<RangeLines> lines(ranges);
  pool.run_range(n, ranges, [&](std::size_t begin, std::size_t end, std::size_t r) {
    RangeLines& out = lines[r];
    for (std::size_t u = begin; u < end; ++u) {
      if (c.informative_node[u] == 1) {
        put_id(out.informative_lines, pedigree, u);
        out.informative_lines.end_line();
      }
      if (c.conflict_count[u] != 0) {
        put_id(out.conflict_lines, pedigree, u);
        out.conflict_lines.add(";  ");
        put_int(out.conflict_lines, c.conflict_count[u]);
        out.conflict_lines.end_line();
      }
    }
  });
  for (const RangeLines& range : lines) {
    informative_list.write(range.informative_lines);
    conflicting_all.write(range.conflict_lines);
  }
}

namespace {

// The conflict matrix by partner, whatever holds the partners:
// `partner_count(j)` gives their number for position j, and
// `partners_of(j, scratch)` the list, ascending, in stored form or made in
// `scratch`.
template <typename Count, typename List>
void write_partner_rows(const Pedigree& pedigree, const Comparison& c, WorkerPool& pool,
                        OutputFile& out, const Count& partner_count, const List& partners_of) {
  const std::size_t h = pedigree.h_list.size();
  // Each position's ID, formatted once into a slot of `slot` bytes that is
  // copied whole: lines can list millions of partners. Numbers fit in 16
  // bytes; ID texts take the longest one's length.
  std::size_t slot = 16;
  if (!pedigree.id_labels.empty())
    for (std::size_t j = 0; j < h; ++j)
      slot = std::max(
          slot, pedigree.id_labels[static_cast<std::size_t>(pedigree.ID_table[pedigree.h_list[j]])]
                        .size() +
                    1);
  struct IdText {
    std::size_t at;
    std::size_t length;
  };
  std::string id_bytes(h * slot, '\0');
  std::vector<IdText> ids(h);
  for (std::size_t j = 0; j < h; ++j) {
    IdText& id = ids[j];
    char* text = id_bytes.data() + j * slot;
    id.at = j * slot;
    if (pedigree.id_labels.empty()) {
      const auto [end, ec] =
          std::to_chars(text, text + slot, pedigree.ID_table[pedigree.h_list[j]]);
      id.length = static_cast<std::size_t>(end - text);
    } else {
      const std::string_view label =
          pedigree.id_labels[static_cast<std::size_t>(pedigree.ID_table[pedigree.h_list[j]])];
      std::memcpy(text, label.data(), label.size());
      id.length = label.size();
    }
  }
  auto format_row = [&](std::size_t j, TextBlock& block, std::vector<std::int32_t>& scratch) {
    const std::size_t unit = static_cast<std::size_t>(pedigree.h_list[j]);
    const bool head = c.conflict_count[unit] != 0;
    const std::size_t count = partner_count(j);
    const std::vector<std::int32_t>* partners = count > 0 ? &partners_of(j, scratch) : nullptr;
    if (head || count > 0) {
      // Each entry fits in its slot with its ',' or ':'.
      char* start = block.room((count + 1) * slot + 2);
      char* p = start;
      const auto copy = [&](const IdText& id) {
        if (slot == 16)
          std::memcpy(p, id_bytes.data() + id.at, 16);
        else
          std::memcpy(p, id_bytes.data() + id.at, slot);
        p += id.length;
      };
      if (head) {
        copy(ids[j]);
        *p++ = ':';
      }
      for (std::size_t i = 0; i < count; ++i) {
        copy(ids[(*partners)[i]]);
        *p++ = ',';
      }
      block.commit(static_cast<std::size_t>(p - start));
    }
    if (head) block.end_line();
  };

  // Rows in groups of about half a megabyte of text.
  constexpr std::size_t group_bytes = tuning::matrix_group_bytes;
  std::vector<std::size_t> group_start{0};
  std::size_t entries = 0;
  {
    std::size_t bytes = 0;
    for (std::size_t j = 0; j < h; ++j) {
      const std::size_t count = partner_count(j);
      entries += count;
      bytes += (count + 1) * 8;
      if (bytes >= group_bytes && j + 1 < h) {
        group_start.push_back(j + 1);
        bytes = 0;
      }
    }
    group_start.push_back(h);
  }
  const std::size_t groups = group_start.size() - 1;
  auto format_group = [&](std::size_t g, TextBlock& block, std::vector<std::int32_t>& scratch) {
    block.clear();
    for (std::size_t j = group_start[g]; j < group_start[g + 1]; ++j) format_row(j, block, scratch);
  };

  // A large list is formatted on the pool's threads, a group each, and
  // written in order while the next groups are formatted.
  const unsigned helpers =
      entries < tuning::parallel_matrix_entries ? 0 : WorkerPool::usual_shares() - 1;
  PipelineShape shape;
  shape.count = groups;
  shape.window = helpers == 0 ? 1 : 2 * std::size_t{helpers};
  shape.producers = helpers;
  std::vector<TextBlock> blocks(shape.window);
  std::vector<std::vector<std::int32_t>> scratch(shape.window);
  run_ordered(
      pool, shape,
      [&](std::size_t g) {
        format_group(g, blocks[g % shape.window], scratch[g % shape.window]);
        return true;
      },
      [&](std::size_t g) {
        out.write(blocks[g % shape.window]);
        return true;
      });
}

}  // namespace

void write_conflict_partners(const Pedigree& pedigree, const ClanCounts& counts,
                             const Comparison& c, WorkerPool& pool, OutputFile& out) {
  write_partner_rows(
      pedigree, c, pool, out,
      [&](std::size_t j) { return static_cast<std::size_t>(counts.partners(std::int64_t(j))); },
      [&](std::size_t j, std::vector<std::int32_t>& scratch) -> const std::vector<std::int32_t>& {
        counts.list_partners(static_cast<std::int64_t>(j), scratch);
        return scratch;
      });
}

}  // namespace matriline
