// Field parsing of the native record format.
#include "intake/record_format.hpp"

#include <cstring>
#include <string>

namespace matriline {

std::size_t count_record_ends(const char* p, std::size_t n) {
  constexpr std::size_t lanes = 32;
  // A byte lane holds at most 255 before it is added up.
  constexpr std::size_t stretch = 255 * lanes;
  std::size_t total = 0;
  while (n > 0) {
    const std::size_t m = n < stretch ? n : stretch;
    std::uint8_t count[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= m; i += lanes)
      for (std::size_t k = 0; k < lanes; ++k) count[k] += p[i + k] == '\r';
    for (std::size_t k = 0; k < lanes; ++k) total += count[k];
    for (; i < m; ++i) total += p[i] == '\r';
    p += m;
    n -= m;
  }
  return total;
}

const char* field_name(int field) {
  switch (field) {
    case 2:
      return "the ID field";
    case 3:
      return "the father ID field";
    default:
      return "the mother ID field";
  }
}

IntField read_int_field(std::string_view text, std::size_t pos, std::int32_t& value,
                        std::size_t* stop) {
  const std::size_t n = text.size();
  while (pos < n && is_space(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < n && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= n || text[pos] < '0' || text[pos] > '9') {
    if (stop != nullptr) *stop = pos;
    return IntField::no_integer;
  }
  std::int64_t magnitude = 0;
  bool too_large = false;
  for (; pos < n && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    if (!too_large) {
      magnitude = magnitude * 10 + (text[pos] - '0');
      if (magnitude > std::int64_t{2147483648}) too_large = true;
    }
  }
  if (stop != nullptr) *stop = pos;
  if (too_large || (!negative && magnitude > std::int64_t{2147483647}))
    return IntField::out_of_range;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return IntField::ok;
}

namespace {

// The common form of a record in one pass: a first field, then three
// integers of at most nine digits, each right after its separator and ending
// at the next one (the last at the end of the text or at a fourth
// separator), then a haplotype that begins right after that separator.
// False for anything else, which parse_record then reads the long way with
// the same result.
bool parse_plain_record(std::string_view text, char sep, ParsedRecord& r) {
  if (sep >= '0' && sep <= '9') return false;
  const char* p = text.data();
  const std::size_t n = text.size();
  const void* first = std::memchr(p, sep, n);
  if (first == nullptr) return false;
  std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(first) - p) + 1;
  for (int f = 0; f < 3; ++f) {
    const std::size_t start = pos;
    std::uint32_t value = 0;
    while (pos < n && pos - start < 9) {
      const auto digit = static_cast<unsigned>(static_cast<unsigned char>(p[pos]) - '0');
      if (digit > 9) break;
      value = value * 10 + digit;
      ++pos;
    }
    if (pos == start) return false;
    if (pos == n) {
      if (f < 2) return false;
    } else if (p[pos] != sep) {
      return false;  // a tenth digit, or other bytes before the separator
    }
    r.ids[f] = static_cast<std::int32_t>(value);
    ++pos;
  }
  r.kind = ParsedRecord::well_formed;
  if (pos >= n) return true;  // no haplotype field, or an empty one
  if (is_space(static_cast<unsigned char>(p[pos]))) return false;
  std::size_t end = pos + 1;
  while (end < n && !is_space(static_cast<unsigned char>(p[end]))) ++end;
  r.token = text.substr(pos, end - pos);
  r.has_haplotype = true;
  return true;
}

}  // namespace

ParsedRecord parse_record(std::string_view text, char sep) {
  ParsedRecord r;
  if (text.empty()) return r;
  if (parse_plain_record(text, sep, r)) return r;
  r = ParsedRecord{};
  const char* base = text.data();
  const std::size_t n = text.size();
  auto next_separator = [&](std::size_t from) -> std::size_t {
    if (from >= n) return std::string_view::npos;
    const void* at = std::memchr(base + from, sep, n - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - base)
              : std::string_view::npos;
  };
  // Each integer stops at its first non-digit, which is where the search for
  // the next separator resumes.
  std::size_t cut[4];
  IntField status[3] = {IntField::ok, IntField::ok, IntField::ok};
  cut[0] = next_separator(0);
  if (cut[0] == std::string_view::npos) {
    r.kind = ParsedRecord::few_separators;
    return r;
  }
  for (int f = 0; f < 3; ++f) {
    std::size_t stop = cut[f] + 1;
    status[f] = read_int_field(text, stop, r.ids[f], &stop);
    cut[f + 1] = next_separator(stop);
    if (cut[f + 1] == std::string_view::npos && f < 2) {
      r.kind = ParsedRecord::few_separators;
      return r;
    }
  }
  for (int f = 0; f < 3; ++f) {
    if (status[f] == IntField::ok) continue;
    r.bad_field = static_cast<std::uint8_t>(f + 2);
    if (status[f] == IntField::out_of_range) {
      r.kind = ParsedRecord::out_of_range;
      return r;
    }
    // A field of nothing but blanks says more as "empty".
    std::size_t at = cut[f] + 1;
    const std::size_t end = cut[f + 1] == std::string_view::npos ? n : cut[f + 1];
    while (at < end && is_space(static_cast<unsigned char>(text[at]))) ++at;
    r.kind = at == end ? ParsedRecord::empty_field : ParsedRecord::bad_integer;
    return r;
  }
  const int found = cut[3] == std::string_view::npos ? 3 : 4;
  r.kind = ParsedRecord::well_formed;
  if (found == 4 && cut[3] + 1 < n) {
    std::size_t begin = cut[3] + 1;
    while (begin < n && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
    std::size_t end = begin;
    while (end < n && !is_space(static_cast<unsigned char>(text[end]))) ++end;
    r.token = text.substr(begin, end - begin);
    r.has_haplotype = true;
  }
  return r;
}

}  // namespace matriline
