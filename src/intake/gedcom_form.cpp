// The GEDCOM reader: a pass over the lines that keeps the individuals and
// families, then the records, once every family is known.
#include "intake/gedcom_form.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace matriline {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Tags and PEDI values in any case: the standard writes them in capitals,
// some programs do not.
bool same_word(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The year of a DATE value: its first group of exactly four digits
// ("15 SEP 1990", "ABT 1990", "BET 1990 AND 1992", "1990/91"); 0 when it has
// none, or when it is a year before the common era ("44 B.C.", "1200 BCE").
std::int32_t year_of_date(std::string_view value) {
  // A word of letters and dots that reads BC or BCE without its dots.
  std::string word;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ' ';
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      word.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    } else if (c != '.') {
      if (word == "BC" || word == "BCE") return 0;
      word.clear();
    }
  }
  std::size_t at = 0;
  while (at < value.size()) {
    if (!is_digit(value[at])) {
      ++at;
      continue;
    }
    const std::size_t from = at;
    while (at < value.size() && is_digit(value[at])) ++at;
    if (at - from != 4) continue;
    std::int32_t year = 0;
    for (std::size_t i = from; i < at; ++i) year = year * 10 + (value[i] - '0');
    return year;
  }
  return 0;
}

// Physical lines, each ended by LF, CR LF or CR (or the end of the bytes).
class Lines {
 public:
  explicit Lines(std::string_view bytes) : p_(bytes.data()), end_(p_ + bytes.size()) {}
  bool next(std::string_view& line) {
    if (p_ == end_) return false;
    const char* from = p_;
    while (p_ != end_ && *p_ != '\n' && *p_ != '\r') ++p_;
    line = std::string_view(from, p_ - from);
    if (p_ != end_) p_ += (*p_ == '\r' && p_ + 1 != end_ && p_[1] == '\n') ? 2 : 1;
    ++number_;
    return true;
  }
  std::int64_t number() const { return number_; }

 private:
  const char* p_;
  const char* end_;
  std::int64_t number_ = 0;
};

struct Line {
  int level = 0;
  bool has_xref = false;
  std::string_view xref;  // without its @ signs
  std::string_view tag;
  std::string_view value;  // what follows the one blank after the tag
};

enum class LineKind { blank, gedcom, malformed };

// Splits LEVEL [@XREF@] TAG [VALUE]. Blanks before the level and between
// the parts are let pass, as writers of old files used them; the value keeps
// every byte after the single blank that ends the tag, since CONC joins
// values byte for byte.
LineKind parse_line(std::string_view text, Line& out) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && is_blank(text[i])) ++i;
  if (i == n) return LineKind::blank;
  if (!is_digit(text[i])) return LineKind::malformed;
  int level = 0;
  const std::size_t digits_from = i;
  while (i < n && is_digit(text[i])) ++i;
  // Levels go from 0 to 99 without leading zeros; a longer run of digits is
  // no level, and is not summed.
  const std::size_t digits = i - digits_from;
  if (digits > 2 || (digits == 2 && text[digits_from] == '0')) return LineKind::malformed;
  if (i == n || !is_blank(text[i])) return LineKind::malformed;
  for (std::size_t d = digits_from; d < i; ++d) level = level * 10 + (text[d] - '0');
  while (i < n && is_blank(text[i])) ++i;
  if (i == n) return LineKind::malformed;

  out = Line{};
  out.level = level;
  if (text[i] == '@') {
    // An xref runs to the next @ (5.5.1 lets it hold blanks, of which the
    // outer ones are dropped); one that is not closed runs to the next blank.
    std::size_t close = text.find('@', i + 1);
    std::size_t next = close;
    if (close == std::string_view::npos) {
      close = i + 1;
      while (close < n && !is_blank(text[close])) ++close;
      next = close;
    } else {
      next = close + 1;
    }
    out.has_xref = true;
    out.xref = trimmed(text.substr(i + 1, close - i - 1));
    i = next;
    while (i < n && is_blank(text[i])) ++i;
    if (i == n) return LineKind::malformed;
  }
  const std::size_t tag_from = i;
  while (i < n && !is_blank(text[i])) ++i;
  out.tag = text.substr(tag_from, i - tag_from);
  if (i < n) out.value = text.substr(i + 1);

  // "0 I1 INDI": an xref written without its @ signs.
  if (level == 0 && !out.has_xref) {
    const std::string_view kind = trimmed(out.value);
    if (same_word(kind, "INDI") || same_word(kind, "FAM")) {
      out.has_xref = true;
      out.xref = out.tag;
      out.tag = kind;
      out.value = {};
    }
  }
  return LineKind::gedcom;
}

struct Pointer {
  std::string_view xref;  // without its @ signs; empty: none
  bool is_void = false;   // @VOID@: nobody, on purpose
};

Pointer pointer_in(std::string_view value) {
  std::string_view v = trimmed(value);
  if (!v.empty() && v.front() == '@') {
    const std::size_t close = v.find('@', 1);
    v = trimmed(close == std::string_view::npos ? v.substr(1) : v.substr(1, close - 1));
  }
  Pointer out;
  out.is_void = v == "VOID";
  if (!out.is_void) out.xref = v;
  return out;
}

// How a FAMC's family is ranked when an individual names several: the
// lowest rank wins, the first among equals.
enum Rank : std::uint8_t { birth = 0, no_pedigree = 1, other_pedigree = 2, no_family = 3 };

struct Individual {
  std::int64_t line = 0;
  bool has_xref = false;
  bool has_name = false;
  char sex = 0;                 // its SEX, 'M' or 'F'; 0: none or another value
  std::int32_t birth_year = 0;  // the year of its first BIRT DATE that has one; 0: none
  Rank rank = no_family;
  std::string_view xref;
  std::string_view family;                 // the chosen FAMC's, empty when it is @VOID@
  std::size_t name_from = 0, name_to = 0;  // in the reader's name text
};

struct Family {
  std::int64_t line = 0;
  std::string_view xref;
  std::string_view husband;
  std::string_view wife;
  bool has_husband = false;
  bool has_wife = false;  // a WIFE line, @VOID@ too
  bool wife_void = false;
};

// A FAMC under way: its PEDI may still follow.
struct FamilyLink {
  bool open = false;
  Pointer family;
  Rank rank = no_pedigree;
};

// The start of a line for a message: at most 40 bytes, control bytes shown
// as '?', not cut inside a UTF-8 sequence.
std::string excerpt(std::string_view line) {
  std::size_t n = std::min<std::size_t>(line.size(), 40);
  if (n < line.size())
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
  std::string out(line.substr(0, n));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (n < line.size()) out.append("...");
  return out;
}

std::string not_gedcom_start(std::string_view bytes, std::string_view first, std::int64_t line) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    return "the file is UTF-16 text (it begins with a UTF-16 byte order mark), not read as "
           "GEDCOM; save it as UTF-8";
  return "the file does not begin with a \"0 HEAD\" line (line " + std::to_string(line) +
         " reads " + quoted(excerpt(first)) + "), so it is not read as GEDCOM";
}

// The lines that are not GEDCOM lines, said only once the file is known to
// be GEDCOM: the first few by number, the rest counted.
struct MalformedLines {
  std::int64_t count = 0;
  std::vector<std::int64_t> first;
  void add(std::int64_t line) {
    if (++count <= Diagnostics::record_warning_limit) first.push_back(line);
  }
  void say(Diagnostics& diagnostics, const std::string& where) const {
    constexpr std::string_view kind = "gedcom: malformed line";
    for (std::int64_t line : first)
      diagnostics.say_record(kind, where + "line " + std::to_string(line) +
                                       ": not a GEDCOM line (LEVEL [@XREF@] TAG [VALUE]); "
                                       "line ignored");
    for (std::int64_t i = static_cast<std::int64_t>(first.size()); i < count; ++i)
      diagnostics.say_record(kind, {});
  }
};

class Reader {
 public:
  Reader(std::string_view bytes, std::string_view file)
      : bytes_(bytes), file_(file), where_(file.empty() ? std::string() : quoted(file) + " ") {}

  // The pass over the lines; bytes that are not GEDCOM throw why.
  void read_lines() {
    std::string_view text = bytes_;
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    Lines lines(text);
    std::string_view raw;
    bool seen_head = false;
    std::int64_t non_blank = 0;
    while (lines.next(raw)) {
      Line line;
      const LineKind kind = parse_line(raw, line);
      if (kind == LineKind::blank) continue;
      ++non_blank;
      if (!seen_head) {
        if (kind != LineKind::gedcom || line.level != 0 || !same_word(line.tag, "HEAD"))
          refuse(not_gedcom_start(text, raw, lines.number()));
        seen_head = true;
        continue;
      }
      if (kind == LineKind::malformed) {
        malformed_.add(lines.number());
        continue;
      }
      if (line.level == 0) {
        if (same_word(line.tag, "TRLR")) {
          note_text_after_trailer(lines);
          break;
        }
        start_record(line, lines.number());
      } else if (record_ == Record::individual) {
        individual_line(line);
      } else if (record_ == Record::family && line.level == 1) {
        family_line(line);
      }
    }
    end_record();
    if (!seen_head)
      refuse(
          "the file holds no \"0 HEAD\" line (it is empty or blank), so it is not read as "
          "GEDCOM");
    if (malformed_.count * 4 > non_blank)
      refuse(std::to_string(malformed_.count) + " of its " + std::to_string(non_blank) +
             " non-blank lines are not GEDCOM lines (LEVEL [@XREF@] TAG [VALUE]), the first "
             "is line " +
             std::to_string(malformed_.first.front()) + ", so it is not read as GEDCOM");
  }

  // The refusal of bytes that are not GEDCOM, naming the file when there is one.
  [[noreturn]] void refuse(const std::string& why) const {
    throw RunError(FailureKind::input,
                   file_.empty() ? why : quoted(file_) + " is not a GEDCOM file: " + why);
  }

  // The warnings about the file's structure, then the records.
  void hand_over(Diagnostics& diagnostics, const RecordSink& sink) {
    malformed_.say(diagnostics, where_);
    if (trailer_text_line_ != 0)
      diagnostics.say("gedcom_text_after_trailer",
                      where_ + "line " + std::to_string(trailer_text_line_) +
                          ": text after the TRLR record, which ends the GEDCOM data; ignored");
    index_families(diagnostics);

    std::int64_t number = 0;
    for (const Individual& person : individuals_) {
      ++number;
      TextRecord record;
      record.line = person.line;
      if (!person.has_xref || person.xref.empty()) {
        diagnostics.say_record("gedcom: INDI without xref",
                               where_ + "line " + std::to_string(person.line) +
                                   ": INDI record without an xref (0 @XREF@ INDI); record skipped");
        record.unreadable = true;
        sink(record);
        continue;
      }
      record.id = person.xref;
      record.has_name = person.has_name;
      record.sex = person.sex;
      record.birth_year = person.birth_year;
      record.name = trimmed(
          std::string_view(names_).substr(person.name_from, person.name_to - person.name_from));
      if (!person.family.empty()) {
        const Family* family = find_family(person.family);
        if (family == nullptr) {
          diagnostics.say_record("gedcom: FAMC to no family",
                                 "record " + std::to_string(number) + ": family " +
                                     std::string(person.family) + " of individual " +
                                     std::string(person.xref) +
                                     " (its FAMC) is not in the file; read without a mother");
        } else {
          // A family without WIFE is a mother unknown, as a 0 is elsewhere.
          record.father = family->husband;
          record.mother = family->wife;
        }
      } else if (const Family* family = family_of_child(person.xref)) {
        // Some files list a child under its family's CHIL alone, without a
        // FAMC of its own.
        record.father = family->husband;
        record.mother = family->wife;
      }
      sink(record);
    }
  }

 private:
  enum class Record { other, individual, family };

  void start_record(const Line& line, std::int64_t number) {
    end_record();
    record_ = Record::other;
    if (same_word(line.tag, "INDI")) {
      Individual& person = individuals_.emplace_back();
      person.line = number;
      person.has_xref = line.has_xref;
      person.xref = line.xref;
      record_ = Record::individual;
    } else if (same_word(line.tag, "FAM") && line.has_xref && !line.xref.empty()) {
      // A family without an xref cannot be pointed to, so it is not kept.
      Family& family = families_.emplace_back();
      family.line = number;
      family.xref = line.xref;
      record_ = Record::family;
    }
  }

  void end_record() {
    end_family_link();
    in_name_ = false;
    in_birth_ = false;
  }

  void individual_line(const Line& line) {
    Individual& person = individuals_.back();
    if (line.level == 1) {
      end_family_link();
      in_name_ = false;
      in_birth_ = same_word(line.tag, "BIRT");
      if (same_word(line.tag, "NAME")) {
        if (!person.has_name) {
          person.has_name = true;
          in_name_ = true;
          name_open_ = true;
          person.name_from = names_.size();
          std::string_view value = line.value;
          // GEDCOM 7 doubles an @ that begins a value.
          if (value.starts_with("@@")) value.remove_prefix(1);
          add_to_name(value);
          person.name_to = names_.size();
        }
      } else if (same_word(line.tag, "FAMC")) {
        link_ = FamilyLink{true, pointer_in(line.value), no_pedigree};
      } else if (same_word(line.tag, "SEX")) {
        const std::string_view value = trimmed(line.value);
        person.sex = same_word(value, "M") ? 'M' : same_word(value, "F") ? 'F' : 0;
      }
    } else if (line.level == 2) {
      if (in_name_ && name_open_) {
        if (same_word(line.tag, "CONC")) {
          add_to_name(line.value);
          person.name_to = names_.size();
        } else if (same_word(line.tag, "CONT")) {
          name_open_ = false;  // a second line of the name: only the first is its name
        }
      } else if (in_birth_ && person.birth_year == 0 && same_word(line.tag, "DATE")) {
        person.birth_year = year_of_date(line.value);
      } else if (link_.open && same_word(line.tag, "PEDI")) {
        link_.rank = same_word(trimmed(line.value), "BIRTH") ? birth : other_pedigree;
      }
    }
  }

  // The FAMC that ends here replaces the individual's family if it ranks
  // higher. A @VOID@ family counts only as the statement that the birth
  // family is unknown.
  void end_family_link() {
    if (!link_.open) return;
    link_.open = false;
    if (link_.family.is_void && link_.rank != birth) return;
    if (link_.family.xref.empty() && !link_.family.is_void) return;
    Individual& person = individuals_.back();
    if (link_.rank < person.rank) {
      person.rank = link_.rank;
      person.family = link_.family.xref;
    }
  }

  void family_line(const Line& line) {
    Family& family = families_.back();
    if (same_word(line.tag, "HUSB") && !family.has_husband) {
      family.has_husband = true;
      family.husband = pointer_in(line.value).xref;
    } else if (same_word(line.tag, "CHIL")) {
      const Pointer child = pointer_in(line.value);
      if (!child.is_void && !child.xref.empty())
        children_.push_back({child.xref, static_cast<std::uint32_t>(families_.size() - 1)});
    } else if (same_word(line.tag, "WIFE") && !family.has_wife) {
      const Pointer wife = pointer_in(line.value);
      family.has_wife = true;
      family.wife = wife.xref;
      family.wife_void = wife.is_void;
    }
  }

  void add_to_name(std::string_view value) {
    for (char c : value)
      if (c != '/') names_.push_back(c);
  }

  // Finds the first line after TRLR that holds more than blanks and the
  // end-of-file byte (0x1A) of old DOS files.
  void note_text_after_trailer(Lines& lines) {
    std::string_view raw;
    while (lines.next(raw)) {
      for (char c : raw) {
        if (!is_blank(c) && c != '\x1A') {
          trailer_text_line_ = lines.number();
          return;
        }
      }
    }
  }

  // Sorts the families by xref for the look-ups; the first definition of
  // an xref stays first among its equals and is the one used.
  void index_families(Diagnostics& diagnostics) {
    order_.resize(families_.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return families_[a].xref < families_[b].xref;
    });
    std::vector<std::uint32_t> again;
    for (std::size_t i = 1; i < order_.size(); ++i)
      if (families_[order_[i]].xref == families_[order_[i - 1]].xref) again.push_back(order_[i]);
    std::sort(again.begin(), again.end());
    for (std::uint32_t i : again) {
      const Family& family = families_[i];
      diagnostics.say_record("gedcom: family twice",
                             where_ + "line " + std::to_string(family.line) + ": family " +
                                 std::string(family.xref) + " is defined again (first at line " +
                                 std::to_string(find_family(family.xref)->line) +
                                 "); the first is used");
    }
  }

  // The first family that lists `xref` as CHIL, or none.
  const Family* family_of_child(std::string_view xref) {
    if (!children_sorted_) {
      std::stable_sort(children_.begin(), children_.end(),
                       [](const Child& a, const Child& b) { return a.xref < b.xref; });
      children_sorted_ = true;
    }
    const auto at =
        std::lower_bound(children_.begin(), children_.end(), xref,
                         [](const Child& c, std::string_view key) { return c.xref < key; });
    if (at == children_.end() || at->xref != xref) return nullptr;
    return &families_[at->family];
  }
  const Family* find_family(std::string_view xref) const {
    const auto at = std::lower_bound(
        order_.begin(), order_.end(), xref,
        [&](std::uint32_t i, std::string_view key) { return families_[i].xref < key; });
    if (at == order_.end() || families_[*at].xref != xref) return nullptr;
    return &families_[*at];
  }

  std::string_view bytes_;
  std::string_view file_;
  std::string where_;  // the file in quotes and a blank, for warnings that name a line
  std::vector<Individual> individuals_;
  std::vector<Family> families_;
  std::vector<std::uint32_t> order_;  // families_ by xref
  // CHIL lines: a child xref and its family, in file order until sorted.
  struct Child {
    std::string_view xref;
    std::uint32_t family;
  };
  std::vector<Child> children_;
  bool children_sorted_ = false;
  std::string names_;  // every individual's name, slashes taken out
  MalformedLines malformed_;
  std::int64_t trailer_text_line_ = 0;
  Record record_ = Record::other;
  FamilyLink link_;
  bool in_name_ = false;    // within the individual's first NAME structure
  bool in_birth_ = false;   // within a BIRT structure of the individual
  bool name_open_ = false;  // and no CONT yet
};

}  // namespace

namespace {

// The byte order of UTF-16 text, if `bytes` are UTF-16: a byte order mark,
// or a first line of ASCII with a NUL byte beside each byte.
std::optional<bool> utf16_big_endian(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return false;
  if (bytes.starts_with("\xFE\xFF")) return true;
  if (bytes.size() >= 4 && bytes[0] != '\0' && bytes[1] == '\0' && bytes[3] == '\0') return false;
  if (bytes.size() >= 4 && bytes[0] == '\0' && bytes[1] != '\0' && bytes[2] == '\0') return true;
  return std::nullopt;
}

// The value of the header's CHAR line, trimmed; empty when there is none
// before the header ends.
std::string_view char_line(std::string_view text) {
  Lines lines(text);
  std::string_view raw;
  bool in_header = false;
  while (lines.next(raw)) {
    Line line;
    if (parse_line(raw, line) != LineKind::gedcom) continue;
    if (line.level == 0) {
      if (in_header) return {};
      in_header = same_word(line.tag, "HEAD");
      if (!in_header) return {};
      continue;
    }
    if (line.level == 1 && same_word(line.tag, "CHAR")) return trimmed(line.value);
  }
  return {};
}

}  // namespace

std::string gedcom_text(std::string_view bytes, TextEncoding fallback, bool& guessed) {
  guessed = false;
  std::string decoded;
  if (const std::optional<bool> big = utf16_big_endian(bytes)) {
    decoded = utf16_to_utf8(bytes, *big);
    bytes = decoded;
  }
  std::string_view text = bytes;
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  const std::string_view charset = char_line(text);
  if (same_word(charset, "ANSEL")) return ansel_to_utf8(bytes);
  const bool utf = !decoded.empty() || same_word(charset, "UTF-8") || same_word(charset, "UNICODE");
  TextEncoding encoding = fallback;
  if (utf && is_utf8(bytes)) encoding = TextEncoding::utf8;
  if (encoding == TextEncoding::automatic && !is_utf8(bytes)) guessed = true;
  return to_utf8(bytes, encoding);
}

bool looks_like_gedcom(std::string_view head) {
  std::string narrow;
  if (const std::optional<bool> big = utf16_big_endian(head)) {
    narrow = utf16_to_utf8(head.substr(0, head.size() / 2 * 2), *big);
    head = narrow;
  }
  if (head.starts_with(byte_order_mark)) head.remove_prefix(byte_order_mark.size());
  Lines lines(head);
  std::string_view raw;
  while (lines.next(raw)) {
    Line line;
    const LineKind kind = parse_line(raw, line);
    if (kind == LineKind::blank) continue;
    return kind == LineKind::gedcom && line.level == 0 && !line.has_xref &&
           same_word(line.tag, "HEAD");
  }
  return false;
}

void read_gedcom(std::string_view bytes, Diagnostics& diagnostics, const RecordSink& sink,
                 std::string_view file) {
  Reader reader(bytes, file);
  reader.read_lines();
  reader.hand_over(diagnostics, sink);
}

}  // namespace matriline
