// The table of the command line's options, the settings they apply to, and
// how each value enters RunOptions.
#include "app/option_table.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/pedigree_forms.hpp"
#include "intake/text_registration.hpp"
#include "model/diagnostics.hpp"

namespace matriline {

namespace {

// A whole decimal number, all of `text`; no sign, no spaces.
std::optional<std::int32_t> whole_number(std::string_view text) {
  // from_chars reads a leading minus but no plus sign, so "-3" comes back as -3; a caller with a
  // lower bound has to test it itself, as set_plan_size() and set_max_differences() do.
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer has to reach the end of the text, or "12x" would pass as 12. A number beyond
  // 32 bits, such as 2147483648, sets ec and gives no value instead of a wrapped one.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Like every setter here, returns an empty string when the value is taken, and otherwise the rest
// of an error sentence, without the option's name. An unknown form leaves `options` as it was.
std::string set_format(std::string_view text, RunOptions& options) {
  const std::optional<InputForm> form = form_named(text);
  if (!form) return "needs native, table, fam or gedcom";
  options.form.form = *form;
  // Recorded apart from the form itself, so that a native form that was asked for can be told from
  // the default one.
  options.form.form_given = true;
  return {};
}

// Turns the option's text into the single byte stored as the table's delimiter. The length is
// counted in bytes, so a character that takes two or more in UTF-8 is refused, and so is an empty
// text.
std::string set_delimiter(std::string_view text, RunOptions& options) {
  // The second spelling is the two characters backslash and t, as a shell passes them on from
  // quotes. A real tab byte has length 1 and is taken by the next branch.
  if (text == "tab" || text == "\\t")
    options.form.delimiter = '\t';
  else if (text.size() == 1 && text[0] != '"' && text[0] != '\r' && text[0] != '\n')
    options.form.delimiter = text[0];
  else
    return "needs one byte (not a quote or a line end), or tab";
  return {};
}

// The words are matched whole and in lower case; another word leaves the listing as it was and is
// quoted in the answer.
std::string set_pairs(std::string_view mode, RunOptions& options) {
  if (mode == "all")
    options.pairs = PairListing::all;
  else if (mode == "conflicts")
    options.pairs = PairListing::conflicts;
  else if (mode == "none")
    options.pairs = PairListing::none;
  else
    return "takes all, conflicts or none, not " + quoted(mode);
  return {};
}

// Takes a decimal or an exponent form, such as 0.002 or 2e-3, with both 0 and 1 allowed. The rate
// is stored only after the whole text has passed.
std::string set_mutation_rate(std::string_view value, RunOptions& options) {
  // strtod needs a text that ends in a null byte, which a string_view doesn't promise, hence the
  // copy.
  const std::string text(value);
  char* end = nullptr;
  // An empty text never reaches strtod, so `end` stays null then. The -1 only stands in for a rate
  // that was not read.
  const double rate = text.empty() ? -1 : std::strtod(text.c_str(), &end);
  // The test for empty text must come first, since it keeps the null `end` from being read. The
  // range is tested in the negated form because strtod also reads "nan": both comparisons are
  // false for it, so it is refused, where `rate < 0 || rate > 1` would let it through.
  if (text.empty() || *end != '\0' || !(rate >= 0 && rate <= 1))
    return "needs a number from 0 to 1, not " + quoted(text);
  options.mutation_rate = rate;
  return {};
}

// --line.
std::string set_line(std::string_view text, RunOptions& options) {
  // Only the choice is stored here, beside the other settings of the input form; no row of the
  // table makes another option depend on it.
  if (text == "maternal")
    options.form.line = Line::maternal;
  else if (text == "paternal")
    options.form.line = Line::paternal;
  else
    return "takes maternal or paternal, not " + quoted(text);
  return {};
}

// The answers' settings: the plan's length, and the ages at which a
// mother can have a child, MIN,MAX in years.
std::string set_plan_size(std::string_view text, RunOptions& options) {
  const std::optional<std::int32_t> value = whole_number(text);
  // The range test is made only when there is a number, as || stops at the first true part. Zero
  // and negative numbers are refused with the same message as a text that is no number.
  if (!value || *value < 1) return "needs a number from 1, not " + quoted(text);
  options.plan_size = *value;
  return {};
}

// Splits at the first comma and reads each side as a whole number: "15,50" gives 15 and 50. In
// "15,50,60" the second side is "50,60", which is no whole number, so the text is refused.
std::string set_parent_age(std::string_view text, RunOptions& options) {
  const std::size_t comma = text.find(',');
  // Without a comma neither side is read, and both stay empty. The test also keeps `comma + 1`
  // below from wrapping round to 0, which would read the whole text as the maximum.
  const std::optional<std::int32_t> least =
      comma == std::string_view::npos ? std::nullopt : whole_number(text.substr(0, comma));
  const std::optional<std::int32_t> most =
      comma == std::string_view::npos ? std::nullopt : whole_number(text.substr(comma + 1));
  // Equal ends are allowed, so "20,20" asks for exactly one age. Both numbers must be there before
  // they are compared, which the order of the tests ensures.
  if (!least || !most || *least > *most)
    return "needs two numbers of years, MIN,MAX with MIN at most MAX, not " + quoted(text);
  options.parent_age = {*least, *most};
  return {};
}

std::string set_model(std::string_view text, RunOptions& options) {
  // model_named() gets the setting itself to write to and tells by its result whether it knows the
  // name, so nothing is left to assign here.
  if (!model_named(text, options.model.model))
    return "takes exact, haplogroup, variants or steps, not " + quoted(text);
  return {};
}

std::string set_max_differences(std::string_view text, RunOptions& options) {
  const std::optional<std::int32_t> value = whole_number(text);
  // Unlike the plan's size, 0 is a valid value: a single difference is then already more than the
  // limit, and so a conflict.
  if (!value || *value < 0) return "needs a number from 0, not " + quoted(text);
  options.model.max_differences = *value;
  return {};
}

// A number of segments from 1.
std::string set_haplogroup_depth(std::string_view text, RunOptions& options) {
  const std::optional<std::int32_t> value = whole_number(text);
  // The depth starts at 1 because a label cut to 0 segments would leave nothing to compare.
  if (!value || *value < 1) return "needs a number from 1, not " + quoted(text);
  options.model.haplogroup_depth = *value;
  return {};
}

// "none" leaves no position out; an empty list is refused like an empty
// item ("309,,315").
std::string set_ignore_positions(std::string_view text, RunOptions& options) {
  std::vector<std::int32_t>& positions = options.model.ignore_positions;
  // The list given replaces the one already there, be it the default or that of an earlier
  // --ignore-positions. The clearing comes before the test for "none", which relies on it to leave
  // the list empty.
  positions.clear();
  if (text == "none") return {};
  // The bound is <= so that an item after the last comma is looked at even when it is empty. For
  // "309," the second round starts at 4, the text's length, finds an empty item and refuses it.
  // For "309" the next start is 4, past the length of 3, and the loop ends. An empty text gets one
  // round, and is refused.
  for (std::size_t from = 0; from <= text.size();) {
    // With no further comma, find() gives npos; the minimum turns it into the text's end, so the
    // last item needs no case of its own and `comma + 1` can't wrap round to 0.
    const std::size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view item = text.substr(from, comma - from);
    const std::optional<std::int32_t> position = whole_number(item);
    // The message quotes only the item that is wrong, not the whole list. The items before it are
    // already stored by then, so the settings are not fit for use after a refusal.
    if (!position || *position < 1)
      return "needs positions from 1, comma-separated, not " + quoted(item);
    // Positions are kept in the order given, repeated ones included.
    positions.push_back(*position);
    from = comma + 1;
  }
  return {};
}

// --graph-clans: a whole number from 1 alone is a number of clans; anything
// else is a list of IDs (an ID that is a number is named twice, "12,12").
std::string set_graph_clans(std::string_view text, RunOptions& options) {
  // The number and the list exclude each other. Both are emptied first, so that a later
  // --graph-clans replaces an earlier one of the other kind, and exactly one of them is set when
  // the value is taken.
  options.graph_clans.reset();
  options.graph_clan_ids.clear();
  // "12" is a number of clans. "12,12" stops the reading at its comma, so it goes on to the list
  // and gives the ID 12 twice. Digits too large for 32 bits, such as 99999999999, are no number
  // here either and become a single ID.
  if (const std::optional<std::int32_t> count = whole_number(text)) {
    // 0 and negative numbers are refused here and don't fall through to the list, where they would
    // pass as IDs. The test also makes the cast to an unsigned size below keep the value.
    if (*count < 1)
      return "needs a number of clans from 1, or IDs, comma-separated, not " + quoted(text);
    options.graph_clans = static_cast<std::size_t>(*count);
    return {};
  }
  // Walks the items as set_ignore_positions() does, so "A,,B" and "A," are refused for their empty
  // item. Whether an ID exists can't be told here, where only the options are known.
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view id = text.substr(from, comma - from);
    if (id.empty())
      return "needs a number of clans from 1, or IDs, comma-separated, not " + quoted(text);
    // IDs are taken byte for byte: spaces around a comma become part of the ID.
    options.graph_clan_ids.emplace_back(id);
    from = comma + 1;
  }
  return {};
}

// A condition pairs the words that name the needed setting with a test of the finished options. An
// empty file name counts as not asked for, here and in the other conditions on files, which is why
// the rows for these files set empty_is_missing.
constexpr Condition drawing_asked = {
    "--graph or --html", [](const RunOptions& o) { return !o.graph.empty() || !o.html.empty(); }};

// Serves both --haplogroup-tree and --haplogroup-depth. The test sees the model that holds after
// the last --compare, so the order of the options on the command line doesn't matter.
constexpr Condition haplogroup_model = {"--compare haplogroup", [](const RunOptions& o) {
                                          return o.model.model == CompareModel::haplogroup;
                                        }};
// --max-differences serves the steps model too (--ignore-positions has no
// effect there); the message names the variants model, as it always has.
constexpr Condition variants_model = {"--compare variants", [](const RunOptions& o) {
                                        return o.model.model == CompareModel::variants ||
                                               o.model.model == CompareModel::steps;
                                      }};
// Serves --missing. The words contain "or to" because they continue a sentence that already has
// its first "to". The native form alone fails the test; with a haplotype table it passes, as that
// table is text as well.
constexpr Condition text_form_or_haplotypes = {
    "--format table, fam or gedcom, or to --haplotypes",
    [](const RunOptions& o) { return o.form.form != InputForm::native || !o.haplotypes.empty(); }};
constexpr Condition breaks_table = {"--breaks",
                                    [](const RunOptions& o) { return !o.breaks.empty(); }};
// The answers: --plan-size applies to --plan, and --parent-age to --breaks
// (a condition of its own, so that the message of --mutation-rate stays).
constexpr Condition plan_table = {"--plan", [](const RunOptions& o) { return !o.plan.empty(); }};
constexpr Condition candidate_table = {"--breaks",
                                       [](const RunOptions& o) { return !o.breaks.empty(); }};
// Serves --delimiter and --columns. The fam and gedcom forms fail it too, since their layout is
// fixed and has no columns to choose.
constexpr Condition table_form = {
    "--format table", [](const RunOptions& o) { return o.form.form == InputForm::table; }};
// Narrower than the condition of --missing: --haplotype-columns describes only the separate
// haplotype table, so a text form of the pedigree is not enough.
constexpr Condition haplotype_table = {"--haplotypes",
                                       [](const RunOptions& o) { return !o.haplotypes.empty(); }};

// Every condition that a row names in .applies is listed here, once, even when several rows share
// it. A new condition has to be added here as well as to its row, or conditions() won't hand it
// out.
constexpr const Condition* checked_conditions[] = {
    &haplogroup_model, &variants_model, &text_form_or_haplotypes,
    &breaks_table,     &table_form,     &drawing_asked,
    &haplotype_table,  &plan_table,     &candidate_table};

// Each row holds an option's names, its help and its effect. A row has either .set, which stores a
// value, or .action, for the options that store nothing. Designated initializers must follow the
// order in which Option declares its members, so a new row has to keep the order seen here.
// .shown_default is only text for the help: changing it doesn't change the default, and the two
// must be kept in step by hand.
constexpr Option options[] = {
    // The reports.
    {.name = "--detail",
     .shown_default = "off",
     .help = "also write informative_list.txt, conflicting_all.txt,\n"
             "error_records.txt and explicit_matrix_of_conflicts.txt",
     .set =
         [](std::string_view, RunOptions& o) {
           // The option takes no value, so the text is ignored. The result is written
           // std::string() because a lambda without a stated return type can't return {} as the
           // named setters do.
           o.detail = true;
           return std::string();
         }},
    {.name = "--output-dir",
     .value_name = "DIR",
     .needs = "a directory",
     .empty_is_missing = true,
     .shown_default = ".",
     .help = "write the reports into DIR, which must exist",
     .set =
         [](std::string_view dir, RunOptions& o) {
           // Only stored: whether the directory exists is not looked at here.
           o.output_dir = dir;
           return std::string();
         }},
    {.name = "--graph",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "also write FILE, a Graphviz DOT drawing of every maternal\n"
             "clan that holds a conflict",
     .set =
         [](std::string_view file, RunOptions& o) {
           // A name here also satisfies drawing_asked, and so makes --graph-clans apply.
           o.graph = file;
           return std::string();
         }},
    {.name = "--graph-clans",
     .value_name = "N|ID,...",
     .needs = "a number or a list",
     .empty_is_missing = true,
     .shown_default = "50",
     .help = "the clans that --graph and --html draw: the N with the\n"
             "most conflicts, or those of the individuals named",
     .applies = &drawing_asked,
     .set = set_graph_clans},
    {.name = "--html",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "also write FILE, a report page to open in a browser: the\n"
             "summary, the verdicts, the breaks and the drawn clans",
     .set =
         [](std::string_view file, RunOptions& o) {
           // Either this or --graph is enough for drawing_asked, as the page shows the drawn clans
           // too.
           o.html = file;
           return std::string();
         }},
    {.name = "--pairs",
     .value_name = "MODE",
     .needs = "all, conflicts or none",
     .shown_default = "all",
     .help = "pair records listed in main_output.txt: all, conflicts\n"
             "(ERROR, and UNRESOLVED under a model) or none; the\n"
             "verdicts are the same",
     .set = set_pairs},
    {.name = "--breaks",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "also write FILE, a TSV table of the fewest events (links\n"
             "whose haplotype changes, samples off their line) that\n"
             "explain every maternal clan",
     .set =
         [](std::string_view file, RunOptions& o) {
           // A name here satisfies both breaks_table and candidate_table, and so makes
           // --mutation-rate and --parent-age apply.
           o.breaks = file;
           return std::string();
         }},
    {.name = "--mutation-rate",
     .value_name = "R",
     .shown_default = "none",
     .help = "with --breaks: mutations per transmission; adds the number\n"
             "expected in each link's bracket",
     .applies = &breaks_table,
     .set = set_mutation_rate},
    {.name = "--verdicts",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "also write FILE, a TSV table of every sequenced individual:\n"
             "clan, conflicts, pruning's choice and ties, verdict",
     .set =
         [](std::string_view file, RunOptions& o) {
           o.verdicts = file;
           return std::string();
         }},
    // The answers: the lineage of everyone, whom to sequence next, and the
    // ages of mothers for the candidate mothers of --breaks.
    {.name = "--lineages",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "also write FILE, a TSV table of every individual: clan,\n"
             "observed and inferred haplotype, certainty, lineage",
     .set =
         [](std::string_view file, RunOptions& o) {
           o.lineages = file;
           return std::string();
         }},
    {.name = "--plan",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "also write FILE, a TSV table of the unsequenced individuals\n"
             "to sequence next, each testing the most untested links",
     .set =
         [](std::string_view file, RunOptions& o) {
           // --plan-size depends on this name through plan_table; without it no plan is asked for.
           o.plan = file;
           return std::string();
         }},
    {.name = "--plan-size",
     .value_name = "N",
     .shown_default = "20",
     .help = "with --plan: the most individuals it lists",
     .applies = &plan_table,
     .set = set_plan_size},
    {.name = "--parent-age",
     .value_name = "MIN,MAX",
     .shown_default = "none",
     .help = "with --breaks: a candidate mother was born MIN to\n"
             "MAX years before the child, where birth years are known",
     .applies = &candidate_table,
     .set = set_parent_age},
    {.name = "--summary",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "also write FILE, a JSON object for pipelines: the figures\n"
             "of Table1.txt and Table2.txt, verdict and warning counts,\n"
             "the time and memory of each step",
     .set =
         [](std::string_view file, RunOptions& o) {
           o.summary = file;
           return std::string();
         }},

    // The input forms.
    {.name = "--format",
     .value_name = "FORM",
     .shown_default = "native",
     .help = "the form of PEDIGREE_FILE {}: native (CR-ended\n"
             "records name,ID,father,mother[,haplotype]), table (delimited\n"
             "text with a header row), fam (PLINK .fam) or gedcom",
     .group = OptionGroup::input_forms,
     .set = set_format},
    {.name = "--delimiter",
     .value_name = "C",
     .shown_default = "found from the header",
     .help = "the table's delimiter: a byte, or tab",
     .group = OptionGroup::input_forms,
     .applies = &table_form,
     .set = set_delimiter},
    {.name = "--columns",
     .value_name = "LIST",
     .needs = "a list",
     .empty_is_missing = true,
     .shown_default = "found by header name",
     .help = "the table's columns by role, as id=COL,mother=COL,\n"
             "father=COL,haplotype=COL,name=COL,family=COL,sex=COL,\n"
             "birth=COL,herd=COL; COL a header name or a number from 1;\n"
             "markers=FIRST..LAST joins one column per Y-STR marker into\n"
             "the haplotype",
     .group = OptionGroup::input_forms,
     .applies = &table_form,
     .set =
         [](std::string_view list, RunOptions& o) {
           // The list is kept as text and not taken apart here, so this setter accepts a malformed
           // one without a message.
           o.form.columns = list;
           return std::string();
         }},
    {.name = "--haplotypes",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .help = "take the haplotypes from FILE, a table with an ID and a\n"
             "haplotype column (one row per sample), instead of the\n"
             "pedigree's own haplotype fields",
     .group = OptionGroup::input_forms,
     .set =
         [](std::string_view file, RunOptions& o) {
           // This one name satisfies two conditions, haplotype_table for --haplotype-columns and
           // text_form_or_haplotypes for --missing, also when the pedigree is in the native form.
           o.haplotypes = file;
           return std::string();
         }},
    {.name = "--haplotype-columns",
     .value_name = "LIST",
     .needs = "a list",
     .empty_is_missing = true,
     .shown_default = "found by header name",
     .help = "the haplotype table's columns by role, as id=COL,\n"
             "haplotype=COL,family=COL; COL a header name or a number\n"
             "from 1",
     .group = OptionGroup::input_forms,
     .applies = &haplotype_table,
     .set =
         [](std::string_view list, RunOptions& o) {
           o.form.haplotype_columns = list;
           return std::string();
         }},
    {.name = "--missing",
     .value_name = "LIST",
     .needs = "a list",
     .shown_default = "empty,NA,N/A,.,-,?",
     .help = "haplotype values that mean not sequenced, comma-separated,\n"
             "besides 0 and values with no letter and no digit",
     .group = OptionGroup::input_forms,
     .applies = &text_form_or_haplotypes,
     .set =
         [](std::string_view list, RunOptions& o) {
           // The list is taken apart at once and replaces the values held before, so the defaults
           // shown apply only if they are named again. The row leaves out empty_is_missing, unlike
           // that of --missing-parents.
           o.form.missing.haplotype = parse_missing_list(list);
           return std::string();
         }},

    {.name = "--missing-parents",
     .value_name = "LIST",
     .needs = "a list",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "more parent values that mean none, comma-separated: in\n"
             "the text forms besides empty,0,NA,N/A,.,-,?; in the native\n"
             "form, IDs",
     .group = OptionGroup::input_forms,
     .set =
         [](std::string_view list, RunOptions& o) {
           // Stored apart from the built-in values, as these add to them and don't replace them.
           // The row has no .applies because the option serves the native form as well, where the
           // values are IDs.
           o.form.missing.more_parents = parse_missing_list(list);
           return std::string();
         }},

    {.name = "--encoding",
     .value_name = "ENC",
     .needs = "auto, utf-8, latin1 or cp1252",
     .shown_default = "auto",
     .help = "how text is read: the text forms, the haplotype table and\n"
             "the native form's names: auto (UTF-8 when it is valid, else\n"
             "Windows-1252), utf-8, latin1 or cp1252; GEDCOM follows its\n"
             "CHAR line",
     .group = OptionGroup::input_forms,
     .set =
         [](std::string_view name, RunOptions& o) {
           const std::optional<TextEncoding> encoding = encoding_named(name);
           // Both returns must give the same type, as the lambda's return type is deduced from
           // them. An unknown name returns before the assignment and leaves the encoding as it
           // was.
           if (!encoding) return "takes auto, utf-8, latin1 or cp1252, not " + quoted(name);
           o.form.encoding = *encoding;
           return std::string();
         }},

    // The comparison of two haplotypes.
    // The line followed (--line).
    {.name = "--line",
     .value_name = "LINE",
     .shown_default = "maternal",
     .help = "the line followed: maternal (mother links, as mtDNA) or\n"
             "paternal (father links, as the Y chromosome)",
     .group = OptionGroup::comparison,
     .set = set_line},
    {.name = "--compare",
     .value_name = "MODEL",
     .shown_default = "exact",
     .help = "exact (equal bytes match, others conflict), haplogroup\n"
             "(labels such as H1a: a label above another, H1 over H1a1,\n"
             "is unresolved), variants (lists such as 16126C 16169Y\n"
             "73G 315.1C 523d: up to --max-differences differing\n"
             "positions are unresolved, more conflict) or steps (Y-STR\n"
             "markers such as DYS393=13 DYS385=11-14: up to\n"
             "--max-differences repeat steps are unresolved, more conflict)",
     .group = OptionGroup::comparison,
     .set = set_model},
    {.name = "--haplogroup-tree",
     .value_name = "FILE",
     .needs = "a file name",
     .empty_is_missing = true,
     .shown_default = "none",
     .help = "haplogroup: a table of label and parent label for\n"
             "nestings the names do not show (H below HV)",
     .group = OptionGroup::comparison,
     .applies = &haplogroup_model,
     .set =
         [](std::string_view file, RunOptions& o) {
           // Only the file's name is kept here. It has no effect under another model, which is why
           // the row names haplogroup_model.
           o.haplogroup_tree = file;
           return std::string();
         }},
    {.name = "--haplogroup-depth",
     .value_name = "N",
     .shown_default = "none",
     .help = "haplogroup: compare labels cut to their first N\n"
             "segments, runs of letters or digits (C1b4 at 3: C1b)",
     .group = OptionGroup::comparison,
     .applies = &haplogroup_model,
     .set = set_haplogroup_depth},
    {.name = "--max-differences",
     .value_name = "N",
     .shown_default = "1",
     .help = "variants: differing positions still unresolved; steps:\n"
             "repeat steps still unresolved",
     .group = OptionGroup::comparison,
     .applies = &variants_model,
     .set = set_max_differences},
    {.name = "--ignore-positions",
     .value_name = "LIST",
     .needs = "a list",
     .shown_default = "309,315",
     .help = "variants: positions whose insertions and\n"
             "deletions are left out, comma-separated, or none",
     .group = OptionGroup::comparison,
     .applies = &variants_model,
     .set = set_ignore_positions},

    // The program itself.
    {.name = "--help",
     .short_name = "-h",
     .help = "show this help and exit",
     .group = OptionGroup::program,
     .action = OptionAction::help},
    {.name = "--version",
     .help = "show the version and exit",
     .group = OptionGroup::program,
     .action = OptionAction::version},
    {.name = "--",
     .help = "end of options: the next argument is the pedigree file",
     .group = OptionGroup::program,
     .action = OptionAction::end_of_options},
};

}  // namespace

// The span views the constant array above, which lives as long as the program, so callers may keep
// it and pointers to its rows. Its length follows from the array, and a new row needs no count
// changed.
std::span<const Option> option_table() {
  return options;
}

// Hands out the very pointers that the rows hold in .applies, so a row can be matched to its
// condition by address. That tells breaks_table from candidate_table, whose words and tests are
// alike.
std::span<const Condition* const> conditions() {
  return checked_conditions;
}

}  // namespace matriline
