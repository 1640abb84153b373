// The command line's options, each declared once: its names, its value, its
// help, what it applies to and how its value enters RunOptions. The parser,
// the checks of what an option applies to, and --help all read this table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/run_options.hpp"

namespace matriline {

// A setting that some options apply to alone: its name as the usage error
// says it ("--mutation-rate applies to --breaks"), and whether a run's
// options have it.
struct Condition {
  std::string_view text = {};
  bool (*holds)(const RunOptions& options) = nullptr;
};

// The sections of --help, in their order.
enum class OptionGroup { reports, input_forms, comparison, program };

// What an option does once it is read.
enum class OptionAction {
  set,             // enters its value (none for a switch) into RunOptions
  help,            // shows the help and ends
  version,         // shows the version and ends
  end_of_options,  // the arguments after it are not options
};

struct Option {
  std::string_view name = {};        // "--graph"
  std::string_view short_name = {};  // "-h"; empty: none
  // What the help calls the value, as "FILE" in "--graph FILE"; empty: the
  // option is a switch and takes no value.
  std::string_view value_name = {};
  // "--x needs <needs>" when no argument follows "--x". Empty: a missing
  // value is read as an empty one, and `set` judges it.
  std::string_view needs = {};
  // An empty value ("--x=" or "--x ''") is refused as a missing one.
  bool empty_is_missing = false;
  // The default as the help shows it, in brackets: where the help holds
  // default_mark, else after its last words. Empty: none shown.
  std::string_view shown_default = {};
  // The help's lines, '\n' between them, as --help shows them from column 20.
  std::string_view help = {};
  OptionGroup group = OptionGroup::reports;
  // The setting that the option applies to; nullptr: every run.
  const Condition* applies = nullptr;
  // Enters the value into the options; returns what is wrong with it, as it
  // follows the option's name in a usage error ("needs a file name"), or "".
  std::string (*set)(std::string_view value, RunOptions& options) = nullptr;
  OptionAction action = OptionAction::set;
};

inline constexpr std::string_view default_mark = "{}";

// Every option, in the order of --help; the options of one group together.
std::span<const Option> option_table();

// Every setting that options apply to, in the order they are checked once
// all arguments are read.
std::span<const Condition* const> conditions();

// What --help shows before the first group, before each group's options
// (indexed by OptionGroup; empty: nothing), and after the last group.
inline constexpr std::string_view help_opening =
    "Usage: matriline [OPTIONS] [PEDIGREE_FILE]\n"
    "\n"
    "Checks a pedigree against haplotypes inherited along the maternal line\n"
    "(such as mitochondrial DNA). Reads PEDIGREE_FILE [pdg_in.txt] and writes\n"
    "main_output.txt, misplaced_branches.txt, Table1.txt and Table2.txt.\n";
inline constexpr std::string_view group_headings[] = {
    "Options:\n",
    "Input forms:\n",
    "Comparison of two haplotypes (match, unresolved or conflict; only a\n"
    "conflict is an error):\n",
    "",
};
inline constexpr std::string_view help_closing =
    "Exit status: 0 normal end, 1 the run ended early, 2 usage error.\n";

}  // namespace matriline
