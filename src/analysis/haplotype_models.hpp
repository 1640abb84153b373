// How two haplotype strings compare: byte for byte, as haplogroup labels
// that may be reported to different depths, or as lists of variants against
// the reference sequence with a tolerance. Each pair of strings is one of
// match, unresolved or conflict; only a conflict is an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/steps_model.hpp"

namespace matriline {

enum class CompareModel : std::uint8_t { exact, haplogroup, variants, steps };

enum class Outcome : std::uint8_t { match, unresolved, conflict };

struct ModelOptions {
  CompareModel model = CompareModel::exact;
  // variants: differing positions up to this many are unresolved, more
  // conflict; steps: the same for repeat steps.
  std::int32_t max_differences = 1;
  // variants: positions whose length variants (insertions such as 315.1C,
  // deletions such as 309d) are left out: the C stretches around 309 and
  // 315 differ between sequencing runs more often than between mothers and
  // daughters.
  std::vector<std::int32_t> ignore_positions = {309, 315};
  // haplogroup: (label, parent label) pairs that add nestings the names do
  // not show, such as H below HV.
  std::vector<std::pair<std::string, std::string>> tree;
  // haplogroup: the segments each label keeps before it is compared (see
  // cut_label); 0 keeps them all.
  std::int32_t haplogroup_depth = 0;
};

// The model by name: exact, haplogroup, variants or steps.
bool model_named(std::string_view name, CompareModel& out);

// A haplotype read as a variant list: one entry per position (an insertion's
// place such as 315.1 is a position of its own), ascending.
struct VariantList {
  struct Variant {
    std::int64_t position;  // position * 1000 + insertion index
    std::uint8_t bases;     // A 1, C 2, G 4, T 8, deleted 16; several for an ambiguity code
  };
  std::vector<Variant> variants;
  // Tokens that are no variant, kept as texts: each differs from anything
  // but the same text.
  std::vector<std::string> unread;
};

// Reads a list such as "16126C 16169Y 73G 315.1C 523d" (blanks or commas
// between the variants; a leading reference base as in "A73G" is passed
// over), leaving out length variants at the `ignored` positions.
VariantList read_variants(std::string_view text, const std::vector<std::int32_t>& ignored);

// Differing positions of two lists, counted up to `limit` + 1 at most.
std::int32_t count_differences(const VariantList& a, const VariantList& b, std::int32_t limit);

// The comparable part of a haplogroup label: its leading run of letters and
// digits ("H1a+152" -> "H1a", "H1*" -> "H1").
std::string_view comparable_label(std::string_view label);

// The first `depth` segments of a comparable label, a segment being a run
// of letters or a run of digits ("C1b4" at depth 3 -> "C1b"); the label
// itself when it has no more, or when `depth` is 0.
std::string_view cut_label(std::string_view label, std::int32_t depth);

// The longest of a label's own shorter forms, cut where a run of letters
// meets a run of digits ("H1a" -> "H1", "H" -> ""): every shorter form of
// the label is one of this one's, or this one.
std::string_view shorter_label(std::string_view label);

// Compares haplotype strings under one model. The strings are read once
// each (by their haplotype code) and kept; compare() is then cheap.
class HaplotypeModel {
 public:
  explicit HaplotypeModel(ModelOptions options = {});

  CompareModel model() const { return options_.model; }
  bool is_exact() const { return options_.model == CompareModel::exact; }
  const ModelOptions& options() const { return options_; }

  // A string as the model reads it, made once per distinct string so that
  // the comparisons of a clan's haplotypes read nothing again.
  struct Reading {
    std::string text;
    std::string label;                   // haplogroup: the comparable part
    std::vector<std::string> ancestors;  // haplogroup: the labels above it, sorted
    VariantList variants;                // variants
    MarkerList markers;                  // steps (see analysis/steps_model.hpp)
  };
  Reading read(std::string_view text) const;
  Outcome compare(const Reading& a, const Reading& b) const;
  Outcome compare(std::string_view a, std::string_view b) const;

  // Whether the model can read the text: under haplogroup a label that
  // begins with a letter, under variants a list whose every token is a
  // variant; under exact any text. A value it cannot read is taken as not
  // sequenced.
  bool readable(std::string_view text) const;

  // haplogroup: the label that is compared, the comparable label cut to
  // --haplogroup-depth; and the tree's parent of a label ("" for none).
  std::string_view label(std::string_view text) const;
  std::string_view tree_parent(std::string_view label) const;

  // A text that two strings share when the model reads them the same way
  // (the comparable label; the variants, sorted): strings with one key
  // match. Unlike compare(), it does not see that an ambiguity code may
  // cover a base.
  std::string key(std::string_view text) const;

 private:
  ModelOptions options_;
  // haplogroup: the tree's parent of each comparable label.
  std::unordered_map<std::string, std::string> parent_;
};

}  // namespace matriline
