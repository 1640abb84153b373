// The two reports of pruning and of the misplaced check.
#include "report/pruning_reports.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pages.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// Items from which a report's lines are made in shares: each share formats
// its stretch of the items into a text of its own, and the texts are written
// in order. Below it, the lines go to the file one by one.
constexpr std::size_t shared_report_items = std::size_t{1} << 14;
// Units whose tables are loaded this far ahead of their lines.
constexpr std::size_t report_prefetch = 8;

// The text of a report as it is made: the bytes that OutputFile would take.
class Line {
 public:
  explicit Line(std::string& text) : text_(text) {}
  Line& operator<<(std::string_view s) {
    text_.append(s);
    return *this;
  }
  Line& operator<<(char c) {
    text_.push_back(c);
    return *this;
  }
  Line& number(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
  }
  // The ID of a unit as Pedigree::id_text() spells it.
  Line& id(const Pedigree& pedigree, std::int32_t unit) {
    if (pedigree.id_labels.empty()) return number(pedigree.ID_table[unit]);
    return *this << pedigree.id_labels[static_cast<std::size_t>(pedigree.ID_table[unit])];
  }

 private:
  std::string& text_;
};

// format(i, line) for each item i below `count`, in order, into `out`.
template <typename Format>
void write_items(std::size_t count, WorkerPool* pool, OutputFile& out, const Format& format) {
  const std::size_t shares =
      pool != nullptr && count >= shared_report_items ? WorkerPool::default_threads() : 1;
  if (shares <= 1) {
    std::string text;
    Line line(text);
    for (std::size_t i = 0; i < count; ++i) {
      format(i, line);
      if (text.size() >= std::size_t{1} << 16) {
        out.write(text);
        text.clear();
      }
    }
    out.write(text);
    return;
  }
  std::vector<std::string> texts(shares);
  pool->run_range(count, shares, [&](std::size_t begin, std::size_t end, std::size_t t) {
    Line line(texts[t]);
    for (std::size_t i = begin; i < end; ++i) format(i, line);
  });
  for (std::string& text : texts) {
    out.write(text);
    std::string().swap(text);
  }
}

}  // namespace

void write_table1(const Pedigree& pedigree, const Pruning& pruning, OutputFile& out,
                  WorkerPool* pool) {
  out.write("ID of conflicting unit; Haplotype; No. of conflicts\n\n");
  const std::vector<std::int32_t>& units = pruning.misplaced;
  write_items(units.size(), pool, out, [&](std::size_t i, Line& line) {
    if (i + report_prefetch < units.size()) {
      const std::int32_t ahead = units[i + report_prefetch];
      prefetch_address(&pedigree.ID_table[ahead]);
      prefetch_address(&pedigree.haplotype_table[ahead]);
    }
    const std::int32_t unit = units[i];
    line.id(pedigree, unit) << ", " << pedigree.haplotype_of(unit) << "  \t";
    line.number(pruning.open_at_removal[i]) << '\n';
  });
}

void write_misplaced_branches(const Pedigree& pedigree, const MisplacedCheck& check,
                              OutputFile& out, WorkerPool* pool) {
  write_items(check.found.size(), pool, out, [&](std::size_t i, Line& line) {
    const MisplacedUnit& found = check.found[i];
    const std::int32_t unit = found.unit;
    for (const EqualAncestor& a : found.ancestors) {
      line << "ancestor with equal haplotype:  " << pedigree.haplotype_of(unit) << "  "
           << pedigree.haplotype_of(a.unit) << "   ID=";
      line.id(pedigree, unit) << "  ancestor_ID=";
      line.id(pedigree, a.unit) << "  distance=";
      line.number(a.distance) << '\n';
    }
    const std::int32_t furthest = found.ancestors.back().unit;
    for (std::int32_t b = unit;; b = pedigree.mother_table[b]) {
      line.id(pedigree, b) << '\n';
      if (pedigree.mother_table[b] == furthest) break;
    }
    line.id(pedigree, furthest) << "\n\n";
  });
}

}  // namespace matriline
