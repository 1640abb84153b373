// The header of a table, its columns, and its rows as records.
#include "intake/table_form.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "intake/delimited_table.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

constexpr std::string_view id_aliases[] = {"id",  "individual", "individual_id",
                                           "iid", "animal",     "animal_id"};
constexpr std::string_view father_aliases[] = {"father", "father_id", "sire", "sire_id", "pat"};
constexpr std::string_view mother_aliases[] = {"mother", "mother_id", "dam",
                                               "dam_id", "mat",       "maternal_id"};
constexpr std::string_view haplotype_aliases[] = {"haplotype", "haplogroup", "mtdna",
                                                  "mt_haplotype", "hap"};
constexpr std::string_view name_aliases[] = {"name"};
constexpr std::string_view family_aliases[] = {"fid", "family", "family_id", "familie", "pedigree"};
constexpr std::string_view sex_aliases[] = {"sex", "gender", "geschlecht"};
constexpr std::string_view birth_aliases[] = {"birth", "birth_year", "born", "geburtsdatum",
                                              "geburtsjahr"};
constexpr std::string_view herd_aliases[] = {"herd", "herd_id", "betrieb"};

// The role words of --columns, by role.
constexpr std::string_view role_words[] = {"id",     "father", "mother", "haplotype", "name",
                                           "family", "sex",    "birth",  "herd"};
// How messages name each role.
constexpr std::string_view role_nouns[] = {"ID",     "father", "mother",     "haplotype", "name",
                                           "family", "sex",    "birth year", "herd"};

std::span<const TableRole> roles_of(TableKind kind) {
  static constexpr TableRole pedigree[] = {role_id,        role_father, role_mother,
                                           role_haplotype, role_name,   role_family,
                                           role_sex,       role_birth,  role_herd};
  static constexpr TableRole haplotypes[] = {role_id, role_haplotype, role_family};
  if (kind == TableKind::pedigree) return pedigree;
  return haplotypes;
}

// The column of the parent whose links are followed (--line).
TableRole line_role(Line line) {
  return line == Line::paternal ? role_father : role_mother;
}

bool required(TableKind kind, TableRole role, Line line) {
  return role == role_id ||
         role == (kind == TableKind::pedigree ? line_role(line) : role_haplotype);
}

// A sex column's value: 1, M or male for male; 2, F, W or female for
// female (any case); 0 for anything else, not known.
char sex_of(std::string_view value);

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string>& items, std::string_view last = " and ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(i + 1 == items.size() ? last : ", ");
    out.append(items[i]);
  }
  return out;
}

// A header name or --columns text in double quotes, as a message shows it:
// on one line, with line breaks and other control bytes written as escapes,
// and cut after 60 bytes (a quoted header field may hold a whole file).
std::string shown(std::string_view text) {
  constexpr std::size_t most = 60;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < most; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > most) out += "...";
  out += '"';
  return out;
}

std::string column_label(const std::vector<std::string_view>& names, int column) {
  return std::to_string(column + 1) + " (" + shown(names[static_cast<std::size_t>(column)]) + ")";
}

// The header's columns and their roles; a header that does not give them
// throws the input RunError that says why.
class ColumnChoice {
 public:
  ColumnChoice(TableKind kind, const TableOptions& options, std::int64_t line,
               std::span<const std::string_view> header)
      : kind_(kind), options_(options), line_(line) {
    for (std::string_view h : header) names_.push_back(trim(h));
    for (std::string_view h : names_) folded_.push_back(lower(h));
  }

  // Fills `column`.
  void choose(std::array<int, table_role_count>& column) {
    column.fill(-1);
    column_ = &column;
    if (!options_.columns.empty()) apply_columns_option();
    for (TableRole role : roles_of(kind_))
      if (column[role] < 0) find_by_name(role);
  }

 private:
  std::string file() const { return quoted(options_.name); }
  std::string header_at() const { return "the header (line " + std::to_string(line_) + ")"; }

  [[noreturn]] static void fail(std::string why) {
    throw RunError(FailureKind::input, std::move(why));
  }
  // The option that chooses this table's columns.
  std::string option() const {
    return kind_ == TableKind::pedigree ? "--columns" : "--haplotype-columns";
  }
  [[noreturn]] void fail_option(std::string_view why) const {
    fail(option() + " " + shown(options_.columns) + ": " + std::string(why));
  }

  bool taken(int column) const {
    return std::find(column_->begin(), column_->end(), column) != column_->end();
  }

  void apply_columns_option() {
    std::string_view rest = options_.columns;
    const std::span<const TableRole> roles = roles_of(kind_);
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view entry = trim(rest.substr(0, comma));
      const std::size_t eq = entry.find('=');
      if (entry.empty()) fail_option("an empty choice; the list is ROLE=COLUMN,ROLE=COLUMN,...");
      // markers=FIRST..LAST: the Y-STR marker columns (see TableHeader).
      if (eq != std::string_view::npos && lower(trim(entry.substr(0, eq))) == "markers") {
        const std::string_view range = trim(entry.substr(eq + 1));
        const std::size_t dots = range.find("..");
        if (markers_.first >= 0) fail_option("the markers are chosen twice");
        if (dots == std::string_view::npos)
          fail_option(shown(entry) + " is not markers=FIRST..LAST (as in markers=DYS393..DYS438)");
        markers_ = {find_column(trim(range.substr(0, dots))),
                    find_column(trim(range.substr(dots + 2))) + 1};
        if (markers_.first >= markers_.second)
          fail_option(shown(entry) + ": the first marker's column comes after the last's");
        if (comma == std::string_view::npos) return;
        rest.remove_prefix(comma + 1);
        continue;
      }
      if (eq == std::string_view::npos || trim(entry.substr(0, eq)).empty() ||
          trim(entry.substr(eq + 1)).empty())
        fail_option(shown(entry) + " is not ROLE=COLUMN (as in id=2 or mother=dam)");
      const std::string word = lower(trim(entry.substr(0, eq)));
      const std::string_view wanted = trim(entry.substr(eq + 1));
      const auto role = std::find_if(roles.begin(), roles.end(),
                                     [&](TableRole r) { return role_words[r] == word; });
      if (role == roles.end()) {
        std::vector<std::string> known;
        for (TableRole r : roles) known.emplace_back(role_words[r]);
        fail_option("unknown role " + shown(trim(entry.substr(0, eq))) + "; the roles are " +
                    spoken_list(known));
      }
      if ((*column_)[*role] >= 0)
        fail_option("the " + std::string(role_nouns[*role]) + " column is chosen twice");
      const int chosen = find_column(wanted);
      for (TableRole r : roles)
        if ((*column_)[r] == chosen)
          fail_option("column " + std::to_string(chosen + 1) + " is chosen for both the " +
                      std::string(role_nouns[r]) + " and the " + std::string(role_nouns[*role]));
      (*column_)[*role] = chosen;
      if (comma == std::string_view::npos) return;
      rest.remove_prefix(comma + 1);
    }
  }

  // The column that a --columns choice names, by number or by name.
  int find_column(std::string_view wanted) const {
    const bool number =
        std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
      std::size_t value = 0;
      for (char c : wanted) {
        value = value * 10 + static_cast<std::size_t>(c - '0');
        if (value > names_.size()) break;
      }
      if (value == 0 || value > names_.size())
        fail_option(file() + " has no column " + std::string(wanted) + ": " + header_at() +
                    " has " + std::to_string(names_.size()) + " columns");
      return static_cast<int>(value - 1);
    }
    const std::string folded = lower(wanted);
    int chosen = -1;
    std::vector<std::string> matches;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (folded_[i] != folded) continue;
      if (chosen < 0) chosen = static_cast<int>(i);
      matches.push_back(std::to_string(i + 1));
    }
    if (matches.empty())
      fail_option(header_at() + " of " + file() + " names no column " + shown(wanted));
    if (matches.size() > 1)
      fail_option("columns " + spoken_list(matches) + " of " + file() +
                  (matches.size() == 2 ? " are both named " : " are all named ") + shown(wanted) +
                  "; choose one by its number");
    return chosen;
  }

  void find_by_name(TableRole role) {
    const std::span<const std::string_view> aliases = role_aliases(role);
    std::vector<int> found;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const int c = static_cast<int>(i);
      if (!taken(c) && std::find(aliases.begin(), aliases.end(), folded_[i]) != aliases.end())
        found.push_back(c);
    }
    const std::string noun(role_nouns[role]);
    if (found.size() > 1) {
      std::vector<std::string> labels;
      for (int c : found) labels.push_back(column_label(names_, c));
      std::string why = file() + ": columns " + spoken_list(labels) + " of " + header_at() +
                        (found.size() == 2 ? " both" : " all") + " give the " + noun;
      why += "; choose one with " + option() + " " + std::string(role_words[role]) + "=COLUMN";
      fail(why);
    }
    if (found.size() == 1) {
      (*column_)[role] = found.front();
      return;
    }
    if (!required(kind_, role, options_.line)) return;
    // A column named for the role that --columns gave to another role: the
    // header has it, the choice took it.
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const int c = static_cast<int>(i);
      if (!taken(c) || std::find(aliases.begin(), aliases.end(), folded_[i]) == aliases.end())
        continue;
      const auto other = static_cast<std::size_t>(std::find(column_->begin(), column_->end(), c) -
                                                  column_->begin());
      fail_option("column " + column_label(names_, c) + " of " + file() + " is named as the " +
                  noun + " column, but is chosen for the " + std::string(role_nouns[other]) +
                  "; choose the " + noun + " column too, as " + std::string(role_words[role]) +
                  "=COLUMN");
    }
    std::vector<std::string> words;
    for (std::string_view a : aliases) words.emplace_back(a);
    std::string why = file() + ": " + header_at() + " has no " + noun + " column: it names ";
    constexpr std::size_t most = 8;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < names_.size() && i < most; ++i) seen.push_back(shown(names_[i]));
    why += names_.size() > most ? spoken_list(seen, ", ") + ", ..." : spoken_list(seen);
    why += std::string(role == role_id ? "; an " : "; a ") + noun + " column is named " +
           spoken_list(words, " or ") + " (in any case)";
    why += ", or chosen with " + option() + " " + std::string(role_words[role]) + "=COLUMN";
    fail(why);
  }

 public:
  // The columns of markers=FIRST..LAST, [first, second); {-1, -1}: none.
  std::pair<int, int> markers_ = {-1, -1};
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  TableKind kind_;
  const TableOptions& options_;
  std::int64_t line_;
  std::vector<std::string_view> names_;
  std::vector<std::string> folded_;
  std::array<int, table_role_count>* column_ = nullptr;
};

std::string quote_fault(const TableRow& row, std::string_view file) {
  std::string out = std::string(file) + " line " + std::to_string(row.line) + ": ";
  const std::string field = "field " + std::to_string(row.fault_field);
  const std::string opened =
      row.quote_line != row.line ? " on line " + std::to_string(row.quote_line) : "";
  if (row.fault == RowFault::unterminated_quote)
    out += "the quote that opens " + field + opened + " is not closed before the end of the file";
  else
    out += field +
           (opened.empty() ? "" : ", quoted from line " + std::to_string(row.quote_line) + ",") +
           " has text after its closing quote";
  out += "; row skipped";
  if (!row.resumes_at_end) out += ", reading goes on at line " + std::to_string(row.resume_line);
  return out;
}

char sex_of(std::string_view value) {
  const std::string word = lower(trim(value));
  if (word == "1" || word == "m" || word == "male") return 'M';
  if (word == "2" || word == "f" || word == "w" || word == "female") return 'F';
  return 0;
}

}  // namespace

std::int32_t birth_year_of(std::string_view value) {
  value = trim(value);
  std::int32_t year = 0;
  int groups = 0;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t from = at;
    while (at < value.size() && value[at] >= '0' && value[at] <= '9') ++at;
    const std::size_t digits = at - from;
    if (digits == 4 && year == 0) {
      for (std::size_t i = from; i < at; ++i) year = year * 10 + (value[i] - '0');
      if (year == 0) return 0;
    } else if (digits == 0 || digits > 2) {
      return 0;
    }
    if (++groups > 3) return 0;
    if (at == value.size()) break;
    const char separator = value[at++];
    if ((separator != '-' && separator != '.' && separator != '/') || at == value.size()) return 0;
  }
  return year;
}

std::span<const std::string_view> role_aliases(TableRole role) {
  switch (role) {
    case role_id:
      return id_aliases;
    case role_father:
      return father_aliases;
    case role_mother:
      return mother_aliases;
    case role_haplotype:
      return haplotype_aliases;
    case role_family:
      return family_aliases;
    case role_sex:
      return sex_aliases;
    case role_birth:
      return birth_aliases;
    case role_herd:
      return herd_aliases;
    default:
      return name_aliases;
  }
}

TableHeader open_table(std::string_view bytes, TableKind kind, const TableOptions& options) {
  TableHeader h;
  h.kind = kind;
  const std::string file = quoted(options.name);
  const auto fail = [](std::string why) { throw RunError(FailureKind::input, std::move(why)); };
  const char given = options.delimiter;
  if (given == '"' || given == '\r' || given == '\n')
    fail("a double quote, CR or LF cannot be the delimiter of a table");
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    fail(file + " is UTF-16 text; save it as UTF-8 to read it as a table");
  const char found = given != 0 ? given : find_delimiter(bytes);
  h.delimiter = found != 0 ? found : ',';
  DelimitedReader reader(bytes, h.delimiter);
  TableRow row;
  if (!reader.next(row)) {
    const bool empty = bytes.empty() || bytes == utf8_byte_order_mark;
    fail(file + (empty ? " is empty" : " holds only blank lines") +
         ": a table starts with a header row that names its columns");
  }
  h.line = row.line;
  const std::string at = "the header (line " + std::to_string(row.line) + ")";
  if (row.fault == RowFault::unterminated_quote)
    fail(file + ": the quote that opens column " + std::to_string(row.fault_field) + " of " + at +
         " is not closed before the end of the file");
  if (row.fault == RowFault::text_after_quote)
    fail(file + ": column " + std::to_string(row.fault_field) + " of " + at +
         " has text after its closing quote");
  if (found == 0)
    fail(file + ": " + at +
         " holds no tab, comma or semicolon, so the file is not a table with a header "
         "row; give its delimiter with --delimiter if it has another");
  ColumnChoice choice(kind, options, row.line, row.fields);
  choice.choose(h.column);
  std::tie(h.markers_from, h.markers_to) = choice.markers_;
  for (int c = h.markers_from; c >= 0 && c < h.markers_to; ++c)
    h.marker_names.emplace_back(choice.names()[static_cast<std::size_t>(c)]);
  // A row must reach the columns without which it is no record (the ID and
  // the mother, or a haplotype table's two); one that ends before an
  // optional column is read with that field empty, as spreadsheets write
  // rows whose last fields are empty.
  const int last =
      std::max(h.column[role_id], kind == TableKind::pedigree ? h.column[line_role(options.line)]
                                                              : h.column[role_haplotype]);
  h.fields_needed = static_cast<std::size_t>(last + 1);
  h.data_start = reader.position();
  h.data_line = reader.line();
  return h;
}

namespace {

// Makes the records of a table's data rows, and says why a row is
// unreadable.
class RowRecords {
 public:
  RowRecords(const TableHeader& header, const TableOptions& options)
      : header_(header), file_(quoted(options.name)), needed_(header.fields_needed) {
    const auto& col = header.column;
    int last = 0;
    for (std::size_t r = 0; r < table_role_count; ++r)
      if (col[r] + 1 == static_cast<int>(needed_)) last = static_cast<int>(r);
    short_row_tail_ = ", too few for column " + std::to_string(needed_) + " (" +
                      std::string(role_nouns[last]) + "); row skipped";
    blank_.has_haplotype = col[role_haplotype] >= 0 || header.markers_from >= 0;
    blank_.has_name = header.kind == TableKind::pedigree && col[role_name] >= 0;
  }

  // A record with the fields that every row shares, and none of its own.
  const TextRecord& blank() const { return blank_; }

  // Whether the row can be read: not when a quote fails or it has too few
  // fields.
  bool readable(const TableRow& row) const {
    return row.fault == RowFault::none && row.fields.size() >= needed_;
  }

  // The warning about an unreadable row, and its kind.
  std::string warning(const TableRow& row, std::size_t fields, std::string_view& kind) const {
    if (row.fault != RowFault::none) {
      kind = table_quote_warnings;
      return quote_fault(row, file_);
    }
    kind = table_short_row_warnings;
    return file_ + " line " + std::to_string(row.line) + ": " + std::to_string(fields) +
           (fields == 1 ? " field" : " fields") + short_row_tail_;
  }

  // Fills the fields of `record`, which is blank(), from a readable row;
  // the haplotype of marker columns is made in `markers`.
  void fill(const TableRow& row, TextRecord& record, std::string& markers) const {
    const auto& col = header_.column;
    const auto field = [&](TableRole r) {
      return col[r] >= 0 && static_cast<std::size_t>(col[r]) < row.fields.size()
                 ? row.fields[static_cast<std::size_t>(col[r])]
                 : std::string_view{};
    };
    record.id = field(role_id);
    record.haplotype = field(role_haplotype);
    record.family = field(role_family);
    if (header_.markers_from >= 0) {
      // Each marker with a value (a cell with a digit) as NAME=VALUE.
      markers.clear();
      for (int c = header_.markers_from; c < header_.markers_to; ++c) {
        const auto at = static_cast<std::size_t>(c);
        const std::string_view value = at < row.fields.size() ? trim(row.fields[at]) : "";
        if (value.find_first_of("0123456789") == std::string_view::npos) continue;
        if (!markers.empty()) markers.push_back(' ');
        markers.append(header_.marker_names[at - static_cast<std::size_t>(header_.markers_from)])
            .append("=")
            .append(value);
      }
      record.haplotype = markers;
    }
    if (header_.kind == TableKind::pedigree) {
      record.father = field(role_father);
      record.mother = field(role_mother);
      record.name = field(role_name);
      record.sex = sex_of(field(role_sex));
      record.birth_year = col[role_birth] >= 0 ? birth_year_of(field(role_birth)) : 0;
      record.herd = trim(field(role_herd));
    }
  }

 private:
  const TableHeader& header_;
  std::string file_;
  std::size_t needed_;
  std::string short_row_tail_;
  TextRecord blank_;
};

// The first byte of a line at or after `at` (1 <= at): the input's end
// when no line starts there.
std::size_t line_start_from(std::string_view bytes, std::size_t at) {
  std::size_t j = at - 1;
  while (j < bytes.size() && bytes[j] != '\n' && bytes[j] != '\r') ++j;
  if (j >= bytes.size()) return bytes.size();
  std::size_t q = j + 1;
  if (bytes[j] == '\r' && q < bytes.size() && bytes[q] == '\n') ++q;
  return q;
}

// The rows of one stretch of a chunk, split on one thread: those that start
// from `from` (a line start) to before `until`. Its lines count from
// `from_line` at `from`, which is the true line only for a stretch whose
// start is known to be a row's; the others learn theirs once the stretch
// before them is read.
struct Piece {
  std::size_t from = 0, until = 0;
  std::int64_t from_line = 1;
  std::vector<TextRecord> records;
  // Copies of fields that are not in the input's bytes (quoted fields with
  // doubled quotes, the haplotypes of marker columns), placed into their
  // records once the piece is read.
  std::string store;
  struct Copy {
    std::size_t record;
    std::string_view TextRecord::*field;
    std::size_t offset, size;
  };
  std::vector<Copy> copies;
  // The unreadable rows: their record, the row (without fields) and its
  // number of fields.
  struct Fault {
    std::size_t record;
    TableRow row;
    std::size_t fields;
  };
  std::vector<Fault> faults;
  std::vector<std::string> warnings;
  // Where the piece's first row starts and the row after its last one (the
  // input's end when none), with their lines.
  std::size_t first_start = 0, end = 0;
  std::int64_t first_line = 0, end_line = 0;
};

// Reads the rows of a piece, at most `most` of them.
void read_piece(Piece& piece, std::string_view bytes, const TableHeader& header,
                const RowRecords& rows, std::size_t most = SIZE_MAX) {
  piece.records.clear();
  piece.store.clear();
  piece.copies.clear();
  piece.faults.clear();
  piece.warnings.clear();
  DelimitedReader reader(bytes, header.delimiter, piece.from, piece.from_line);
  TableRow row;
  std::string markers;
  bool first = true;
  const auto in_bytes = [&](std::string_view field) {
    return field.empty() || (field.data() >= bytes.data() &&
                             field.data() + field.size() <= bytes.data() + bytes.size());
  };
  while (piece.records.size() < most && reader.next(row)) {
    if (first) {
      piece.first_start = row.start;
      piece.first_line = row.line;
      first = false;
    }
    if (row.start >= piece.until) {
      piece.end = row.start;
      piece.end_line = row.line;
      return;
    }
    TextRecord& record = piece.records.emplace_back(rows.blank());
    record.line = row.line;
    if (!rows.readable(row)) {
      record.unreadable = true;
      TableRow kept = row;
      kept.fields = {};
      piece.faults.push_back({piece.records.size() - 1, kept, row.fields.size()});
      continue;
    }
    rows.fill(row, record, markers);
    for (std::string_view TextRecord::*field :
         {&TextRecord::family, &TextRecord::id, &TextRecord::father, &TextRecord::mother,
          &TextRecord::haplotype, &TextRecord::name, &TextRecord::herd}) {
      const std::string_view text = record.*field;
      if (in_bytes(text)) continue;
      piece.copies.push_back({piece.records.size() - 1, field, piece.store.size(), text.size()});
      piece.store.append(text);
    }
  }
  piece.end = reader.position();
  piece.end_line = reader.line();
  if (first) {
    piece.first_start = piece.end;
    piece.first_line = piece.end_line;
  }
}

// Puts a read piece's lines on the file's count (`shift` more), its copies
// into their records, and the warnings about its unreadable rows into them.
void settle_piece(Piece& piece, std::int64_t shift, const RowRecords& rows) {
  if (shift != 0)
    for (TextRecord& record : piece.records) record.line += shift;
  for (const Piece::Copy& copy : piece.copies)
    piece.records[copy.record].*copy.field =
        std::string_view(piece.store).substr(copy.offset, copy.size);
  piece.warnings.reserve(piece.faults.size());
  for (Piece::Fault& fault : piece.faults) {
    TableRow& row = fault.row;
    row.line += shift;
    row.quote_line += shift;
    row.resume_line += shift;
    TextRecord& record = piece.records[fault.record];
    record.warning =
        piece.warnings.emplace_back(rows.warning(row, fault.fields, record.warning_kind));
  }
}

}  // namespace

std::int64_t read_table_rows(std::string_view bytes, const TableHeader& header,
                             const TableOptions& options, Diagnostics& diagnostics,
                             const RecordSink& sink) {
  const RowRecords rows(header, options);
  DelimitedReader reader(bytes, header.delimiter, header.data_start, header.data_line);
  TableRow row;
  std::int64_t count = 0;
  std::string markers;  // the haplotype of the marker columns
  while (reader.next(row)) {
    ++count;
    TextRecord record = rows.blank();
    record.line = row.line;
    if (!rows.readable(row)) {
      std::string_view kind;
      const std::string warning = rows.warning(row, row.fields.size(), kind);
      diagnostics.say_record(kind, warning);
      record.unreadable = true;
    } else {
      rows.fill(row, record, markers);
    }
    sink(record);
  }
  return count;
}

std::int64_t read_table_batches(std::string_view bytes, const TableHeader& header,
                                const TableOptions& options, WorkerPool& pool,
                                const TableChunks& chunks, const BatchSink& sink) {
  const RowRecords rows(header, options);
  const std::size_t shares = std::max<std::size_t>(chunks.pieces, 1);
  // Two sets of pieces in turn: a batch's records stay until the next one
  // has been taken.
  std::vector<Piece> sets[2] = {std::vector<Piece>(shares + 1), std::vector<Piece>(shares + 1)};
  std::size_t at = header.data_start;
  std::int64_t line = header.data_line;
  std::int64_t count = 0;
  // A batch holds more records than registration looks ahead, unless it is
  // the last.
  constexpr std::size_t least_records = 2 * tuning::text_stage_distance + 1;
  for (int turn = 0; at < bytes.size(); turn ^= 1) {
    std::vector<Piece>& pieces = sets[turn];
    const std::size_t chunk_end =
        line_start_from(bytes, std::min(bytes.size(), at + std::max<std::size_t>(chunks.bytes, 1)));
    std::size_t used = 0;
    for (std::size_t i = 0; i < shares; ++i) {
      const std::size_t from =
          i == 0 ? at
                 : std::max(pieces[used - 1].from,
                            line_start_from(bytes, at + (chunk_end - at) * i / shares));
      if (i > 0 && from == pieces[used - 1].from) continue;
      pieces[used].from = from;
      pieces[used].from_line = i == 0 ? line : 1;
      ++used;
    }
    for (std::size_t i = 0; i < used; ++i)
      pieces[i].until = i + 1 < used ? pieces[i + 1].from : chunk_end;
    pool.run(used, [&](std::size_t i) { read_piece(pieces[i], bytes, header, rows); });
    // Each piece must start where the rows before it end: a quoted field
    // that runs over a piece's start makes the piece read again from there.
    std::int64_t shift = 0;
    for (std::size_t i = 0; i < used; ++i) {
      Piece& piece = pieces[i];
      if (i > 0) {
        const Piece& before = pieces[i - 1];
        if (before.end != piece.first_start) {
          piece.from = before.end;
          piece.from_line = before.end_line;
          read_piece(piece, bytes, header, rows);
          shift = 0;
        } else {
          shift = before.end_line - piece.first_line;
        }
      }
      settle_piece(piece, shift, rows);
      piece.end_line += shift;
    }
    // Too few records for a batch: the last piece reads on.
    std::size_t records = 0;
    for (std::size_t i = 0; i < used; ++i) records += pieces[i].records.size();
    Piece& last = pieces[used - 1];
    if (records < least_records && last.end < bytes.size()) {
      Piece more;
      more.from = last.end;
      more.from_line = last.end_line;
      more.until = bytes.size();
      read_piece(more, bytes, header, rows, least_records - records);
      pieces[used] = std::move(more);
      settle_piece(pieces[used], 0, rows);
      ++used;
    }
    TextBatch batch;
    for (std::size_t i = 0; i < used; ++i) {
      count += static_cast<std::int64_t>(pieces[i].records.size());
      batch.pieces.emplace_back(pieces[i].records);
    }
    at = pieces[used - 1].end;
    line = pieces[used - 1].end_line;
    sink(batch);
  }
  // An empty batch last: the records of the one before it stay until it has
  // been taken.
  TextBatch none;
  sink(none);
  return count;
}

void read_table(std::string_view bytes, TableKind kind, const TableOptions& options,
                Diagnostics& diagnostics, const RecordSink& sink) {
  const TableHeader header = open_table(bytes, kind, options);
  read_table_rows(bytes, header, options, diagnostics, sink);
}

}  // namespace matriline
