// The three comparison models: reading labels and variant lists, and the
// outcome for two haplotype strings.
#include "analysis/haplotype_models.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "platform/tuning.hpp"

namespace matriline {

namespace {

// Reads haplotype texts under one of several comparison models and rates a pair of them as match,
// unresolved or conflict. Parsing and comparing are separate steps: a text becomes a reading that
// holds only what the chosen model needs, and the comparison works on two readings without parsing
// again. Variant lists and label ancestors are left sorted by the parsing step, and the merge
// walks and binary searches of the comparison depend on that order. Keys are built from the same
// parsing, so strings that are read alike can be grouped without comparing pairs.
bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The bases an IUPAC code stands for; 0 for a byte that is none. A lower
// case code is read as its capital, except d, which marks a deletion.
std::uint8_t iupac_bases(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  switch (c) {
    case 'A':
      return 1;
    case 'C':
      return 2;
    case 'G':
      return 4;
    case 'T':
    case 'U':
      return 8;
    case 'R':
      return 1 | 4;
    case 'Y':
      return 2 | 8;
    case 'S':
      return 2 | 4;
    case 'W':
      return 1 | 8;
    case 'K':
      return 4 | 8;
    case 'M':
      return 1 | 2;
    case 'B':
      return 2 | 4 | 8;
    case 'D':
      return 1 | 4 | 8;
    case 'H':
      return 1 | 2 | 8;
    case 'V':
      return 1 | 2 | 4;
    case 'N':
      return 1 | 2 | 4 | 8;
    default:
      return 0;
  }
}

// A bit of its own above the four base bits, so a deletion shares no bit with a base and differs
// from it at the same position.
constexpr std::uint8_t deleted = 16;

// An ambiguity code covers the base of any sample it is compared with.
bool is_ambiguous(std::uint8_t bases) {
  // Clearing the lowest set bit leaves something only when several are set: R is 5, and 5 & 4 is
  // 4, while A is 1, and 1 & 0 is 0. An entry with the deletion bit never counts as ambiguous,
  // even when it also holds bases.
  return (bases & deleted) == 0 && (bases & (bases - 1)) != 0;
}

// Reads one token into `out`; false when it is no variant.
bool read_variant(std::string_view t, std::vector<VariantList::Variant>& out,
                  const std::vector<std::int32_t>& ignored) {
  std::size_t i = 0;
  // A reference base before the position ("A73G").
  if (i < t.size() && is_letter(t[i]) && i + 1 < t.size() && is_digit(t[i + 1])) ++i;
  const std::size_t digits = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  // At most nine digits, so the position and its product with 1000 both fit 64 bits.
  if (i == digits || i - digits > 9) return false;
  std::int64_t position = 0;
  std::from_chars(t.data() + digits, t.data() + i, position);
  std::int64_t insertion = 0;
  if (i < t.size() && t[i] == '.') {
    const std::size_t from = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    // One or two digits keep the index at 99 or below, inside the thousand slots each position has
    // in the combined number.
    if (i == from || i - from > 2) return false;
    std::from_chars(t.data() + from, t.data() + i, insertion);
    // Index 0 is taken: it marks the reference position itself.
    if (insertion == 0) return false;
  }
  const std::string_view rest = t.substr(i);
  const bool ignore = std::find(ignored.begin(), ignored.end(), position) != ignored.end();
  if (rest == "d" || rest == "del" || rest == "DEL" || rest == "Del" || rest == "-") {
    // True although nothing is stored: the token was understood, so it must not land among the
    // unread ones, where it would count as a difference.
    if (ignore) return true;
    out.push_back({position * 1000 + insertion, deleted});
    return true;
  }
  if (rest.empty()) return false;
  std::vector<std::uint8_t> bases;
  for (const char c : rest) {
    const std::uint8_t b = iupac_bases(c);
    // The lone d was handled above as a deletion. Here, among other characters, it is refused,
    // because iupac_bases would read it as the code D.
    if (b == 0 || c == 'd') return false;
    bases.push_back(b);
  }
  // Several bases are an insertion of that many ("315.1CC").
  if (bases.size() > 1 && insertion == 0) return false;
  // Only insertions are dropped here; with 309 ignored, 309.1C goes but the substitution 309T
  // stays. The test follows the base check, so a malformed token at an ignored position is still
  // reported as unread.
  if (insertion != 0 && ignore) return true;
  // Each base takes the next index: 315.1CC gives 315001 and 315002, the same entries as 315.1C
  // 315.2C.
  for (std::size_t n = 0; n < bases.size(); ++n)
    out.push_back({position * 1000 + insertion + static_cast<std::int64_t>(n), bases[n]});
  return true;
}

}  // namespace

bool model_named(std::string_view name, CompareModel& out) {
  if (name == "exact")
    out = CompareModel::exact;
  else if (name == "haplogroup")
    out = CompareModel::haplogroup;
  else if (name == "variants")
    out = CompareModel::variants;
  else if (name == "steps")  // the steps model: analysis/steps_model.hpp
    out = CompareModel::steps;
  else
    return false;
  return true;
}

VariantList read_variants(std::string_view text, const std::vector<std::int32_t>& ignored) {
  VariantList list;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
    const std::size_t from = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '\t') ++i;
    if (i == from) break;
    const std::string_view token = text.substr(from, i - from);
    if (!read_variant(token, list.variants, ignored)) list.unread.emplace_back(token);
  }
  // The merge below sees only neighbours, and count_differences walks two lists in step, so both
  // need ascending positions. The order among equal positions does not matter, since their bases
  // are combined with OR.
  std::sort(list.variants.begin(), list.variants.end(),
            [](const auto& a, const auto& b) { return a.position < b.position; });
  // One entry per position: a position written twice holds either base.
  std::size_t kept = 0;
  for (std::size_t n = 0; n < list.variants.size(); ++n) {
    if (kept > 0 && list.variants[kept - 1].position == list.variants[n].position)
      list.variants[kept - 1].bases |= list.variants[n].bases;
    else
      list.variants[kept++] = list.variants[n];
  }
  list.variants.resize(kept);
  // Sorted and without repeats, so count_differences can walk these as well and a token written
  // twice counts once.
  std::sort(list.unread.begin(), list.unread.end());
  list.unread.erase(std::unique(list.unread.begin(), list.unread.end()), list.unread.end());
  return list;
}

// Walks both lists in step and stops once the count passes the limit, so a result of limit + 1
// means "more than the limit", not an exact number.
std::int32_t count_differences(const VariantList& a, const VariantList& b, std::int32_t limit) {
  std::int32_t differences = 0;
  const auto& x = a.variants;
  const auto& y = b.variants;
  std::size_t i = 0, j = 0;
  while ((i < x.size() || j < y.size()) && differences <= limit) {
    // A position that only one list holds is a difference unless its code is ambiguous, since such
    // a code may include the reference base.
    if (j == y.size() || (i < x.size() && x[i].position < y[j].position)) {
      differences += !is_ambiguous(x[i++].bases);
    } else if (i == x.size() || y[j].position < x[i].position) {
      differences += !is_ambiguous(y[j++].bases);
    } else {
      // Entries agree when they share a base: Y is 10 and C is 2, so 10 & 2 is 2 and nothing is
      // added; A against G gives 1 & 4, which is 0, and adds one.
      differences += (x[i++].bases & y[j++].bases) == 0;
    }
  }
  // Unread tokens differ unless both hold them.
  i = j = 0;
  while ((i < a.unread.size() || j < b.unread.size()) && differences <= limit) {
    if (j == b.unread.size() || (i < a.unread.size() && a.unread[i] < b.unread[j])) {
      ++differences;
      ++i;
    } else if (i == a.unread.size() || b.unread[j] < a.unread[i]) {
      ++differences;
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  return differences;
}

std::string_view comparable_label(std::string_view label) {
  std::size_t n = 0;
  while (n < label.size() && (is_letter(label[n]) || is_digit(label[n]))) ++n;
  return label.substr(0, n);
}

std::string_view cut_label(std::string_view label, std::int32_t depth) {
  if (depth <= 0) return label;
  std::int32_t segments = 1;
  // The count starts at one and grows where letters and digits meet; the cut falls before the
  // segment that would exceed the depth. For C1b4 at depth 3 the count reaches 4 at index 3,
  // leaving C1b.
  for (std::size_t n = 1; n < label.size(); ++n)
    if (is_digit(label[n - 1]) != is_digit(label[n]) && ++segments > depth)
      return label.substr(0, n);
  return label;
}

std::string_view shorter_label(std::string_view label) {
  // Searches from the end, so the first boundary found gives the longest form. A label of one
  // segment, or an empty one, yields an empty view.
  for (std::size_t n = label.size(); n-- > 1;)
    if (is_digit(label[n - 1]) != is_digit(label[n])) return label.substr(0, n);
  return {};
}

HaplotypeModel::HaplotypeModel(ModelOptions options) : options_(std::move(options)) {
  for (const auto& [label, parent] : options_.tree) {
    const std::string_view l = comparable_label(label);
    const std::string_view p = comparable_label(parent);
    // Both sides are reduced to their comparable parts, as the lookups use those. Pairs that
    // become empty or equal are skipped, and for a label listed twice the first parent stays.
    if (!l.empty() && !p.empty() && l != p) parent_.emplace(std::string(l), std::string(p));
  }
}

// Fills only the fields of the current model, so compare() needs readings made under the same
// model and options.
HaplotypeModel::Reading HaplotypeModel::read(std::string_view text) const {
  Reading r;
  r.text = std::string(text);
  if (options_.model == CompareModel::steps) {  // the steps model: analysis/steps_model.hpp
    r.markers = read_markers(text);
  } else if (options_.model == CompareModel::variants) {
    r.variants = read_variants(text, options_.ignore_positions);
  } else if (options_.model == CompareModel::haplogroup) {
    r.label = std::string(label(text));
    // The labels above: the name's own shorter forms, cut where a run of
    // letters meets a run of digits, and the tree's parents of each label
    // met, with their own shorter forms in turn.
    std::vector<std::string> todo{r.label};
    // Holds the label itself too, so a cycle in the tree neither loops forever nor makes a label
    // its own ancestor.
    std::unordered_set<std::string> met{r.label};
    // The limit is tested between labels, so the last one handled may carry the list somewhat past
    // it.
    while (!todo.empty() && r.ancestors.size() < tuning::most_label_ancestors) {
      const std::string l = std::move(todo.back());
      todo.pop_back();
      std::vector<std::string> above;
      for (std::size_t n = 1; n < l.size(); ++n)
        if (is_digit(l[n - 1]) != is_digit(l[n])) above.push_back(l.substr(0, n));
      if (const auto it = parent_.find(l); it != parent_.end()) above.push_back(it->second);
      for (std::string& a : above) {
        if (!met.insert(a).second) continue;
        r.ancestors.push_back(a);
        todo.push_back(std::move(a));
      }
    }
    // compare() looks labels up here by binary search.
    std::sort(r.ancestors.begin(), r.ancestors.end());
  }
  return r;
}

Outcome HaplotypeModel::compare(const Reading& a, const Reading& b) const {
  switch (options_.model) {
    case CompareModel::exact:
      return a.text == b.text ? Outcome::match : Outcome::conflict;
    case CompareModel::haplogroup: {
      // A label with no letters or digits at its start is compared as written.
      if (a.label.empty() || b.label.empty())
        return a.text == b.text ? Outcome::match : Outcome::conflict;
      if (a.label == b.label) return Outcome::match;
      // Checked both ways, since either label may be the less detailed one: H1 is among the
      // ancestors of H1a, so the pair is unresolved.
      const bool nested = std::binary_search(a.ancestors.begin(), a.ancestors.end(), b.label) ||
                          std::binary_search(b.ancestors.begin(), b.ancestors.end(), a.label);
      return nested ? Outcome::unresolved : Outcome::conflict;
    }
    case CompareModel::variants: {
      // A negative tolerance is treated as zero, which leaves only match and conflict.
      const std::int32_t limit = std::max<std::int32_t>(options_.max_differences, 0);
      const std::int32_t d = count_differences(a.variants, b.variants, limit);
      if (d == 0) return Outcome::match;
      return d <= limit ? Outcome::unresolved : Outcome::conflict;
    }
    case CompareModel::steps: {  // the steps model: analysis/steps_model.hpp
      const std::int32_t limit = std::max<std::int32_t>(options_.max_differences, 0);
      const std::int32_t d = count_steps(a.markers, b.markers, limit);
      if (d == 0) return Outcome::match;
      return d <= limit ? Outcome::unresolved : Outcome::conflict;
    }
  }
  return Outcome::conflict;
}

// Parses both texts on each call; for many pairs, keep the readings and use the other overload.
Outcome HaplotypeModel::compare(std::string_view a, std::string_view b) const {
  return compare(read(a), read(b));
}

// The first letter differs by kind of key, so a label key cannot equal the key of a text kept as
// written. Under variants, 16126C gives V16126000c, the last letter being 'a' plus the base bits,
// here 2.
std::string HaplotypeModel::key(std::string_view text) const {
  switch (options_.model) {
    case CompareModel::exact:
      break;
    case CompareModel::haplogroup: {
      const std::string_view l = label(text);
      // No comparable label: falls through to the raw text, as compare() does for such strings.
      if (l.empty()) break;
      return "L" + std::string(l);
    }
    case CompareModel::variants: {
      const VariantList list = read_variants(text, options_.ignore_positions);
      std::string k = "V";
      for (const auto& v : list.variants) {
        k += std::to_string(v.position);
        k += static_cast<char>('a' + v.bases);
      }
      for (const std::string& u : list.unread) {
        k += '\0';
        k += u;
      }
      return k;
    }
    case CompareModel::steps:  // the steps model: analysis/steps_model.hpp
      return "S" + marker_key(read_markers(text));
  }
  return "T" + std::string(text);
}

bool HaplotypeModel::readable(std::string_view text) const {
  switch (options_.model) {
    case CompareModel::exact:
      return true;
    case CompareModel::haplogroup:
      return !text.empty() && is_letter(text[0]);
    case CompareModel::variants:
      // An empty text has no tokens and so counts as readable: a list with no variants.
      return read_variants(text, options_.ignore_positions).unread.empty();
    case CompareModel::steps:  // every token a MARKER=VALUE
      return read_markers(text).unread.empty();
  }
  return true;
}

// The view points into the caller's text and is valid only as long as that text is.
std::string_view HaplotypeModel::label(std::string_view text) const {
  return cut_label(comparable_label(text), options_.haplogroup_depth);
}

// Expects a label in comparable form, as the constructor stored them; the view refers to the
// string held in the map.
std::string_view HaplotypeModel::tree_parent(std::string_view l) const {
  const auto it = parent_.find(std::string(l));
  return it == parent_.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace matriline
