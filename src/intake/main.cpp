// The matriline program entry.
#include "intake/run_driver.hpp"

int main(int argc, char** argv) {
  return matriline::run_command_line(argc, argv);
}
