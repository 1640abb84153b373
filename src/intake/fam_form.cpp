// The PLINK .fam reader.
#include "intake/fam_form.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/tuning.hpp"

namespace matriline {

namespace {

// Recognises PLINK .fam text and turns its non-blank lines into records for the sink.
// looks_like_fam judges the start of a file by its field counts alone. read_fam first refuses
// bytes that hold a NUL, then walks the rest once, line by line, and treats a short first line as
// a reason to refuse the whole input, but a later one as a single unreadable record.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string fields_text(int count) {
  return std::to_string(count) + (count == 1 ? " field" : " fields");
}

// The refusal of bytes that are not a .fam.
[[noreturn]] void refuse(std::string_view file, const std::string& why) {
  throw RunError(FailureKind::input,
                 file.empty() ? why : quoted(file) + " is not a PLINK .fam file: " + why);
}

// Bytes that hold a NUL are not text of the kind a .fam is.
void refuse_binary(std::string_view bytes, std::string_view file) {
  const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
  if (nul == nullptr) return;
  // Checked only to give a more helpful reason: ASCII characters in UTF-16 carry a NUL byte each,
  // so such text ends up here.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    refuse(file,
           "the file is UTF-16 text (it begins with a UTF-16 byte order mark), not read as a "
           "PLINK .fam; save it as UTF-8 or ASCII text");
  const std::size_t at = static_cast<const char*>(nul) - bytes.data();
  // `at` counts from 0, the message from 1.
  refuse(file, "the file holds a NUL byte (byte " + std::to_string(at + 1) +
                   "), so it is not text; not read as a PLINK .fam");
}

}  // namespace

bool looks_like_fam(std::string_view head, bool whole) {
  if (head.starts_with(byte_order_mark)) head.remove_prefix(byte_order_mark.size());
  std::size_t lines = 0;
  std::size_t at = 0;
  while (at < head.size() && lines < tuning::form_guess_lines) {
    // Without a further line end find_first_of gives npos, which the minimum turns into the end of
    // `head`.
    const std::size_t end = std::min(head.find_first_of("\r\n", at), head.size());
    // The last line may be cut off in the middle when `head` is only part of the file, so its
    // field count would prove nothing.
    if (end == head.size() && !whole) break;
    int count = 0;
    for (std::size_t i = at; i < end;) {
      while (i < end && is_blank(head[i])) ++i;
      if (i == end) break;
      ++count;
      while (i < end && !is_blank(head[i])) ++i;
    }
    // Steps over one byte only. After a CR LF the LF then reads as an empty line, which the next
    // check passes over without counting it.
    at = end + 1;
    if (count == 0) continue;
    if (count != 6) return false;
    ++lines;
  }
  // A head with no complete non-blank line gives no evidence, so the answer is no.
  return lines > 0;
}

void read_fam(std::string_view bytes, Diagnostics& diagnostics, const RecordSink& sink,
              std::string_view file) {
  const std::string where = file.empty() ? std::string() : quoted(file) + " ";
  refuse_binary(bytes, file);
  if (bytes.starts_with(byte_order_mark)) bytes.remove_prefix(byte_order_mark.size());

  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  std::int64_t line = 0;
  bool first = true;
  while (p != end) {
    ++line;
    // The fields of one line, up to its LF, CR LF or CR; only the first five
    // are kept, the rest only end the line.
    std::string_view field[5];
    int count = 0;
    for (;;) {
      while (p != end && is_blank(*p)) ++p;
      if (p == end || *p == '\n' || *p == '\r') break;
      const char* from = p;
      while (p != end && !is_blank(*p) && *p != '\n' && *p != '\r') ++p;
      // Fields past the fifth are counted but not stored, which keeps a line with extra columns
      // inside the array.
      if (count < 5) field[count] = std::string_view(from, p - from);
      ++count;
    }
    // CR LF is taken as one line end; stepping over the CR alone would count each such line twice
    // and put the wrong numbers in the warnings.
    if (p != end) p += (*p == '\r' && p + 1 != end && p[1] == '\n') ? 2 : 1;
    if (count == 0) continue;

    // A first line "a,b,c" is one field and ends the read with an error, before the sink has seen
    // anything. The same line further down costs only its own record.
    if (first) {
      first = false;
      if (count < 4)
        refuse(file, "line " + std::to_string(line) + " has " + fields_text(count) +
                         ", where a PLINK .fam line has six separated by blanks (FID IID PAT "
                         "MAT SEX PHENO); not read as a .fam");
    }
    TextRecord record;
    record.line = line;
    if (count < 4) {
      diagnostics.say_record("fam: short line",
                             where + "line " + std::to_string(line) + ": " + fields_text(count) +
                                 " where a .fam line has at least four (FID IID PAT MAT); "
                                 "record skipped");
      record.unreadable = true;
    } else {
      record.family = field[0];
      record.id = field[1];
      record.father = field[2];
      record.mother = field[3];
      // SEX: 1 male, 2 female, anything else unknown.
      record.sex = field[4] == "1" ? 'M' : field[4] == "2" ? 'F' : 0;
    }
    sink(record);
  }
}

}  // namespace matriline
