// Unit tallies and detail lists, read from the state the comparison left.
#include "report/unit_tallies.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include "intake/crew.hpp"

namespace matriline {

namespace {

// Units from which the tallies are shared out among threads.
constexpr std::size_t parallel_units = std::size_t{1} << 18;

// The tallies of a range of units, and with the detail switch their lines
// of the two lists.
struct RangeTally {
  std::int64_t informative = 0;
  std::int64_t participating = 0;
  TextBlock informative_lines;
  TextBlock conflict_lines;
};

void put_int(TextBlock& block, std::int64_t value) {
  char* p = block.room(24);
  const auto [end, ec] = std::to_chars(p, p + 24, value);
  block.commit(static_cast<std::size_t>(end - p));
}

void tally_range(const RunState& s, std::size_t from, std::size_t to, bool detail,
                 RangeTally& out) {
  for (std::size_t u = from; u < to; ++u) {
    if (s.informative_node[u] == 1) {
      if (detail) {
        put_int(out.informative_lines, s.ID_table[u]);
        out.informative_lines.end_line();
      }
      ++out.informative;
    }
    if (s.conflict_count[u] != 0) {
      if (detail) {
        put_int(out.conflict_lines, s.ID_table[u]);
        out.conflict_lines.add(";  ");
        put_int(out.conflict_lines, s.conflict_count[u]);
        out.conflict_lines.end_line();
      }
      ++out.participating;
    }
  }
}

}  // namespace

void tally_units(RunState& s) {
  const bool detail = s.settings.detail_output != 0;
  if (detail) s.files.conflicting_all.write("ID;   number of conflicts\n\n");
  // Ranges of units in order, on several threads for a large table; their
  // lines are written in range order.
  const auto n = static_cast<std::size_t>(s.unit_count);
  const std::size_t ranges = n >= parallel_units ? Crew::usual_size() : 1;
  std::vector<RangeTally> tallies(ranges);
  auto range = [&](std::size_t r) {
    tally_range(s, n * r / ranges, n * (r + 1) / ranges, detail, tallies[r]);
  };
  if (ranges > 1) {
    Crew crew(static_cast<unsigned>(ranges));
    crew.run([&](unsigned t) {
      for (std::size_t r = t; r < ranges; r += crew.size()) range(r);
    });
  } else {
    range(0);
  }
  for (const RangeTally& tally : tallies) {
    s.informative_count += tally.informative;
    s.participating_count += tally.participating;
    if (!detail) continue;
    s.files.informative_list.write(tally.informative_lines);
    s.files.conflicting_all.write(tally.conflict_lines);
  }
}

void write_conflict_partners(RunState& s) {
  if (s.settings.detail_output == 0) return;
  OutputFile& out = s.files.explicit_matrix;
  const std::size_t h = s.h_list.size();
  // Each position's ID, formatted once into a fixed slot that is copied
  // whole: lines can list millions of partners.
  struct IdText {
    char text[16];
    std::size_t length;
  };
  std::vector<IdText> ids(h);
  for (std::size_t j = 0; j < h; ++j) {
    IdText& id = ids[j];
    const auto [end, ec] = std::to_chars(id.text, id.text + sizeof id.text,
                                         s.ID_table[static_cast<std::size_t>(s.h_list[j])]);
    id.length = static_cast<std::size_t>(end - id.text);
  }
  auto partners_of = [&](std::size_t j) -> const std::vector<std::int32_t>* {
    return j < s.conflict_partners.size() ? &s.conflict_partners[j] : nullptr;
  };
  auto format_row = [&](std::size_t j, TextBlock& block) {
    const std::size_t unit = static_cast<std::size_t>(s.h_list[j]);
    const bool head = s.conflict_count[unit] != 0;
    const std::vector<std::int32_t>* partners = partners_of(j);
    const std::size_t count = partners != nullptr ? partners->size() : 0;
    if (head || count > 0) {
      // An ID takes at most 11 bytes: each entry fits in 16 with its ','.
      char* start = block.room((count + 1) * sizeof(IdText::text) + 2);
      char* p = start;
      if (head) {
        std::memcpy(p, ids[j].text, sizeof ids[j].text);
        p += ids[j].length;
        *p++ = ':';
      }
      for (std::size_t i = 0; i < count; ++i) {
        const IdText& id = ids[static_cast<std::size_t>((*partners)[i])];
        std::memcpy(p, id.text, sizeof id.text);
        p += id.length;
        *p++ = ',';
      }
      block.commit(static_cast<std::size_t>(p - start));
    }
    if (head) block.end_line();
  };

  // Rows in groups of about half a megabyte of text.
  constexpr std::size_t group_bytes = std::size_t{1} << 19;
  std::vector<std::size_t> group_start{0};
  std::size_t entries = 0;
  {
    std::size_t bytes = 0;
    for (std::size_t j = 0; j < h; ++j) {
      const std::vector<std::int32_t>* partners = partners_of(j);
      const std::size_t count = partners != nullptr ? partners->size() : 0;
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
  auto format_group = [&](std::size_t g, TextBlock& block) {
    block.clear();
    for (std::size_t j = group_start[g]; j < group_start[g + 1]; ++j) format_row(j, block);
  };

  // A large list is formatted on several threads, a group each, and written
  // in order on a thread of its own while the next groups are formatted.
  if (entries < (std::size_t{1} << 17) || Crew::usual_size() < 2) {
    TextBlock block;
    for (std::size_t g = 0; g < groups; ++g) {
      format_group(g, block);
      out.write(block);
    }
    return;
  }
  Crew crew(Crew::usual_size());
  std::vector<TextBlock> blocks(crew.size());
  BackgroundWriter writer(out);
  for (std::size_t first = 0; first < groups; first += crew.size()) {
    crew.run([&](unsigned t) {
      if (first + t < groups) format_group(first + t, blocks[t]);
    });
    for (std::size_t t = 0; t < blocks.size() && first + t < groups; ++t)
      writer.hand_over(blocks[t]);
  }
}

}  // namespace matriline
