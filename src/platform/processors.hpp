// The processors the process may run on, as its affinity mask allows (a
// run under taskset, or in a container limited to a few cores).
#pragma once

namespace matriline {

// The processors in the process's affinity mask; the machine's when the
// mask cannot be read. At least 1.
unsigned usable_processors();

}  // namespace matriline
