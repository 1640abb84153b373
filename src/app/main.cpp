// The matriline program entry.
#include "app/command_line.hpp"

int main(int argc, char** argv) {
  return matriline::run_command_line(argc, argv);
}
