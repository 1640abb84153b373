// The matriline program entry.
#include <malloc.h>

#include "intake/run_driver.hpp"

int main(int argc, char** argv) {
  // A run allocates and frees buffers of up to a few megabytes again and
  // again: the parsed records of each chunk of input, the blocks of report
  // text. Kept in the heap for reuse, rather than mapped anew each time and
  // handed back to the system, their pages are faulted in once, not for
  // every chunk.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return matriline::run_command_line(argc, argv);
}
