// A literal re-implementation of a run, step by step, used as a test oracle.
//
// Everything here follows the documented steps as directly as possible: units
// numbered in the order their IDs are first met, lineages built by walking
// mother links, the first common ancestor as the first unit of one lineage
// that the other holds, a full conflict matrix, and pruning passes that
// rescan every position. Speed matters only as far as the fuzz target runs
// it on every input; being obviously right matters. Decisions taken where the
// documented behaviour is open or was amended:
// - no capacity limits (vectors and strings grow as needed);
// - a record that is neither empty nor well-formed, or holds an integer
//   outside the signed 32-bit range, is counted, registers nothing and is
//   reported by its number;
// - a second haplotype record of an individual counts her pairs once more,
//   and its string replaces the earlier one for all her records;
// - removing a unit decreases the partners of every h_list position it holds;
// - an index with denominator 0 prints 0.000000, and the first removed ID
//   prints 0 when nothing was removed;
// - a cycle of mother links on a sequenced individual's line stops the run
//   before any byte is written; a cycle elsewhere changes nothing;
// - NUL bytes are ordinary bytes;
// - a file that holds no CR but LF bytes is read with LF line ends, each LF
//   ending a record, with one warning;
// - an LF with other bytes on both sides inside a CR-ended record, text
//   after an integer in an ID field, a record whose individual had another
//   mother, and an input with bytes but no individual are warned about;
// - once every record is in, an individual that is some individual's mother
//   and some individual's father, and a record that names its individual as
//   its own parent, are warned about, in record order: each role by the
//   earliest record that gave a present link (a father link by the child's
//   last record, a mother link by the record that set it);
// - at most 20 warnings of one kind by record are said, then how many more
//   there were, and a hint when most records want separators.
#include "support/reference_run.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/fixtures.hpp"

namespace matriline::reference {
namespace {

constexpr int no_haplotype = -1;  // haplotype code of a unit without a haplotype

// What an in-memory run calls its input in diagnostics.
constexpr std::string_view input_name = "\"pedigree\"";

bool is_whitespace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 9 && byte <= 13) || byte == 32;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

struct IntegerField {
  enum { ok, no_integer, out_of_range } status = ok;
  std::int32_t value = 0;
  std::size_t end = 0;  // where the digits end
};

// Reads the integer that starts at `pos`: whitespace, an optional sign right
// before the digits, then the digits.
IntegerField read_integer(const std::string& text, std::size_t pos) {
  while (pos < text.size() && is_whitespace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size() || !is_digit(text[pos])) return {IntegerField::no_integer};
  std::int64_t magnitude = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    // Further digits can only make it larger, so the value is already out of range.
    if (magnitude > 2147483648LL) return {IntegerField::out_of_range};
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return {IntegerField::out_of_range};
  return {IntegerField::ok, static_cast<std::int32_t>(value), pos};
}

bool only_whitespace(const std::string& text, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_whitespace(text[i])) return false;
  }
  return true;
}

std::string decimal(std::int64_t value) {
  return std::to_string(value);
}

// Appends each piece to `out`: text as it is, integers in decimal.
template <typename... Pieces>
void append(std::string& out, const Pieces&... pieces) {
  const auto one = [&out](const auto& piece) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(piece)>>) {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, piece).ptr);
    } else {
      out += piece;
    }
  };
  (one(pieces), ...);
}

std::string percentage(std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return "0.000000";
  // Quotient first, then times 100, both in extended precision; the product
  // is rounded to a double and printed.
  const long double quotient =
      static_cast<long double>(numerator) / static_cast<long double>(denominator);
  const long double product = quotient * 100.0L;
  char text[512];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(product));
  return text;
}

class Run {
 public:
  Run(bool detail, const HaplotypeModel* model)
      : detail_(detail), model_(model != nullptr && !model->is_exact() ? model : nullptr) {}

  ReferenceRun execute(std::string_view bytes) {
    read_pedigree(bytes);
    set_aside_unreadable();
    if (cycle_on_a_sequenced_line()) {
      ReferenceRun stopped{1, {}, diagnostics_};
      for (const char* name :
           {"main_output.txt", "misplaced_branches.txt", "Table1.txt", "Table2.txt"}) {
        stopped.files[name] = "";
      }
      if (detail_) {
        for (const char* name : {"informative_list.txt", "conflicting_all.txt", "error_records.txt",
                                 "explicit_matrix_of_conflicts.txt"}) {
          stopped.files[name] = "";
        }
      }
      return stopped;
    }
    compare_all_pairs();
    tally_units();
    write_conflict_partners();
    prune_conflicts();
    check_removed_units();
    write_summary();

    std::map<std::string, std::string> files = {{"main_output.txt", main_output_},
                                                {"misplaced_branches.txt", misplaced_branches_},
                                                {"Table1.txt", table1_},
                                                {"Table2.txt", table2_}};
    if (detail_) {
      files["informative_list.txt"] = informative_list_;
      files["conflicting_all.txt"] = conflicting_all_;
      files["error_records.txt"] = error_records_;
      files["explicit_matrix_of_conflicts.txt"] = explicit_matrix_;
    }
    return {0, files, diagnostics_};
  }

 private:
  // ---- intake ----

  void say(const std::string& text) { diagnostics_ += "matriline: " + text + "\n"; }

  // A warning of a kind that may repeat record after record: the first 20
  // of each kind are said, the others counted for the closing line.
  void say_record(const std::string& kind, const std::string& text) {
    std::size_t k = 0;
    while (k < kinds_.size() && kinds_[k].first != kind) ++k;
    if (k == kinds_.size()) kinds_.emplace_back(kind, 0);
    if (++kinds_[k].second <= 20) say(text);
  }

  // The sex-role checks of a pedigree read in full (the native form records
  // no sex).
  void check_roles() {
    std::map<int, std::int32_t> as_mother, as_father;  // by unit: the earliest record
    const auto earliest = [](std::map<int, std::int32_t>& first, int parent, std::int32_t record) {
      if (parent == 0) return;
      auto [at, fresh] = first.emplace(parent, record);
      if (!fresh) at->second = std::min(at->second, record);
    };
    for (int c = 1; c < static_cast<int>(ID_.size()); ++c) {
      earliest(as_mother, mother_[c], mother_set_by_[c]);
      earliest(as_father, father_[c], father_set_by_[c]);
    }
    std::vector<std::pair<std::int32_t, std::pair<std::string, std::string>>> notes;
    for (int u = 1; u < static_cast<int>(ID_.size()); ++u) {
      if (!as_mother.contains(u) || !as_father.contains(u)) continue;
      const std::int32_t m = as_mother[u], f = as_father[u];
      notes.push_back(
          {std::max(m, f),
           {"roles", "\"" + decimal(ID_[u]) + "\" is recorded both as a mother (record " +
                         decimal(m) + ") and as a father (record " + decimal(f) + ")"}});
    }
    for (const auto& [record, unit] : own_parent_)
      notes.push_back({record,
                       {"own", "record " + decimal(record) + ": \"" + decimal(ID_[unit]) +
                                   "\" is recorded as its own parent"}});
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [record, note] : notes) say_record(note.first, note.second);
  }

  void read_pedigree(std::string_view bytes) {
    const bool unix_text =
        bytes.find('\r') == std::string_view::npos && bytes.find('\n') != std::string_view::npos;
    if (unix_text) {
      say(std::string(input_name) +
          ": holds no CR byte, so it is read with LF line ends: each LF ends a record");
    }
    const char end = unix_text ? '\n' : '\r';
    std::string raw;
    bool saw_end = false;
    for (const char c : bytes) {
      if (c != end) {
        raw.push_back(c);
        continue;
      }
      saw_end = true;
      std::string text;
      for (const char k : raw) {
        if (k != '\n') text.push_back(k);
      }
      // An LF between other bytes, not one next to the CR or at the start.
      const std::size_t first = raw.find_first_not_of('\n');
      const std::size_t last = raw.find_last_not_of('\n');
      const bool lf_inside = first != std::string::npos &&
                             raw.substr(first, last - first).find('\n') != std::string::npos;
      enter_record(text, lf_inside);
      raw.clear();
    }
    check_roles();
    for (const auto& [kind, count] : kinds_) {
      if (count > 20) say("... and " + decimal(count - 20) + " more records like it");
    }
    if (2 * few_separators_ > record_count_ - blank_records_) {
      const bool tabs = tab_records_ > semicolon_records_;
      if (2 * (tabs ? tab_records_ : semicolon_records_) > few_separators_) {
        say(std::string("most records hold no ','; the file seems to be separated by ") +
            (tabs ? "tabs" : "';'") + ": see --format table");
      }
    }
    // Bytes after the last record end form no record, and are reported.
    std::size_t left = 0;
    for (const char c : raw) left += c != '\n';
    const std::string dropped = decimal(static_cast<std::int64_t>(left));
    const std::string end_name = unix_text ? "LF" : "CR";
    if (left > 0 && !saw_end) {
      say(std::string(input_name) +
          ": no record ends with a line end, so the file yields no record (" + dropped +
          " bytes dropped); records must end with CR, CR LF or LF");
    } else if (left > 0) {
      say(std::string(input_name) + ": " + dropped + " bytes after the last " + end_name +
          " dropped: the last record does not end with " + end_name);
    }
    if (text_after_integer_ > 0) {
      say(decimal(text_after_integer_) +
          (text_after_integer_ == 1 ? " record holds" : " records hold") +
          " text after an integer in an ID field, which is ignored, so two individuals may have "
          "become one; " +
          (text_after_integer_ == 1 ? "it is " : "the first is ") + first_text_after_integer_);
    }
    if (!bytes.empty() && ID_.size() == 1) {
      say("no individual was read from " + std::string(input_name) + "; see the warnings above");
    }
  }

  void skip_record(const std::string& kind, const std::string& why) {
    say_record(kind, "record " + decimal(record_count_) + ": " + why + "; record skipped");
  }

  void enter_record(const std::string& text, bool lf_inside) {
    ++record_count_;
    if (lf_inside) {
      say_record("LF", "record " + decimal(record_count_) +
                           ": holds a line end (LF) inside its text, so two lines may have been "
                           "read as one; the LF is dropped and the rest read as one record");
    }
    if (text.empty()) {
      ++blank_records_;
      return;
    }

    std::vector<std::size_t> separators;
    for (std::size_t i = 0; i < text.size() && separators.size() < 4; ++i) {
      if (text[i] == ',') separators.push_back(i);
    }
    if (separators.size() < 3) {
      ++few_separators_;
      // As many separators of another kind as the record wants.
      if (std::count(text.begin(), text.end(), ';') >= 3) ++semicolon_records_;
      if (std::count(text.begin(), text.end(), '\t') >= 3) ++tab_records_;
      skip_record("separators", "fewer than three separators (',')");
      return;
    }
    // The ID, father ID and mother ID fields; the first faulty one is reported.
    static const char* const field_names[] = {"the ID field", "the father ID field",
                                              "the mother ID field"};
    IntegerField fields[3];
    for (std::size_t f = 0; f < 3; ++f) fields[f] = read_integer(text, separators[f] + 1);
    for (std::size_t f = 0; f < 3; ++f) {
      if (fields[f].status == IntegerField::ok) continue;
      const std::size_t end = f + 1 < separators.size() ? separators[f + 1] : text.size();
      const std::string name = field_names[f];
      if (fields[f].status == IntegerField::out_of_range) {
        skip_record("range " + name, name + " is outside the signed 32-bit range");
      } else if (only_whitespace(text, separators[f] + 1, end)) {
        skip_record("empty " + name, name + " is empty");
      } else {
        skip_record("text " + name, name + " does not begin with an integer");
      }
      return;
    }
    // Text after an integer, up to the field's end, which is ignored.
    for (std::size_t f = 0; f < 3; ++f) {
      const std::size_t begin = separators[f] + 1;
      const std::size_t end = f + 1 < separators.size() ? separators[f + 1] : text.size();
      if (only_whitespace(text, fields[f].end, end)) continue;
      if (text_after_integer_++ == 0) {
        static const char* const labels[] = {"ID", "father ID", "mother ID"};
        std::size_t from = begin;
        std::size_t to = end;
        while (from < to && is_whitespace(text[from])) ++from;
        while (to > from && is_whitespace(text[to - 1])) --to;
        first_text_after_integer_ = "record " + decimal(record_count_) + ": " + labels[f] + " \"" +
                                    text.substr(from, to - from) + "\" read as " +
                                    decimal(fields[f].value);
      }
      break;
    }
    const std::int32_t id = fields[0].value;
    const std::int32_t father_id = fields[1].value;
    const std::int32_t mother_id = fields[2].value;

    std::optional<std::string> haplotype;
    if (separators.size() == 4 && separators[3] + 1 < text.size()) {
      std::size_t begin = separators[3] + 1;
      while (begin < text.size() && is_whitespace(text[begin])) ++begin;
      std::size_t end = begin;
      while (end < text.size() && !is_whitespace(text[end])) ++end;
      haplotype = text.substr(begin, end - begin);
    }

    // Individual, then father, then mother: the order that fixes unit indices.
    int unit = find_unit(id);
    if (unit == 0) unit = add_unit(id);
    if (id != 0 && (id == father_id || id == mother_id))
      own_parent_.emplace_back(record_count_, unit);
    father_set_by_[unit] = record_count_;
    if (haplotype) h_list_.push_back(unit);
    father_[unit] = father_id == 0 ? 0 : find_or_add_unit(father_id);
    const int mother = mother_id == 0 ? 0 : find_or_add_unit(mother_id);
    if (mother != mother_[unit]) {
      // A mother she had is replaced (by another one, or by none).
      if (mother_[unit] != 0 && mother_warned_.insert(unit).second) {
        say_record("mother",
                   "record " + decimal(record_count_) + ": individual " + decimal(ID_[unit]) +
                       ": " +
                       (mother == 0 ? std::string("no mother") : "mother " + decimal(ID_[mother])) +
                       " replaces " + decimal(ID_[mother_[unit]]) + " from record " +
                       decimal(mother_set_by_[unit]));
      }
      mother_set_by_[unit] = record_count_;
      mother_[unit] = mother;
    }
    if (haplotype) {
      note_repeated_haplotype(unit, *haplotype);
      haplotype_[unit] = find_or_add_haplotype(*haplotype);
    }
  }

  // Warns once per individual about her second haplotype record, and about
  // every string that replaces her earlier one.
  void note_repeated_haplotype(int unit, const std::string& haplotype) {
    const auto earlier = haplotype_record_.find(unit);
    if (earlier != haplotype_record_.end()) {
      const std::string record =
          "record " + decimal(record_count_) + ": individual " + decimal(ID_[unit]);
      const std::string earlier_record = decimal(earlier->second);
      if (warned_.insert(unit).second) {
        say_record("sampled", record + " already has a haplotype from record " + earlier_record +
                                  "; its pairs are counted once per record");
      }
      if (haplotype_of(unit) != haplotype) {
        say_record("replaced", record + ": haplotype \"" + haplotype + "\" replaces \"" +
                                   haplotype_of(unit) + "\" from record " + earlier_record);
      }
    }
    haplotype_record_[unit] = record_count_;
  }

  // Under a model, an individual whose haplotype it cannot read is not
  // sequenced: one warning names the first five with the record of their
  // haplotype.
  void set_aside_unreadable() {
    if (model_ == nullptr) return;
    std::vector<int> units;
    for (const int u : h_list_)
      if (!model_->readable(haplotype_of(u)) &&
          std::find(units.begin(), units.end(), u) == units.end())
        units.push_back(u);
    if (units.empty()) return;
    const bool labels = model_->model() == CompareModel::haplogroup;
    std::string text = decimal(static_cast<std::int64_t>(units.size()));
    if (units.size() == 1)
      text += std::string(" haplotype cannot be read as ") +
              (labels ? "a haplogroup" : "a variant list") + " and is taken as not sequenced: ";
    else
      text += std::string(" haplotypes cannot be read as ") +
              (labels ? "haplogroups" : "variant lists") + " and are taken as not sequenced: ";
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (i == 5) {
        text += ", ...";
        break;
      }
      text += (i > 0 ? ", \"" : "\"") + haplotype_of(units[i]) + "\" (record " +
              decimal(haplotype_record_[units[i]]) + ")";
    }
    say(text);
    for (const int u : units) haplotype_[u] = no_haplotype;
    std::erase_if(h_list_, [&](int u) { return haplotype_[u] == no_haplotype; });
  }

  // True when the maternal line of some sequenced individual runs into a
  // cycle: following her mother links meets a unit twice.
  bool cycle_on_a_sequenced_line() const {
    std::vector<char> on_line(ID_.size(), 0);
    for (const int start : h_list_) {
      std::vector<int> line;
      bool cycle = false;
      for (int u = start; u != 0 && !cycle; u = mother_[u]) {
        cycle = on_line[u] != 0;
        on_line[u] = 1;
        line.push_back(u);
      }
      for (const int u : line) on_line[u] = 0;
      if (cycle) return true;
    }
    return false;
  }

  int unit_count() const { return static_cast<int>(ID_.size()); }

  int find_unit(std::int32_t id) const {
    const auto found = unit_of_id_.find(id);
    return found == unit_of_id_.end() ? 0 : found->second;
  }

  int add_unit(std::int32_t id) {
    unit_of_id_[id] = unit_count();
    ID_.push_back(id);
    father_.push_back(0);
    mother_.push_back(0);
    haplotype_.push_back(no_haplotype);
    conflict_count_.push_back(0);
    informative_.push_back(0);
    return unit_count() - 1;
  }

  int find_or_add_unit(std::int32_t id) {
    const int unit = find_unit(id);
    return unit != 0 ? unit : add_unit(id);
  }

  int find_or_add_haplotype(const std::string& text) {
    for (std::size_t code = 0; code < haplotype_strings_.size(); ++code) {
      if (haplotype_strings_[code] == text) return static_cast<int>(code);
    }
    haplotype_strings_.push_back(text);
    return static_cast<int>(haplotype_strings_.size()) - 1;
  }

  const std::string& haplotype_of(int unit) const { return haplotype_strings_[haplotype_[unit]]; }

  int h_count() const { return static_cast<int>(h_list_.size()); }

  // ---- pairwise comparison ----

  // Fills `units` with the lineage of an h_list position: the individual,
  // then its mother, her mother and so on, up to the first missing mother.
  void build_lineage(std::vector<int>& units, int position) const {
    units.clear();
    for (int u = h_list_[position]; u != 0; u = mother_[u]) units.push_back(u);
  }

  void compare_all_pairs() {
    main_output_ = test_support::main_output_header;
    conflict_matrix_.assign(h_count(), std::vector<char>(h_count(), 0));
    place_in_first_.assign(ID_.size(), -1);
    for (int j = 0; j < h_count(); ++j) {
      build_lineage(first_pedigre_, j);
      for (std::size_t i = 0; i < first_pedigre_.size(); ++i) {
        place_in_first_[first_pedigre_[i]] = static_cast<int>(i);
      }
      for (int k = j + 1; k < h_count(); ++k) {
        build_lineage(second_pedigre_, k);
        compare_pair(j, k);
      }
      for (const int unit : first_pedigre_) place_in_first_[unit] = -1;
    }
  }

  void compare_pair(int j, int k) {
    const std::vector<int>& first = first_pedigre_;
    const std::vector<int>& second = second_pedigre_;
    const int a = h_list_[j];
    const int b = h_list_[k];
    Outcome outcome = haplotype_of(a) == haplotype_of(b) ? Outcome::match : Outcome::conflict;
    if (model_ != nullptr) outcome = model_->compare(haplotype_of(a), haplotype_of(b));
    int match = outcome == Outcome::match ? 1 : 0;

    // Both lineages end at a founder, and once they share a unit they share
    // all of its line: the first unit of the second lineage that the first
    // one holds is the first common ancestor, and the first of the first
    // lineage that the second holds.
    std::optional<std::size_t> found_i;
    std::size_t found_m = 0;
    for (std::size_t m = 0; m < second.size(); ++m) {
      if (place_in_first_[second[m]] >= 0) {
        found_i = static_cast<std::size_t>(place_in_first_[second[m]]);
        found_m = m;
        break;
      }
    }

    std::string line;
    append(line, ID_[a], ",", ID_[b], ",");
    if (!found_i) {
      // Lines that do not meet show only whether the two read alike.
      if (model_ != nullptr)
        match = model_->key(haplotype_of(a)) == model_->key(haplotype_of(b)) ? 1 : 0;
      append(line, "0,N/A,N/A,", haplotype_of(a), ",", haplotype_of(b), ",", match, "\r\n");
      main_output_ += line;
      return;
    }
    const std::size_t i = *found_i;
    const std::size_t m = found_m;
    for (std::size_t n = 0; n < i; ++n) informative_[first[n]] = 1;
    for (std::size_t n = 0; n < m; ++n) informative_[second[n]] = 1;

    append(line, "1,", ID_[first[i]], ",", i + m, ",", haplotype_of(a), ",", haplotype_of(b), ",",
           match);
    if (match == 1) {
      main_output_ += line + "\r\n";
    } else if (outcome == Outcome::unresolved) {
      main_output_ += line + ",UNRESOLVED\r\n";
      ++unresolved_count_;
    } else {
      line += ",ERROR\r\n";
      main_output_ += line;
      if (detail_) error_records_ += line;
      ++error_count_;
      for (const int unit : {a, b}) {
        ++conflict_count_[unit];
        if (conflict_count_[unit] > max_conflicts_) max_conflicts_ = conflict_count_[unit];
      }
      conflict_matrix_[j][k] = 1;
      conflict_matrix_[k][j] = 1;
    }
    ++common_ancestor_count_;
  }

  // ---- tallies and detail lists ----

  void tally_units() {
    if (detail_) conflicting_all_ = "ID;   number of conflicts\r\n\r\n";
    for (int u = 0; u < unit_count(); ++u) {
      if (informative_[u] == 1) {
        if (detail_) informative_list_ += decimal(ID_[u]) + "\r\n";
        ++informative_count_;
      }
      if (conflict_count_[u] != 0) {
        if (detail_) {
          conflicting_all_ += decimal(ID_[u]) + ";  " + decimal(conflict_count_[u]) + "\r\n";
        }
        ++participating_count_;
      }
    }
  }

  void write_conflict_partners() {
    if (!detail_) return;
    for (int j = 0; j < h_count(); ++j) {
      const int unit = h_list_[j];
      if (conflict_count_[unit] != 0) explicit_matrix_ += decimal(ID_[unit]) + ":";
      for (int k = 0; k < h_count(); ++k) {
        if (conflict_matrix_[j][k]) explicit_matrix_ += decimal(ID_[h_list_[k]]) + ",";
      }
      if (conflict_count_[unit] != 0) explicit_matrix_ += "\r\n";
    }
  }

  // ---- conflict pruning ----

  void prune_conflicts() {
    table1_ = "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n";
    for (;;) {
      std::int32_t best = 0;
      int chosen = 0;
      for (int p = 0; p < h_count(); ++p) {
        const int unit = h_list_[p];
        if (conflict_count_[unit] > best) {
          best = conflict_count_[unit];
          chosen = unit;
        }
      }
      if (best == 0) break;

      misplaced_.push_back(chosen);
      if (misplaced_.size() == 1) first_removed_id_ = ID_[chosen];
      table1_ +=
          decimal(ID_[chosen]) + ", " + haplotype_of(chosen) + "  \t" + decimal(best) + "\r\n";
      ++removed_count_;

      // Every position the chosen unit holds closes its conflicts.
      conflict_count_[chosen] = 0;
      for (int p = 0; p < h_count(); ++p) {
        if (h_list_[p] != chosen) continue;
        for (int k = 0; k < h_count(); ++k) {
          if (conflict_matrix_[p][k]) --conflict_count_[h_list_[k]];
        }
      }
    }
  }

  // ---- misplaced-unit check ----

  bool check_misplaced(int unit) {
    int hits = 0;
    int distance = 0;
    int furthest = 0;
    for (int a = mother_[unit]; a != 0; a = mother_[a]) {
      ++distance;
      const bool same =
          haplotype_[a] != no_haplotype &&
          (haplotype_[a] == haplotype_[unit] ||
           (model_ != nullptr &&
            model_->compare(haplotype_of(unit), haplotype_of(a)) != Outcome::conflict));
      if (haplotype_[unit] != no_haplotype && same) {
        ++hits;
        misplaced_branches_ += "ancestor with equal haplotype:  " + haplotype_of(unit) + "  " +
                               haplotype_of(a) + "   ID=" + decimal(ID_[unit]) +
                               "  ancestor_ID=" + decimal(ID_[a]) +
                               "  distance=" + decimal(distance) + "\r\n";
        furthest = a;
      }
    }
    if (hits == 0) return false;
    for (int b = unit;;) {
      misplaced_branches_ += decimal(ID_[b]) + "\r\n";
      b = mother_[b];
      if (b == furthest) {
        misplaced_branches_ += decimal(ID_[b]) + "\r\n\r\n";
        break;
      }
    }
    if (hits == 1) ++branch_count_;
    return true;
  }

  void check_removed_units() {
    pruned_count_ = removed_count_;
    for (const int unit : misplaced_) {
      if (check_misplaced(unit)) --pruned_count_;
    }
  }

  // ---- run summary ----

  void write_summary() {
    const std::int32_t misplaced_total = removed_count_ - pruned_count_ + branch_count_;
    main_output_ += "\r\n" + decimal(error_count_) + " errors in " +
                    decimal(common_ancestor_count_) + " common ancestors out of " +
                    decimal(h_count()) + " x " + decimal(h_count()) +
                    " total cases with haplotypes\r\n";
    if (model_ != nullptr) main_output_ += decimal(unresolved_count_) + " unresolved pairs\r\n";
    main_output_ += "maximal_conflict_count=" + decimal(max_conflicts_) +
                    "  found for unit=" + decimal(first_removed_id_) +
                    "  \r\nINFORMATIVE_UNITS_COUNT = " + decimal(informative_count_) +
                    "  total_conflict_units_count=" + decimal(participating_count_) + "\r\n";
    main_output_ +=
        "actual number of conflicting or misplaced units=" + decimal(removed_count_) + "\r\n";
    main_output_ += "PRUNED NUMBER OF CONFLICTING UNITS = " + decimal(pruned_count_) + "\r\n";
    main_output_ += "there are " + decimal(misplaced_total) + " misplaced units in " +
                    decimal(branch_count_) + " branches\r\n";

    table2_ = "No. of individuals in pedigree\t\t\t\t" + decimal(record_count_) + "\r\n";
    table2_ += "No. of individuals with sequenced haplotype\t\t" + decimal(h_count()) + "\r\n";
    table2_ += "No. of pairwise mismatches\t\t\t\t\t" + decimal(error_count_) + "\r\n";
    if (model_ != nullptr)
      table2_ += "No. of unresolved pairs\t\t\t\t\t\t" + decimal(unresolved_count_) + "\r\n";
    table2_ += "Maximal no. of conflicts/individual\t\t\t\t" + decimal(max_conflicts_) + " / " +
               decimal(first_removed_id_) + "\r\n";
    table2_ += "No. of informative individuals\t\t\t\t" + decimal(informative_count_) + "\r\n";
    table2_ += "No. of individuals participating in conflicts\t\t" + decimal(participating_count_) +
               "\r\n";
    table2_ += "No. of conflicting or misplaced individuals\t\t" + decimal(removed_count_) + "\r\n";
    table2_ += "Pruned no. of conflicting individuals\t\t\t" + decimal(pruned_count_) + "\r\n";
    table2_ += std::string(66, '-') + "\r\n";
    table2_ += "HC index = " + percentage(removed_count_, h_count()) +
               ", IC index = " + percentage(removed_count_, informative_count_) +
               ", MISPLACED index = " + percentage(removed_count_ - pruned_count_, removed_count_) +
               "\r\n";
  }

  bool detail_;

  // Unit tables; entry 0 stands for nobody.
  std::vector<std::int32_t> ID_{0};
  std::vector<int> father_{0};
  std::vector<int> mother_{0};
  std::vector<int> haplotype_{no_haplotype};
  std::vector<std::int32_t> conflict_count_{0};
  std::vector<char> informative_{0};

  std::map<std::int32_t, int> unit_of_id_;

  std::vector<std::string> haplotype_strings_;
  std::vector<int> h_list_;
  std::vector<std::vector<char>> conflict_matrix_;  // rows and columns are h_list positions
  std::vector<int> misplaced_;
  std::vector<int> first_pedigre_;   // lineage of the first individual of a pair
  std::vector<int> second_pedigre_;  // lineage of the second
  std::vector<int> place_in_first_;  // by unit: its place in first_pedigre_, or -1

  std::map<int, std::int32_t> haplotype_record_;          // by unit: its latest haplotype record
  std::set<int> warned_;                                  // units warned about a second one
  std::map<int, std::int32_t> mother_set_by_;             // by unit: the record that set its mother
  std::set<int> mother_warned_;                           // units warned about a replaced mother
  std::map<int, std::int32_t> father_set_by_;             // by unit: its last record
  std::vector<std::pair<std::int32_t, int>> own_parent_;  // record, unit
  // Record warnings by kind, in the order the kinds first came.
  std::vector<std::pair<std::string, std::int64_t>> kinds_;
  std::int32_t blank_records_ = 0;
  std::int32_t few_separators_ = 0;
  std::int32_t semicolon_records_ = 0;
  std::int32_t tab_records_ = 0;
  std::int32_t text_after_integer_ = 0;
  std::string first_text_after_integer_;

  std::int32_t record_count_ = 0;
  std::int32_t error_count_ = 0;
  std::int32_t common_ancestor_count_ = 0;
  std::int32_t max_conflicts_ = 0;
  std::int32_t informative_count_ = 0;
  std::int32_t participating_count_ = 0;
  std::int32_t removed_count_ = 0;
  std::int32_t first_removed_id_ = 0;
  std::int32_t pruned_count_ = 0;
  std::int32_t branch_count_ = 0;

  std::string main_output_;
  std::string error_records_;
  std::string informative_list_;
  std::string conflicting_all_;
  std::string explicit_matrix_;
  std::string table1_;
  std::string misplaced_branches_;
  std::string table2_;
  std::string diagnostics_;
  const HaplotypeModel* model_ = nullptr;
  std::int64_t unresolved_count_ = 0;
};

}  // namespace

ReferenceRun run_reference(std::string_view pedigree_bytes, bool detail_output,
                           const HaplotypeModel* model) {
  return Run(detail_output, model).execute(pedigree_bytes);
}

std::string without_cycle_reports(std::string_view diagnostics) {
  constexpr std::string_view cycle_report = "matriline: mother links form a cycle: ";
  std::string kept;
  while (!diagnostics.empty()) {
    const std::size_t end = diagnostics.find('\n');
    const std::size_t length = end == std::string_view::npos ? diagnostics.size() : end + 1;
    const std::string_view line = diagnostics.substr(0, length);
    if (line.substr(0, cycle_report.size()) != cycle_report) kept += line;
    diagnostics.remove_prefix(length);
  }
  return kept;
}

}  // namespace matriline::reference
