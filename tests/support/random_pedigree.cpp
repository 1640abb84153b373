// Deterministic random pedigree files: maternal clans of various depths, repeated
// and malformed records, and the odd spellings that the record format allows.
#include "support/random_pedigree.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace matriline::fixtures {
namespace {

// Draws with simple arithmetic on the engine's output, so that a seed gives
// the same bytes with every standard library.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}

  // A whole number from lo to hi, both included.
  int between(int lo, int hi) {
    // Needs lo <= hi; with hi = lo - 1 the span would be 0 and the remainder undefined. For -60 to
    // -1 the span is 60, so a remainder of 59 gives -1. Each call takes one engine output, so
    // adding, dropping or moving a draw changes what a seed produces from there on.
    const auto span = static_cast<std::uint32_t>(hi - lo) + 1;
    return lo + static_cast<int>(engine_() % span);
  }

  bool percent(int chance) { return between(0, 99) < chance; }

  // `items` must not be empty. The result refers into `items`, so a caller that passes a temporary
  // vector has to copy the string or number within the same expression.
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
  }

  std::uint32_t raw() { return engine_(); }

  template <typename T>
  void shuffle(std::vector<T>& items) {
    // Fisher-Yates written out, because the standard does not fix which order std::shuffle gives
    // for an engine state.
    for (int i = static_cast<int>(items.size()) - 1; i > 0; --i) {
      std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(between(0, i))]);
    }
  }

 private:
  std::mt19937 engine_;
};

struct Person {
  std::int32_t id = 0;
  int clan = 0;
  // When false, the person gets no record and can appear only as an id in the parent fields of
  // others.
  bool recorded = true;
  std::optional<int> mother;  // index into the people, always a higher one
};

struct Record {
  std::int32_t id = 0;
  std::int32_t father = 0;
  std::int32_t mother = 0;
  // No value means not sequenced, while an empty string is a haplotype of its own; haplotype_part
  // must spell the two differently.
  std::optional<std::string> haplotype;
};

class Generator {
 public:
  Generator(std::uint32_t seed, const PedigreeShape& shape) : draw_(seed), shape_(shape) {}

  // To be called once per Generator, since the steps append to the members. The pool comes first
  // because make_people draws the clan haplotypes from it, and the records need the finished
  // people with their ids and mothers. Noise is added last, to texts already written.
  std::string build() {
    const bool noise = shape_.syntax_noise;
    if (noise && draw_.percent(1)) return only_line_ends();

    make_pool();
    make_people();
    make_records();

    std::vector<std::string> texts;
    for (const Record& record : records_) texts.push_back(record_text(record));
    if (noise) {
      // About a tenth more lines: 60 records get 6 to 8 extra ones, and even an input without
      // records may get up to 2.
      const std::size_t extras = texts.size() / 10 + static_cast<std::size_t>(draw_.between(0, 2));
      for (std::size_t n = 0; n < extras; ++n) {
        const auto at = static_cast<std::size_t>(draw_.between(0, static_cast<int>(texts.size())));
        texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at),
                     draw_.percent(40) ? std::string() : malformed_text());
      }
    }

    // None of the record texts holds a CR, so this choice yields a file without a single CR, which
    // is read with LF line ends.
    const bool lf_only = noise && draw_.percent(1);
    std::string bytes;
    for (std::string text : texts) {
      if (noise && draw_.percent(6)) insert_line_feeds(text);
      bytes += text;
      bytes += lf_only ? "\n" : line_end();
    }
    // A last line without its CR is not a record.
    if (noise && !records_.empty() && draw_.percent(8)) bytes += record_text(draw_.pick(records_));
    return bytes;
  }

 private:
  std::string only_line_ends() {
    std::string bytes;
    for (int n = draw_.between(0, 5); n > 0; --n) bytes += line_end();
    return bytes;
  }

  void make_pool() {
    if (shape_.distinct_haplotypes) return;
    // The entries hold no whitespace, since a haplotype ends at the first one. Commas are allowed,
    // as those after the fourth separator belong to the haplotype. Some entries differ only in
    // case, and the one with a NUL needs its explicit length.
    std::vector<std::string> candidates = {"H1", "h1",   "H2",  "h2",   "HV",
                                           "hv", "A",    "a",   "B",    "B,C",
                                           "",   "X,,Y", "J1c", "T2b3", std::string("N\0L", 3)};
    // Now and then a string longer than any fixed buffer would hold.
    if (shape_.syntax_noise && draw_.percent(10)) {
      candidates.push_back(std::string(static_cast<std::size_t>(draw_.between(100, 3000)), 'G') +
                           "T");
    }
    draw_.shuffle(candidates);
    const int size = shape_.dense_conflicts ? draw_.between(2, 3) : draw_.between(2, 7);
    // A prefix of the shuffled list is a sample without repeats. At most 7 strings are taken and
    // there are at least 15 candidates, so the range stays inside the list.
    pool_.assign(candidates.begin(), candidates.begin() + size);
  }

  std::string haplotype_string() {
    // The clan table uses up numbers too: with three clans and the slot for the deep line it takes
    // U0 to U3, which this mode does not hand out, so the first sequenced record gets U4.
    if (shape_.distinct_haplotypes) return "U" + std::to_string(next_distinct_++);
    return draw_.pick(pool_);
  }

  std::int32_t fresh_id(int people) {
    for (;;) {
      const int kind = draw_.between(0, 99);
      std::int32_t id;
      if (kind < 3) {
        // Zero may be a person's own id, but in a parent field it means nobody, so the children of
        // that person are written as having no mother.
        id = 0;
      } else if (kind < 18) {
        id = draw_.between(-60, -1);
      } else if (kind < 90) {
        // The range grows with the number of people so that unused ids remain and the redrawing
        // ends: 100 people draw from 1 to 800.
        id = draw_.between(1, 400 + 4 * people);
      } else if (kind < 94) {
        id = draw_.pick(
            std::vector<std::int32_t>{INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1});
      } else {
        id = static_cast<std::int32_t>(draw_.raw());
      }
      if (used_ids_.insert(id).second) return id;
    }
  }

  void make_people() {
    const int wanted = draw_.between(shape_.min_records, shape_.max_records);
    // Only 80 in 100 people are recorded, so a quarter more are made: 60 wanted gives 75 people
    // and about 60 records.
    const int count = wanted == 0 ? 0 : wanted + wanted / 4;
    const int clans = shape_.dense_conflicts ? 1
                      : shape_.clans > 0     ? shape_.clans
                                             : draw_.between(1, 5);
    const int total = count + shape_.deep_line;
    for (int i = 0; i < count; ++i) {
      Person person;
      person.clan = draw_.between(0, clans - 1);
      person.recorded = draw_.percent(80);
      people_.push_back(person);
    }
    // The deep line is one clan of its own, above everybody else in rank, so
    // that other individuals can branch off it at any depth.
    for (int t = 0; t < shape_.deep_line; ++t) {
      Person person;
      person.clan = clans;
      // Everyone on the deep line has a record except perhaps the topmost, who has one half of the
      // time; a missing record lower down would break the line.
      person.recorded = t + 1 < shape_.deep_line || draw_.percent(50);
      people_.push_back(person);
    }
    for (Person& person : people_) person.id = fresh_id(total);
    // Needs the whole list, with clans set, because draw_mother looks at people further on; an
    // index alone is the rank.
    for (int i = 0; i < total; ++i) people_[static_cast<std::size_t>(i)].mother = draw_mother(i);
    // Ids that belong to nobody in people_. The added 1 keeps the list from being empty, which
    // father_id relies on.
    for (int n = total / 3 + 1; n > 0; --n) father_ids_.push_back(fresh_id(total));

    clan_haplotype_.clear();
    for (int c = 0; c <= clans; ++c) clan_haplotype_.push_back(haplotype_string());

    // Along the deep line only a dozen or so records carry a haplotype.
    for (int t = 0; t < shape_.deep_line; ++t) {
      if (draw_.between(0, shape_.deep_line - 1) < 14) deep_sequenced_.insert(count + t);
    }
  }

  // A mother of higher rank: mostly one of the next few members of the same
  // clan, sometimes anybody of higher rank, sometimes none.
  std::optional<int> draw_mother(int i) {
    const int total = static_cast<int>(people_.size());
    const int clan = people_[static_cast<std::size_t>(i)].clan;
    const bool deep = clan_is_deep(i);
    if (!deep && draw_.percent(shape_.dense_conflicts ? 4 : 12)) return std::nullopt;
    // This may leave the clan, and may also land on the deep line, which holds the highest
    // indices.
    if (!deep && !shape_.dense_conflicts && draw_.percent(4) && i + 1 < total) {
      return draw_.between(i + 1, total - 1);
    }
    std::vector<int> next;
    for (int j = i + 1; j < total && next.size() < 3; ++j) {
      if (people_[static_cast<std::size_t>(j)].clan == clan) next.push_back(j);
    }
    if (next.empty()) return std::nullopt;
    // Somebody on the deep line takes the very next index, so that the line runs unbroken to the
    // last person, who finds no candidate and gets no mother.
    if (deep || draw_.percent(60)) return next.front();
    return draw_.pick(next);
  }

  bool clan_is_deep(int i) const {
    // Holds only once make_people has added everybody, since the deep line is recognised as the
    // last deep_line entries.
    return shape_.deep_line > 0 && i >= static_cast<int>(people_.size()) - shape_.deep_line;
  }

  std::int32_t mother_id(const std::optional<int>& mother) const {
    return mother ? people_[static_cast<std::size_t>(*mother)].id : 0;
  }

  std::int32_t father_id() {
    const int kind = draw_.between(0, 99);
    if (kind < 35 || people_.empty()) return 0;
    // Any person may be drawn, also a woman who is somebody's mother or the child itself; only
    // mother links are kept free of cycles.
    if (kind < 65) return draw_.pick(people_).id;
    return draw_.pick(father_ids_);
  }

  std::optional<std::string> sequenced(int i) {
    const Person& person = people_[static_cast<std::size_t>(i)];
    const bool carries = clan_is_deep(i)          ? deep_sequenced_.count(i) > 0
                         : shape_.dense_conflicts ? draw_.percent(90)
                                                  : draw_.percent(shape_.sequenced_percent);
    if (!carries) return std::nullopt;
    const int errors = shape_.dense_conflicts ? 35 : shape_.error_percent;
    // The drawn string may happen to be the clan's own, so fewer records differ than the chance
    // says: with two strings in the pool, 35 in 100 draws leave about 17 real differences.
    if (draw_.percent(errors)) return haplotype_string();
    if (shape_.distinct_haplotypes) return haplotype_string();
    return clan_haplotype_[static_cast<std::size_t>(person.clan)];
  }

  void make_records() {
    const int repeat_chance = shape_.syntax_noise ? 12 : 6;
    for (int i = 0; i < static_cast<int>(people_.size()); ++i) {
      const Person& person = people_[static_cast<std::size_t>(i)];
      if (!person.recorded) continue;
      // Braces evaluate their items from left to right, so the father is drawn before the
      // haplotype; plain call arguments would leave that order open.
      Record record{person.id, father_id(), mother_id(person.mother), sequenced(i)};
      records_.push_back(record);
      if (!draw_.percent(repeat_chance)) continue;
      Record again = record;
      switch (draw_.between(0, 4)) {
        case 0:  // the very same record
          break;
        case 1:  // another haplotype
          again.haplotype = haplotype_string();
          break;
        case 2:  // no haplotype this time
          again.haplotype.reset();
          break;
        case 3:  // parent links cleared
          again.father = 0;
          again.mother = 0;
          if (draw_.percent(50)) again.haplotype.reset();
          break;
        default:  // another mother, still of higher rank
          // The new draw may also give the same mother again, or none.
          again.mother = mother_id(draw_mother(i));
          break;
      }
      records_.push_back(again);
    }
    // Children may now come before their mothers, and a repeated record before the one it was
    // copied from, so either of the two can be the one that takes effect last.
    draw_.shuffle(records_);
  }

  std::string line_end() {
    if (!shape_.syntax_noise) return "\r\n";
    const int kind = draw_.between(0, 99);
    return kind < 45 ? "\r" : kind < 90 ? "\r\n" : "\n\r";
  }

  std::string leading_field() {
    if (!shape_.syntax_noise) return draw_.pick(std::vector<std::string>{"", "Anna", "Daughter"});
    // Now and then a record text longer than any fixed buffer would hold.
    if (draw_.percent(1))
      return std::string(static_cast<std::size_t>(draw_.between(990, 2500)), 'n');
    // No entry may hold a comma, which would shift the id fields that follow.
    return draw_.pick(std::vector<std::string>{
        "", "Anna", "x y", "K\xC3\xBChn", std::string("a\0b", 3), "\t", "Mother of 5", "#", ";;"});
  }

  std::string integer_field(std::int32_t value) {
    // Widened first because INT32_MIN has no positive counterpart in 32 bits; here it yields the
    // digits 2147483648.
    const std::int64_t wide = value;
    const std::string digits = std::to_string(wide < 0 ? -wide : wide);
    if (!shape_.syntax_noise) return std::to_string(value);
    std::string text;
    if (draw_.percent(20))
      text += draw_.pick(std::vector<std::string>{" ", "\t", "  ", "\v", "\f", " \t"});
    if (wide < 0) {
      text += "-";
    } else if (draw_.percent(8)) {
      text += "+";
    } else if (wide == 0 && draw_.percent(5)) {
      text += "-";
    }
    // Zeros go between the sign and the digits and leave the value alone: -42 with three zeros
    // becomes -00042.
    if (draw_.percent(6)) text += std::string(static_cast<std::size_t>(draw_.between(1, 12)), '0');
    text += digits;
    if (draw_.percent(15)) {
      // None of these begins with a digit, so the integer ends where it should; \" 12\" is kept
      // apart by its blank.
      text += draw_.pick(std::vector<std::string>{"x", " abc", "x7", "\t", ".5", "e3", " 12"});
    }
    return text;
  }

  std::string haplotype_part(const std::optional<std::string>& haplotype) {
    const bool noise = shape_.syntax_noise;
    // Both spellings mean no haplotype: no fourth separator, or one with nothing after it.
    if (!haplotype) return noise && draw_.percent(30) ? "," : "";
    // At least one whitespace character must follow the separator here, or the record would read
    // as having no haplotype at all.
    if (haplotype->empty()) {
      // Only whitespace after the fourth separator: the empty string.
      return "," + (noise ? draw_.pick(std::vector<std::string>{" ", "\t", "  ", " \v"}) : " ");
    }
    std::string text = ",";
    if (noise && draw_.percent(15)) text += draw_.pick(std::vector<std::string>{" ", "\t", "  "});
    text += *haplotype;
    if (noise && draw_.percent(15)) {
      // Each entry starts with whitespace, which ends the haplotype, so the rest is ignored.
      text += draw_.pick(std::vector<std::string>{" more", "\tX Y", " ,", "  7"});
    }
    return text;
  }

  std::string record_text(const Record& record) {
    return leading_field() + "," + integer_field(record.id) + "," + integer_field(record.father) +
           "," + integer_field(record.mother) + haplotype_part(record.haplotype);
  }

  // A record that is neither empty nor well-formed, or holds an integer out of range.
  std::string malformed_text() {
    const std::int32_t id = people_.empty() ? 7 : draw_.pick(people_).id;
    const std::string tail = draw_.percent(50) ? ",H1" : "";
    const int kind = draw_.between(0, 3);
    if (kind == 0) {
      // Every choice has fewer than three commas, so the three id fields cannot all be found.
      return draw_.pick(std::vector<std::string>{"L", "L," + std::to_string(id),
                                                 "L," + std::to_string(id) + ",0",
                                                 std::to_string(id) + " 0 0 H1", "L;1;0;0;H1"});
    }
    std::vector<std::string> fields = {std::to_string(id), "0", "0"};
    std::string bad;
    if (kind == 1) {
      bad = draw_.pick(std::vector<std::string>{"", " ", "abc", "x1", "N/A", "\t"});
    } else if (kind == 2) {
      // In each of these a sign is not followed directly by a digit, so no integer begins there.
      bad = draw_.pick(std::vector<std::string>{"-", "+", "+x", "- 5", "+ 5", "++5", "+-5", "-+5"});
    } else {
      // The first two lie just outside the signed 32-bit range. The long ones also exceed 64 bits,
      // where a reader that let its sum overflow could arrive at a valid value.
      bad = draw_.pick(std::vector<std::string>{"2147483648", "-2147483649", "99999999999",
                                                "0000002147483648", "-9223372036854775809",
                                                "18446744073709551616"});
    }
    // Just one of the three fields is spoilt, so the other two cannot be the cause of the
    // rejection.
    fields[static_cast<std::size_t>(draw_.between(0, 2))] = bad;
    return "L," + fields[0] + "," + fields[1] + "," + fields[2] + tail;
  }

  void insert_line_feeds(std::string& text) {
    // A position may be either end or the middle of a number. In a CR-ended record the LF is
    // dropped and the values stay; in a file with LF line ends it splits the record.
    for (int n = draw_.between(1, 3); n > 0; --n) {
      const auto at = static_cast<std::size_t>(draw_.between(0, static_cast<int>(text.size())));
      text.insert(at, 1, '\n');
    }
  }

  Draw draw_;
  PedigreeShape shape_;
  std::vector<std::string> pool_;
  int next_distinct_ = 0;
  std::set<std::int32_t> used_ids_;
  std::vector<Person> people_;
  std::vector<std::int32_t> father_ids_;
  // Indexed by clan number; the last entry belongs to the deep line.
  std::vector<std::string> clan_haplotype_;
  std::set<int> deep_sequenced_;
  std::vector<Record> records_;
};

}  // namespace

std::string random_pedigree(std::uint32_t seed, const PedigreeShape& shape) {
  return Generator(seed, shape).build();
}

// Gives only the inside of a string literal; the caller adds the outer quotes.
std::string escaped(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, bytes from 128 up would be negative: they would pass for control
    // characters and give a negative index into `hex`.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (c == '"') {
      text += "\\\"";
    } else if (byte < 32 || byte >= 127) {
      // Byte 0xC3 has the halves 12 and 3 and is written as \xc3 followed by two quotes, which
      // close the literal and open the next.
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 15];
      // A hex escape swallows the hex digits after it; split the literal.
      text += "\"\"";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace matriline::fixtures
