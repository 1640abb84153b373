// The command line: options, help and version, and the exit status.
#pragma once

#include <string>

namespace matriline {

// Parses the command line and runs; returns the exit status.
int run_command_line(int argc, char** argv);

std::string usage_text();

}  // namespace matriline
