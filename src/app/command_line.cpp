// Options, help and version, and the process's end.
#include "app/command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/run.hpp"

namespace matriline {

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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
  // The process ends right after the run: what the run leaves stays on this
  // frame, reachable for leak checkers, while exit() ends the process
  // without freeing it.
  std::shared_ptr<void> remains;
  const int status = run(options, console, diagnostics, &remains);
  std::exit(status);
}

}  // namespace matriline
