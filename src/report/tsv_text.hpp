// Fields of the TSV tables: text that R's read.delim and pandas read without
// options, whatever bytes a name or a haplotype holds; numbers and IDs
// written straight into the row, without a string of their own.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "model/pedigree.hpp"
#include "report/text_block.hpp"

namespace matriline {

// The byte that stands for `c` in a field: a tab, CR or LF becomes a
// blank, so that no field splits a row, and a double quote becomes a single
// one, so that no reader takes it for quoting.
inline char tsv_byte(char c) {
  return c == '\t' || c == '\r' || c == '\n' ? ' ' : c == '"' ? '\'' : c;
}

// Whether none of the 8 bytes of `word` is one that tsv_byte() changes.
inline bool plain_tsv_word(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  // A byte equal to `b` is a zero byte of word ^ (ones * b).
  const auto has = [word](unsigned char b) {
    const std::uint64_t x = word ^ (ones * b);
    return (x - ones) & ~x & highs;
  };
  return (has('\t') | has('\n') | has('\r') | has('"')) == 0;
}

// Writes `text` at `at` as one field, each byte as tsv_byte() has it, and
// returns the byte after it. Eight bytes at a time while none is changed.
inline char* put_tsv_text(char* at, std::string_view text) {
  const char* from = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (n >= 8) {
    std::uint64_t word;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&word, from + i, 8);
      if (!plain_tsv_word(word)) break;
      std::memcpy(at + i, &word, 8);
    }
    // The last bytes as one more word, over some already written.
    if (i < n && i + 8 > n) {
      std::memcpy(&word, from + n - 8, 8);
      if (plain_tsv_word(word)) {
        std::memcpy(at + n - 8, &word, 8);
        return at + n;
      }
    }
  }
  for (; i < n; ++i) at[i] = tsv_byte(from[i]);
  return at + n;
}

// Adds `text` as one field, each byte as tsv_byte() has it.
inline void add_tsv_text(TextBlock& row, std::string_view text) {
  char* p = row.room(text.size());
  row.commit(static_cast<std::size_t>(put_tsv_text(p, text) - p));
}

// The most bytes of a number's digits: a sign and 19 digits.
inline constexpr std::size_t most_digits = 20;

// A number's digits as std::to_string writes them.
inline void add_number(TextBlock& row, std::int64_t value) {
  char* p = row.room(most_digits);
  row.commit(static_cast<std::size_t>(std::to_chars(p, p + most_digits, value).ptr - p));
}

// A unit's ID as the reports print it (Pedigree::id_text), as one field.
inline void add_id(TextBlock& row, const Pedigree& pedigree, std::int32_t unit) {
  if (pedigree.id_labels.empty())
    add_number(row, pedigree.ID_table[unit]);
  else
    add_tsv_text(row, pedigree.id_labels[static_cast<std::size_t>(pedigree.ID_table[unit])]);
}

// The most bytes that add_id() writes for `unit`.
inline std::size_t id_room(const Pedigree& pedigree, std::int32_t unit) {
  if (pedigree.id_labels.empty()) return most_digits;
  return pedigree.id_labels[static_cast<std::size_t>(pedigree.ID_table[unit])].size();
}

// A row written at a cursor into room taken once for the whole row, at
// most `room` bytes with its line end: each field goes straight to the
// block, without a look at its room and its size each time.
class RowCursor {
 public:
  RowCursor(TextBlock& block, std::size_t room)
      : block_(block), start_(block.room(room)), at_(start_) {}
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  void add(char c) { *at_++ = c; }
  // Bytes that need no change, such as a verdict.
  void add(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Text as one field, as add_tsv_text() writes it.
  void add_text(std::string_view text) { at_ = put_tsv_text(at_, text); }
  void add_number(std::int64_t value) { at_ = std::to_chars(at_, at_ + most_digits, value).ptr; }
  void add_id(const Pedigree& pedigree, std::int32_t unit) {
    if (pedigree.id_labels.empty())
      add_number(pedigree.ID_table[unit]);
    else
      add_text(pedigree.id_labels[static_cast<std::size_t>(pedigree.ID_table[unit])]);
  }
  // Ends the row with the block's line end and keeps its bytes in the block.
  void end_line() {
    at_ = put_line_end(at_, block_.line_end());
    block_.commit(static_cast<std::size_t>(at_ - start_));
  }

 private:
  TextBlock& block_;
  char* start_;
  char* at_;
};

}  // namespace matriline
