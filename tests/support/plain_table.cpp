// A plain reader of delimited text, byte by byte, and the rows of the real
// one in the same notation.
#include "support/plain_table.hpp"

#include <vector>

#include "intake/delimited_table.hpp"

namespace matriline::test_support {

// Writes each row as its starting line and its fields, such as "1[a|b] 2[c]", or as a fault in
// braces, in the notation of plain_rows, so that the two strings can be compared directly.
std::string rows_of(std::string_view bytes, char delimiter) {
  DelimitedReader reader(bytes, delimiter);
  TableRow row;
  std::string out;
  while (reader.next(row)) {
    if (!out.empty()) out += ' ';
    out += std::to_string(row.line);
    if (row.fault != RowFault::none) {
      out += row.fault == RowFault::unterminated_quote ? "{unterminated" : "{text after quote";
      out += " field " + std::to_string(row.fault_field) + " from " +
             std::to_string(row.quote_line) + ", on at " +
             (row.resumes_at_end ? std::string("end") : std::to_string(row.resume_line)) + "}";
      // A faulty row shows only its fault, without the fields read before it.
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
      if (i > 0) out += '|';
      out.append(row.fields[i]);
    }
    out += ']';
  }
  return out;
}

std::string plain_rows(std::string_view s, char delimiter) {
  // A tab that is the delimiter must not count as padding, or empty fields in tab-separated text
  // would vanish.
  const auto blank = [&](char c) { return (c == ' ' || c == '\t') && c != delimiter; };
  const auto line_end = [](char c) { return c == '\r' || c == '\n'; };
  // A leading UTF-8 byte order mark is skipped so that it does not become part of the first field.
  std::size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::int64_t line = 1;
  // CRLF is one line end, while a lone CR or LF is one by itself; the caller must have k on one of
  // them.
  const auto skip_line_end = [&](std::size_t& k) {
    k += s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n' ? 2 : 1;
    ++line;
  };
  std::string out;
  while (i < s.size()) {
    std::size_t k = i;
    while (k < s.size() && blank(s[k])) ++k;
    // Blanks at the very end of the text make no row.
    if (k == s.size()) break;
    // A blank line gives no row but still advances the line number.
    if (line_end(s[k])) {
      skip_line_end(k);
      i = k;
      continue;
    }
    // Kept apart because a quoted field may carry the row over several lines.
    const std::int64_t start_line = line;
    std::vector<std::string> fields;
    std::string fault;
    k = i;
    for (;;) {
      while (k < s.size() && blank(s[k])) ++k;
      std::string field;
      if (k < s.size() && s[k] == '"') {
        const std::size_t open = k;
        const std::int64_t open_line = line;
        bool closed = false;
        for (++k; k < s.size(); ++k) {
          if (s[k] == '"') {
            if (k + 1 < s.size() && s[k + 1] == '"') {
              field += '"';
              ++k;
              continue;
            }
            closed = true;
            ++k;
            break;
          }
          // The CR of a CRLF is not counted here, since its LF will be; both bytes still go into
          // the field.
          if (s[k] == '\n' || (s[k] == '\r' && (k + 1 == s.size() || s[k + 1] != '\n'))) ++line;
          field += s[k];
        }
        while (closed && k < s.size() && blank(s[k])) ++k;
        const bool ends = k == s.size() || s[k] == delimiter || line_end(s[k]);
        if (!closed || !ends) {
          fault = std::string(closed ? "{text after quote" : "{unterminated") + " field " +
                  std::to_string(fields.size() + 1) + " from " + std::to_string(open_line);
          // Reading resumes after the line where the faulty quote opened, so lines swallowed by an
          // unterminated quote are read again as rows. With a comma as delimiter, a,"b LF c LF
          // gives "1{unterminated field 2 from 1, on at 2} 2[c]".
          k = open;
          while (k < s.size() && !line_end(s[k])) ++k;
          // Takes back the lines counted inside the quote before stepping over the line end.
          line = open_line;
          if (k < s.size()) skip_line_end(k);
          fault += ", on at " + (k == s.size() ? std::string("end") : std::to_string(line)) + "}";
          break;
        }
      } else {
        while (k < s.size() && s[k] != delimiter && !line_end(s[k])) field += s[k++];
        while (!field.empty() && blank(field.back())) field.pop_back();
      }
      fields.push_back(field);
      if (k == s.size()) break;
      // After a delimiter another field is due even at the end of the text, so "a," gives "[a|]".
      if (s[k] == delimiter) {
        ++k;
        continue;
      }
      skip_line_end(k);
      break;
    }
    i = k;
    if (!out.empty()) out += ' ';
    out += std::to_string(start_line);
    if (!fault.empty()) {
      out += fault;
      continue;
    }
    out += '[';
    for (std::size_t f = 0; f < fields.size(); ++f) out += (f > 0 ? "|" : "") + fields[f];
    out += ']';
  }
  return out;
}

}  // namespace matriline::test_support
