// Splitting delimited text into rows and fields.
#include "intake/delimited_table.hpp"

#include <cstring>

namespace matriline {

namespace {

// Finds the delimiter of a text and cuts the text into rows of fields. DelimitedReader::next
// passes over blank lines, then gathers the fields as views into the input, leaving a field that
// opens with a quote to read_quoted. When that fails, fail drops the row and moves the position to
// the line after the quote's. The byte position and the line number are kept in step, so another
// reader can be started from position() and line().
inline unsigned char byte(char c) {
  return static_cast<unsigned char>(c);
}

// Line ends in [p, p + n): each LF, and each CR that no LF follows.
std::int64_t count_line_ends(const char* p, std::size_t n) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\n') {
      ++count;
    } else if (p[i] == '\r') {
      // A CR directly before an LF is left for the LF to count: "a\r\nb\rc\n" gives 3.
      count += i + 1 == n || p[i + 1] != '\n';
    }
  }
  return count;
}

std::size_t after_byte_order_mark(std::string_view bytes) {
  return bytes.starts_with(utf8_byte_order_mark) ? utf8_byte_order_mark.size() : 0;
}

}  // namespace

char find_delimiter(std::string_view bytes) {
  std::size_t i = after_byte_order_mark(bytes);
  const std::size_t n = bytes.size();
  // Lines of spaces alone are passed over as the reader passes them; a tab
  // already makes a row when tab is the delimiter, so it counts here.
  for (;;) {
    std::size_t j = i;
    while (j < n && bytes[j] == ' ') ++j;
    if (j < n && (bytes[j] == '\r' || bytes[j] == '\n')) {
      i = j + 1;
      continue;
    }
    break;
  }
  std::size_t tabs = 0, commas = 0, semicolons = 0;
  bool quoted = false;
  for (; i < n; ++i) {
    const char c = bytes[i];
    if (c == '"') {
      // A doubled quote flips this twice and so changes nothing. In "a"",b";c the comma stays
      // quoted, the semicolon counts, and ';' is chosen.
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '\r' || c == '\n') break;
      tabs += c == '\t';
      commas += c == ',';
      semicolons += c == ';';
    }
  }
  if (tabs == 0 && commas == 0 && semicolons == 0) return 0;
  if (tabs >= commas && tabs >= semicolons) return '\t';
  return commas >= semicolons ? ',' : ';';
}

bool looks_like_table_header(std::string_view head) {
  const char delimiter = find_delimiter(head);
  if (delimiter == 0) return false;
  DelimitedReader reader(head, delimiter);
  TableRow row;
  if (!reader.next(row) || row.fault != RowFault::none || row.fields.size() < 2) return false;
  bool letter = false;
  for (const std::string_view field : row.fields) {
    if (field.empty()) return false;
    bool number = true;
    for (std::size_t i = 0; i < field.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(field[i]);
      if (c < 0x20 || c == 0x7F) return false;
      // Setting bit 0x20 turns A-Z into a-z, so one range test covers both cases.
      letter |= (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
      // A sign counts only in front: "-1.5" is a number and "16-20" is not, while "1.2.3" still
      // passes as one.
      number &= (c >= '0' && c <= '9') || c == '.' || (i == 0 && (c == '-' || c == '+'));
    }
    if (number) return false;
  }
  return letter;
}

DelimitedReader::DelimitedReader(std::string_view bytes, char delimiter, std::size_t start,
                                 std::int64_t line)
    : bytes_(bytes), delimiter_(delimiter), pos_(start), line_(line) {
  if (start == 0) pos_ = after_byte_order_mark(bytes);
  // The tables are indexed through byte(), as a plain char above 0x7F may be negative.
  stop_[byte('\r')] = stop_[byte('\n')] = stop_[byte(delimiter)] = true;
  blank_[byte(' ')] = blank_[byte('\t')] = true;
  // Has to follow the line that marks the blanks: with tab as delimiter, "a\t\tb" must keep its
  // empty middle field.
  blank_[byte(delimiter)] = false;
}

void DelimitedReader::end_line(std::size_t& q) {
  if (bytes_[q] == '\r' && q + 1 < bytes_.size() && bytes_[q + 1] == '\n') ++q;
  ++q;
  ++line_;
}

bool DelimitedReader::next(TableRow& row) {
  const char* b = bytes_.data();
  const std::size_t n = bytes_.size();
  std::size_t q = pos_;
  for (;;) {
    while (q < n && blank_[byte(b[q])]) ++q;
    if (q == n) {
      pos_ = n;
      return false;
    }
    if (b[q] != '\r' && b[q] != '\n') break;
    end_line(q);
  }
  row.line = line_;
  row.start = q;
  row.fault = RowFault::none;
  fields_.clear();
  if (!copied_.empty()) {
    copied_.clear();
    scratch_.clear();
  }
  for (;;) {
    while (q < n && blank_[byte(b[q])]) ++q;
    if (q < n && b[q] == '"') {
      if (!read_quoted(q)) {
        fail(row);
        return true;
      }
    } else {
      const std::size_t start = q;
      while (q < n && !stop_[byte(b[q])]) ++q;
      std::size_t end = q;
      while (end > start && blank_[byte(b[end - 1])]) --end;
      fields_.emplace_back(b + start, end - start);
    }
    if (q == n) break;
    if (b[q] == delimiter_) {
      // The loop goes round once more even at the end of the input, so "a,b," gives three fields,
      // the last one empty.
      ++q;
      continue;
    }
    end_line(q);
    break;
  }
  pos_ = q;
  for (const Copied& c : copied_) fields_[c.field] = {scratch_.data() + c.offset, c.size};
  row.fields = fields_;
  return true;
}

bool DelimitedReader::read_quoted(std::size_t& q) {
  const char* b = bytes_.data();
  const std::size_t n = bytes_.size();
  const std::size_t open = q;
  // Noted before the scan so that fail() can come back here. line_ is still the quote's own line,
  // since it moves only once the field is accepted.
  failed_quote_ = open;
  failed_line_ = line_;
  std::size_t c = open + 1;
  bool doubled = false;
  for (;;) {
    const void* found = std::memchr(b + c, '"', n - c);
    if (found == nullptr) {
      failed_fault_ = RowFault::unterminated_quote;
      return false;
    }
    c = static_cast<std::size_t>(static_cast<const char*>(found) - b);
    if (c + 1 < n && b[c + 1] == '"') {
      doubled = true;
      // Both quotes lie inside the input here, so c is at most n and the length given to memchr
      // cannot wrap around.
      c += 2;
      continue;
    }
    break;
  }
  std::size_t r = c + 1;
  while (r < n && blank_[byte(b[r])]) ++r;
  if (r < n && b[r] != delimiter_ && b[r] != '\r' && b[r] != '\n') {
    failed_fault_ = RowFault::text_after_quote;
    return false;
  }
  const char* text = b + open + 1;
  const std::size_t size = c - open - 1;
  // Line breaks inside the quotes never pass through end_line, so they are added here to keep
  // later line numbers right.
  line_ += count_line_ends(text, size);
  if (doubled) {
    const std::size_t offset = scratch_.size();
    for (std::size_t i = 0; i < size; ++i) {
      scratch_.push_back(text[i]);
      // Any quote within the text is the first of a pair, so the index jumps over its twin: a""b
      // is copied as a"b.
      i += text[i] == '"';
    }
    copied_.push_back({fields_.size(), offset, scratch_.size() - offset});
    // An empty view holds the field's place, so that the fields after it get their right index;
    // next() fills it in.
    fields_.emplace_back();
  } else {
    fields_.emplace_back(text, size);
  }
  q = r;
  return true;
}

void DelimitedReader::fail(TableRow& row) {
  row.fault = failed_fault_;
  // The failed field was never added: with two fields read before it, this gives 3. It has to be
  // taken before the fields are cleared.
  row.fault_field = fields_.size() + 1;
  row.quote_line = failed_line_;
  row.fields = {};
  fields_.clear();
  // Reading goes on at the line after the quote's.
  const char* b = bytes_.data();
  const std::size_t n = bytes_.size();
  std::size_t q = failed_quote_;
  while (q < n && b[q] != '\r' && b[q] != '\n') ++q;
  // Back to the quote's line, then one line on, whatever number of lines the failed scan ran over.
  line_ = failed_line_;
  if (q < n) end_line(q);
  pos_ = q;
  row.resume_line = line_;
  row.resumes_at_end = q >= n;
}

}  // namespace matriline
