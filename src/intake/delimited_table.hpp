// The rows of delimited text (CSV, TSV, ...), field by field: RFC 4180
// quoting, with LF, CR LF or CR line ends in any mix, a UTF-8 byte order
// mark skipped and blank lines passed over.
//
// How a row is read:
// - a field is quoted when its first byte after blanks (spaces, and tabs
//   unless tab is the delimiter) is a double quote; it holds exactly what
//   the quotes enclose, delimiters and line breaks included, with each ""
//   read as one "; blanks may follow the closing quote;
// - an unquoted field loses its outer blanks; a quote inside it is an
//   ordinary byte;
// - a line of nothing but blanks is no row; a line of delimiters is a row
//   of empty fields;
// - bytes are kept as given: no recoding, no change of the line breaks
//   inside quotes.
// A quote that is never closed, or a closing quote followed by other text
// than blanks and a delimiter or line end, leaves its row unreadable: most
// likely a stray quote, so instead of letting one field swallow the rest of
// the file (or glue rows together) reading goes on at the line after the
// one where that quote opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace matriline {

// Why a row could not be read.
enum class RowFault : std::uint8_t {
  none,
  unterminated_quote,  // the quote that opens a field is not closed before the end
  text_after_quote,    // a closing quote is followed by other text in its field
};

struct TableRow {
  std::int64_t line = 0;  // the physical line where the row starts, from 1
  std::size_t start = 0;  // the byte offset of its first byte that is no blank
  // The fields, views into the input or into the reader's own storage,
  // valid until the next row is read. Empty when the row has a fault.
  std::span<const std::string_view> fields;
  RowFault fault = RowFault::none;
  std::size_t fault_field = 0;   // the field (from 1) whose quote failed
  std::int64_t quote_line = 0;   // the line where that field's quote opens
  std::int64_t resume_line = 0;  // the line where reading goes on
  bool resumes_at_end = false;   // nothing follows the quote's line
};

// The UTF-8 byte order mark, skipped at the very start of a table.
inline constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// The delimiter of the first row (after a byte order mark and blank lines):
// of tab, comma and semicolon the one that splits it into most fields,
// counting outside quotes, ties going to the earlier of the three; 0 when
// none of them occurs there.
char find_delimiter(std::string_view bytes);

// Whether `head`, the start of a file, begins with what looks like the
// header row of a table: split by tab, semicolon or comma (as
// find_delimiter chooses) into two names or more, each of them non-empty,
// none a number, and one at least holding a letter.
bool looks_like_table_header(std::string_view head);

// Reads rows one after the other. Any byte but a double quote, CR or LF
// can be the delimiter.
class DelimitedReader {
 public:
  // Reads `bytes` from `start`, the byte after a row end (0: the start of
  // the input, where a byte order mark is skipped), whose line is `line`.
  DelimitedReader(std::string_view bytes, char delimiter, std::size_t start = 0,
                  std::int64_t line = 1);

  // The next row; false at the end of the input.
  bool next(TableRow& row);

  // Where the next row is looked for: its byte offset and line.
  std::size_t position() const { return pos_; }
  std::int64_t line() const { return line_; }

 private:
  // Reads the quoted field at `q` and moves `q` past it; false, with the
  // fault noted, when its quote fails.
  bool read_quoted(std::size_t& q);
  void fail(TableRow& row);
  void end_line(std::size_t& q);

  std::string_view bytes_;
  char delimiter_;
  std::size_t pos_ = 0;
  std::int64_t line_ = 1;
  bool stop_[256] = {};   // delimiter, CR, LF: where an unquoted field ends
  bool blank_[256] = {};  // trimmed around unquoted fields
  std::vector<std::string_view> fields_;
  // Quoted fields with doubled quotes are copied here, their quotes halved;
  // their views are made once the row is complete, since the copy may move.
  std::string scratch_;
  struct Copied {
    std::size_t field, offset, size;
  };
  std::vector<Copied> copied_;
  RowFault failed_fault_ = RowFault::none;
  std::size_t failed_quote_ = 0;
  std::int64_t failed_line_ = 0;
};

}  // namespace matriline
