// Options, help and version, and the process's end.
#include "app/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "app/run.hpp"
#include "intake/pedigree_forms.hpp"

namespace matriline {

namespace {

// For "--name=VALUE", the value; for "--name" alone, an empty view with no
// data, telling that the value is the next argument; else nothing.
std::optional<std::string_view> option_value(std::string_view arg, std::string_view name) {
  if (arg == name) return std::string_view();
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
    return arg.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace

std::string usage_text() {
  return "Usage: matriline [OPTIONS] [PEDIGREE_FILE]\n"
         "\n"
         "Checks a pedigree against haplotypes inherited along the maternal line\n"
         "(such as mitochondrial DNA). Reads PEDIGREE_FILE [pdg_in.txt] and writes\n"
         "main_output.txt, misplaced_branches.txt, Table1.txt and Table2.txt.\n"
         "\n"
         "Options:\n"
         "  --detail          also write informative_list.txt, conflicting_all.txt,\n"
         "                    error_records.txt and explicit_matrix_of_conflicts.txt [off]\n"
         "  --output-dir DIR  write the reports into DIR, which must exist [.]\n"
         "  --graph FILE      also write FILE, a Graphviz DOT drawing of every maternal\n"
         "                    clan that holds a conflict [none]\n"
         "  --pairs MODE      pair records listed in main_output.txt: all, conflicts\n"
         "                    (the ERROR records) or none; the verdicts are the same [all]\n"
         "  --breaks FILE     also write FILE, a TSV table of the fewest events (links\n"
         "                    whose haplotype changes, samples off their line) that\n"
         "                    explain every maternal clan [none]\n"
         "  --mutation-rate R with --breaks: mutations per transmission; adds the number\n"
         "                    expected in each link's bracket [none]\n"
         "  --verdicts FILE   also write FILE, a TSV table of every sequenced individual:\n"
         "                    clan, conflicts, pruning's choice and ties, verdict [none]\n"
         "\n"
         "Input forms:\n"
         "  --format FORM     the form of PEDIGREE_FILE [native]: native (CR-ended\n"
         "                    records name,ID,father,mother[,haplotype]), table (delimited\n"
         "                    text with a header row), fam (PLINK .fam) or gedcom\n"
         "  --delimiter C     the table's delimiter: a byte, or tab [found from the\n"
         "                    header]\n"
         "  --columns LIST    the table's columns by role, as id=COL,mother=COL,\n"
         "                    father=COL,haplotype=COL,name=COL; COL a header name or a\n"
         "                    number from 1 [found by header name]\n"
         "  --haplotypes FILE take the haplotypes from FILE, a table with an ID and a\n"
         "                    haplotype column (one row per sample), instead of the\n"
         "                    pedigree's own haplotype fields\n"
         "  --missing LIST    haplotype values that mean not sequenced, comma-separated\n"
         "                    [empty,NA,N/A,.,-,?]\n"
         "\n"
         "Comparison of two haplotypes (match, unresolved or conflict; only a\n"
         "conflict is an error):\n"
         "  --compare MODEL   exact (equal bytes match, others conflict), haplogroup\n"
         "                    (labels such as H1a: a label above another, H1 over H1a1,\n"
         "                    is unresolved) or variants (lists such as 16126C 16169Y\n"
         "                    73G 315.1C 523d: up to --max-differences differing\n"
         "                    positions are unresolved, more conflict) [exact]\n"
         "  --haplogroup-tree FILE  haplogroup: a table of label and parent label for\n"
         "                    nestings the names do not show (H below HV) [none]\n"
         "  --max-differences N  variants: differing positions still unresolved [1]\n"
         "  --ignore-positions LIST  variants: positions whose insertions and\n"
         "                    deletions are left out, comma-separated, or none [309,315]\n"
         "\n"
         "  -h, --help        show this help and exit\n"
         "  --version         show the version and exit\n"
         "  --                end of options: the next argument is the pedigree file\n"
         "\n"
         "Exit status: 0 normal end, 1 the run ended early, 2 usage error.\n";
}

int run_command_line(int argc, char** argv) {
  RunOptions options;
  Console console;
  Diagnostics diagnostics;
  auto usage_error = [&](const std::string& why) {
    diagnostics.say(why);
    std::string text = usage_text();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return exit_usage;
  };
  bool options_done = false;
  bool missing_given = false;
  bool variants_setting = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The value of an option given as "--name VALUE": the next argument, or
    // an empty one when there is none.
    const auto next_value = [&]() -> std::string_view {
      return i + 1 < argc ? std::string_view(argv[++i]) : std::string_view("");
    };
    if (!options_done && !arg.empty() && arg[0] == '-') {
      if (arg == "--") {
        options_done = true;
      } else if (arg == "-h" || arg == "--help") {
        console.print(usage_text());
        return exit_ok;
      } else if (arg == "--version") {
        console.print("matriline " + std::string(version) + "\n");
        return exit_ok;
      } else if (arg == "--detail") {
        options.detail = true;
      } else if (arg == "--output-dir") {
        if (i + 1 >= argc) return usage_error("--output-dir needs a directory");
        options.output_dir = argv[++i];
        if (options.output_dir.empty()) return usage_error("--output-dir needs a directory");
      } else if (arg == "--graph") {
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
          return usage_error("--graph needs a file name");
        options.graph = argv[++i];
      } else if (arg.rfind("--graph=", 0) == 0) {
        options.graph = std::string(arg.substr(8));
        if (options.graph.empty()) return usage_error("--graph needs a file name");
      } else if (const std::optional<std::string_view> form = option_value(arg, "--format")) {
        const std::string_view text = form->data() != nullptr ? *form : next_value();
        const std::optional<InputForm> chosen = form_named(text);
        if (!chosen) return usage_error("--format needs native, table, fam or gedcom");
        options.form.form = *chosen;
      } else if (const std::optional<std::string_view> d = option_value(arg, "--delimiter")) {
        const std::string_view text = d->data() != nullptr ? *d : next_value();
        if (text == "tab" || text == "\\t")
          options.form.delimiter = '\t';
        else if (text.size() == 1 && text[0] != '"' && text[0] != '\r' && text[0] != '\n')
          options.form.delimiter = text[0];
        else
          return usage_error("--delimiter needs one byte (not a quote or a line end), or tab");
      } else if (const std::optional<std::string_view> c = option_value(arg, "--columns")) {
        options.form.columns = std::string(c->data() != nullptr ? *c : next_value());
        if (options.form.columns.empty()) return usage_error("--columns needs a list");
      } else if (const std::optional<std::string_view> h = option_value(arg, "--haplotypes")) {
        options.haplotypes = std::string(h->data() != nullptr ? *h : next_value());
        if (options.haplotypes.empty()) return usage_error("--haplotypes needs a file name");
      } else if (const std::optional<std::string_view> m = option_value(arg, "--missing")) {
        if (m->data() == nullptr && i + 1 >= argc) return usage_error("--missing needs a list");
        missing_given = true;
        options.form.missing.haplotype =
            parse_missing_list(m->data() != nullptr ? *m : std::string_view(argv[++i]));
      } else if (arg == "--pairs" || arg.rfind("--pairs=", 0) == 0) {
        std::string_view mode;
        if (arg == "--pairs") {
          if (i + 1 >= argc) return usage_error("--pairs needs all, conflicts or none");
          mode = argv[++i];
        } else {
          mode = arg.substr(8);
        }
        if (mode == "all")
          options.pairs = PairListing::all;
        else if (mode == "conflicts")
          options.pairs = PairListing::conflicts;
        else if (mode == "none")
          options.pairs = PairListing::none;
        else
          return usage_error("--pairs takes all, conflicts or none, not " + quoted(mode));
      } else if (const std::optional<std::string_view> b = option_value(arg, "--breaks")) {
        options.breaks = std::string(b->data() != nullptr ? *b : next_value());
        if (options.breaks.empty()) return usage_error("--breaks needs a file name");
      } else if (const std::optional<std::string_view> v = option_value(arg, "--verdicts")) {
        options.verdicts = std::string(v->data() != nullptr ? *v : next_value());
        if (options.verdicts.empty()) return usage_error("--verdicts needs a file name");
      } else if (const std::optional<std::string_view> r = option_value(arg, "--mutation-rate")) {
        const std::string text(r->data() != nullptr ? *r : next_value());
        char* end = nullptr;
        const double rate = text.empty() ? -1 : std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(rate >= 0 && rate <= 1))
          return usage_error("--mutation-rate needs a number from 0 to 1, not " + quoted(text));
        options.mutation_rate = rate;
      } else if (const std::optional<std::string_view> m = option_value(arg, "--compare")) {
        const std::string_view text = m->data() != nullptr ? *m : next_value();
        if (!model_named(text, options.model.model))
          return usage_error("--compare takes exact, haplogroup or variants, not " + quoted(text));
      } else if (const std::optional<std::string_view> t = option_value(arg, "--haplogroup-tree")) {
        options.haplogroup_tree = std::string(t->data() != nullptr ? *t : next_value());
        if (options.haplogroup_tree.empty())
          return usage_error("--haplogroup-tree needs a file name");
      } else if (const std::optional<std::string_view> n = option_value(arg, "--max-differences")) {
        const std::string_view text = n->data() != nullptr ? *n : next_value();
        std::int32_t value = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
          return usage_error("--max-differences needs a number from 0, not " + quoted(text));
        options.model.max_differences = value;
        variants_setting = true;
      } else if (const std::optional<std::string_view> l =
                     option_value(arg, "--ignore-positions")) {
        if (l->data() == nullptr && i + 1 >= argc)
          return usage_error("--ignore-positions needs a list");
        const std::string_view text = l->data() != nullptr ? *l : std::string_view(argv[++i]);
        options.model.ignore_positions.clear();
        variants_setting = true;
        if (text != "none" && !text.empty()) {
          for (std::size_t from = 0; from <= text.size();) {
            const std::size_t comma = std::min(text.find(',', from), text.size());
            const std::string_view item = text.substr(from, comma - from);
            std::int32_t value = 0;
            const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
            if (item.empty() || ec != std::errc() || end != item.data() + item.size() || value < 1)
              return usage_error(
                  "--ignore-positions needs positions from 1, comma-separated, not " +
                  quoted(item));
            options.model.ignore_positions.push_back(value);
            from = comma + 1;
          }
        }
      } else if (arg.rfind("--output-dir=", 0) == 0) {
        options.output_dir = std::string(arg.substr(13));
        if (options.output_dir.empty()) return usage_error("--output-dir needs a directory");
      } else {
        return usage_error("unknown option " + quoted(arg));
      }
      continue;
    }
    // The first argument that is not an option names the input; further
    // ones are ignored.
    if (!options.has_path) {
      options.has_path = true;
      options.path = std::string(arg);
    }
  }
  if (!options.haplogroup_tree.empty() && options.model.model != CompareModel::haplogroup)
    return usage_error("--haplogroup-tree applies to --compare haplogroup");
  if (variants_setting && options.model.model != CompareModel::variants)
    return usage_error("--max-differences and --ignore-positions apply to --compare variants");
  if (missing_given && options.form.form == InputForm::native && options.haplotypes.empty())
    return usage_error("--missing applies to --format table, fam or gedcom, or to --haplotypes");
  if (options.mutation_rate && options.breaks.empty())
    return usage_error("--mutation-rate applies to --breaks");
  const bool table = options.form.form == InputForm::table;
  if (!table && (options.form.delimiter != 0 || !options.form.columns.empty()))
    return usage_error("--delimiter and --columns apply to --format table");
  // The process ends right after the run: what the run leaves stays on this
  // frame, reachable for leak checkers, while exit() ends the process
  // without freeing it.
  std::shared_ptr<void> remains;
  const int status = run(options, console, diagnostics, &remains);
  std::exit(status);
}

}  // namespace matriline
