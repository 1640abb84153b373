// The command line: options, help and version, and the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/run_options.hpp"

namespace matriline {

// What the arguments ask for: a run with `options`, the help, the version,
// or nothing but the usage error `error` (what follows "matriline: ").
struct CommandLine {
  enum class Ask { run, help, version, usage_error };
  Ask ask = Ask::run;
  RunOptions options;
  std::string error;
};

// Reads the arguments after the program's name, by the option table: the
// first wrong one ends the reading with its usage error; the settings that
// some options apply to are checked once all are read.
CommandLine parse_command_line(std::span<const std::string_view> args);

// Parses the command line and runs; returns the exit status.
int run_command_line(int argc, char** argv);

// What --help shows, from the option table.
std::string usage_text();

}  // namespace matriline
