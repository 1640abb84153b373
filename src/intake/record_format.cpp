// Field parsing of the native record format.
#include "intake/record_format.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "model/diagnostics.hpp"

namespace matriline {

std::size_t count_record_ends(const char* p, std::size_t n, char end) {
  constexpr std::size_t lanes = 32;
  // A byte lane holds at most 255 before it is added up.
  constexpr std::size_t stretch = 255 * lanes;
  std::size_t total = 0;
  while (n > 0) {
    const std::size_t m = n < stretch ? n : stretch;
    std::uint8_t count[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= m; i += lanes)
      for (std::size_t k = 0; k < lanes; ++k) count[k] += p[i + k] == end;
    for (std::size_t k = 0; k < lanes; ++k) total += count[k];
    for (; i < m; ++i) total += p[i] == end;
    p += m;
    n -= m;
  }
  return total;
}

bool lf_inside(std::string_view raw) {
  const std::size_t first = raw.find_first_not_of('\n');
  if (first == std::string_view::npos) return false;
  const std::size_t last = raw.find_last_not_of('\n');
  return raw.substr(first, last - first).find('\n') != std::string_view::npos;
}

std::string unended_note(std::string_view name, LineEnds ends, bool saw_end, std::size_t left) {
  if (left == 0) return "";
  const std::string bytes = std::to_string(left);
  if (!saw_end)
    return quoted(name) + ": no record ends with a line end, so the file yields no record (" +
           bytes + " bytes dropped); records must end with CR, CR LF or LF";
  const char* end = ends == LineEnds::cr ? "CR" : "LF";
  return quoted(name) + ": " + bytes + " bytes after the last " + end +
         " dropped: the last record does not end with " + end;
}

const char* field_label(int field) {
  switch (field) {
    case 2:
      return "ID";
    case 3:
      return "father ID";
    default:
      return "mother ID";
  }
}

std::string_view field_text(std::string_view text, char sep, int field) {
  std::size_t from = 0;
  for (int f = 1; f < field; ++f) {
    const std::size_t at = text.find(sep, from);
    if (at == std::string_view::npos) return {};
    from = at + 1;
  }
  std::size_t to = text.find(sep, from);
  if (to == std::string_view::npos) to = text.size();
  while (from < to && is_space(static_cast<unsigned char>(text[from]))) ++from;
  while (to > from && is_space(static_cast<unsigned char>(text[to - 1]))) --to;
  return text.substr(from, to - from);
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
  // A record that wants separators may hold as many of another form's.
  auto few_separators = [&]() {
    r.kind = ParsedRecord::few_separators;
    if (std::count(base, base + n, ';') >= 3) r.notes |= ParsedRecord::holds_semicolon;
    if (std::count(base, base + n, '\t') >= 3) r.notes |= ParsedRecord::holds_tab;
    return r;
  };
  std::size_t cut[4];
  std::size_t stops[3];
  IntField status[3] = {IntField::ok, IntField::ok, IntField::ok};
  cut[0] = next_separator(0);
  if (cut[0] == std::string_view::npos) return few_separators();
  for (int f = 0; f < 3; ++f) {
    std::size_t stop = cut[f] + 1;
    status[f] = read_int_field(text, stop, r.ids[f], &stop);
    stops[f] = stop;
    cut[f + 1] = next_separator(stop);
    if (cut[f + 1] == std::string_view::npos && f < 2) return few_separators();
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
  // Text after an integer is ignored, but may tell two IDs apart.
  for (int f = 0; f < 3; ++f) {
    const std::size_t end = cut[f + 1] == std::string_view::npos ? n : cut[f + 1];
    for (std::size_t at = stops[f]; at < end; ++at) {
      if (!is_space(static_cast<unsigned char>(text[at]))) {
        r.notes |= static_cast<std::uint8_t>(ParsedRecord::text_after_id << f);
        break;
      }
    }
  }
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
