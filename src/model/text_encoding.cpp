// Decoding of Latin-1, Windows-1252, UTF-16 and ANSEL into UTF-8.
#include "model/text_encoding.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/tuning.hpp"

namespace matriline {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr char32_t replacement = 0xFFFD;

// Windows-1252's 0x80-0x9F; 0 where it defines nothing (the C1 code point
// is kept).
constexpr char32_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// ANSEL's spacing characters from 0xA1 to 0xDF; 0: undefined. 0xC7 and 0xCF
// are both read as the sharp s (MARC and GEDCOM put it at one each).
constexpr char32_t ansel_spacing[0x3F] = {
    0x0141, 0x00D8, 0x0110, 0x00DE, 0x00C6, 0x0152, 0x02B9, 0x00B7, 0x266D, 0x00AE,  // A1-AA
    0x00B1, 0x01A0, 0x01AF, 0x02BC, 0,      0x02BB, 0x0142, 0x00F8, 0x0111, 0x00FE,  // AB-B4
    0x00E6, 0x0153, 0x02BA, 0x0131, 0x00A3, 0x00F0, 0,      0x01A1, 0x01B0, 0,       // B5-BE
    0,      0x00B0, 0x2113, 0x2117, 0x00A9, 0x266F, 0x00BF, 0x00A1, 0x00DF, 0x20AC,  // BF-C8
    0,      0,      0,      0,      0,      0,      0x00DF, 0,      0,      0,       // C9-D2
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,       // D3-DC
    0,      0,      0};                                                              // DD-DF

// ANSEL's combining diacritics from 0xE0 to 0xFE; 0: undefined.
constexpr char32_t ansel_combining[0x1F] = {
    0x0309, 0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307, 0x0308, 0x030C, 0x030A,
    0xFE20, 0xFE21, 0x0315, 0x030B, 0x0310, 0x0327, 0x0328, 0x0323, 0x0324, 0x0325, 0x0333,
    0x0332, 0x0326, 0x031C, 0x032E, 0xFE22, 0xFE23, 0,      0,      0x0313};

// The Latin-1 letter that a base letter and one diacritic make, or 0: the
// common ones are written precomposed, as text in UTF-8 usually has them.
char32_t composed(char32_t base, char32_t mark) {
  struct Pair {
    char32_t mark;
    const char* bases;
    const char32_t* letters;
  };
  static constexpr char32_t grave[] = {0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xE0, 0xE8, 0xEC, 0xF2, 0xF9};
  static constexpr char32_t acute[] = {0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xDD,
                                       0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xFD};
  static constexpr char32_t circumflex[] = {0xC2, 0xCA, 0xCE, 0xD4, 0xDB,
                                            0xE2, 0xEA, 0xEE, 0xF4, 0xFB};
  static constexpr char32_t tilde[] = {0xC3, 0xD1, 0xD5, 0xE3, 0xF1, 0xF5};
  static constexpr char32_t diaeresis[] = {0xC4, 0xCB, 0xCF, 0xD6, 0xDC, 0xE4,
                                           0xEB, 0xEF, 0xF6, 0xFC, 0xFF};
  static constexpr char32_t ring[] = {0xC5, 0xE5};
  static constexpr char32_t cedilla[] = {0xC7, 0xE7};
  static constexpr Pair pairs[] = {
      {0x0300, "AEIOUaeiou", grave},
      {0x0301, "AEIOUYaeiouy", acute},
      {0x0302, "AEIOUaeiou", circumflex},
      {0x0303, "ANOano", tilde},
      {0x0308, "AEIOUaeiouy", diaeresis},
      {0x030A, "Aa", ring},
      {0x0327, "Cc", cedilla},
  };
  if (base > 0x7F) return 0;
  for (const Pair& p : pairs) {
    if (p.mark != mark) continue;
    for (std::size_t i = 0; p.bases[i] != '\0'; ++i)
      if (static_cast<char32_t>(p.bases[i]) == base) return p.letters[i];
  }
  return 0;
}

}  // namespace

std::size_t utf8_length(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  char32_t least = 0;
  char32_t value = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    least = 0x80;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    least = 0x800;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    least = 0x10000;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

std::optional<TextEncoding> encoding_named(std::string_view name) {
  if (name == "auto") return TextEncoding::automatic;
  if (name == "utf-8") return TextEncoding::utf8;
  if (name == "latin1") return TextEncoding::latin1;
  if (name == "cp1252") return TextEncoding::cp1252;
  return std::nullopt;
}

namespace {

// Where a check of `text` from byte `at` that stops at `end` got to: at or
// past `end` (a sequence may run past it), or npos at a byte that starts
// no well-formed sequence.
std::size_t utf8_valid_until(std::string_view text, std::size_t at, std::size_t end) {
  std::size_t i = at;
  while (i < end) {
    // Runs of ASCII, the usual text, go eight bytes at a time.
    while (i + 8 <= end) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    while (i < end && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i >= end) break;
    const std::size_t n = utf8_length(text, i);
    if (n == 0) return std::string_view::npos;
    i += n;
  }
  return i;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

bool is_utf8(std::string_view text) {
  return utf8_valid_until(text, 0, text.size()) != std::string_view::npos;
}

bool is_utf8(std::string_view text, WorkerPool& pool, std::size_t pieces) {
  if (pieces <= 1 || text.size() < 2) return is_utf8(text);
  // Each piece starts at a byte that starts a sequence: its start moves on
  // over up to three continuation bytes, which belong to the sequence
  // before it. Four in a row are invalid anyway, and the piece that starts
  // on the fourth says so. A piece is checked up to the next one's start,
  // so that a stray continuation byte passed over there is its own to find.
  std::vector<std::size_t> starts(pieces + 1, text.size());
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    std::size_t at = WorkerPool::share_range(text.size(), pieces, piece).begin;
    for (int k = 0; k < 3 && at < text.size() && is_continuation(text[at]); ++k) ++at;
    starts[piece] = at;
  }
  starts[0] = 0;
  // A piece that finds an invalid byte stops the others at their next
  // block.
  std::atomic<bool> invalid{false};
  constexpr std::size_t block = tuning::utf8_check_block_bytes;
  pool.run(pieces, [&](std::size_t piece) {
    const std::size_t end = starts[piece + 1];
    std::size_t at = starts[piece];
    while (at < end) {
      if (invalid.load(std::memory_order_relaxed)) return;
      at = utf8_valid_until(text, at, std::min(end, at + block));
      if (at == std::string_view::npos) {
        invalid.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return !invalid.load();
}

bool needs_conversion(std::string_view text, TextEncoding encoding, WorkerPool* pool) {
  switch (encoding) {
    case TextEncoding::utf8:
      return false;
    case TextEncoding::automatic:
      if (pool != nullptr && text.size() >= tuning::parallel_utf8_bytes)
        return !is_utf8(text, *pool, WorkerPool::usual_shares());
      return !is_utf8(text);
    case TextEncoding::latin1:
    case TextEncoding::cp1252:
      for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return true;
      return false;
  }
  return false;
}

std::string to_utf8(std::string_view text, TextEncoding encoding) {
  if (!needs_conversion(text, encoding)) return std::string(text);
  const bool windows = encoding != TextEncoding::latin1;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
      continue;
    }
    char32_t code = c;
    if (windows && c < 0xA0 && cp1252_high[c - 0x80] != 0) code = cp1252_high[c - 0x80];
    append_utf8(out, code);
  }
  return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  const auto unit = [&](std::size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
  };
  std::size_t at = 0;
  if (bytes.size() >= 2 && unit(0) == 0xFEFF) at = 2;
  std::string out;
  out.reserve(bytes.size() / 2);
  for (; at + 1 < bytes.size(); at += 2) {
    const char32_t u = unit(at);
    if (u >= 0xD800 && u <= 0xDBFF && at + 3 < bytes.size()) {
      const char32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? replacement : u);
  }
  if (at < bytes.size()) append_utf8(out, replacement);
  return out;
}

std::string ansel_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  // Diacritics wait for the letter they stand before; a line end or the
  // end of the text lets them out on their own.
  char32_t marks[8];
  std::size_t waiting = 0;
  const auto flush = [&] {
    for (std::size_t i = 0; i < waiting; ++i) append_utf8(out, marks[i]);
    waiting = 0;
  };
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0xE0 && c <= 0xFE && ansel_combining[c - 0xE0] != 0) {
      if (waiting == std::size(marks)) flush();
      marks[waiting++] = ansel_combining[c - 0xE0];
      continue;
    }
    char32_t code = replacement;
    if (c < 0x80)
      code = c;
    else if (c >= 0xA1 && c <= 0xDF && ansel_spacing[c - 0xA1] != 0)
      code = ansel_spacing[c - 0xA1];
    if (c == '\r' || c == '\n') {
      flush();
      out.push_back(ch);
      continue;
    }
    // One mark on a common letter is written as the letter it makes.
    const char32_t one = waiting == 1 ? composed(code, marks[0]) : 0;
    if (one != 0) {
      append_utf8(out, one);
      waiting = 0;
      continue;
    }
    append_utf8(out, code);
    flush();
  }
  flush();
  return out;
}

}  // namespace matriline
