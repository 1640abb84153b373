// What the processor offers beyond the instructions the build assumes,
// asked at run time, so that a hot loop may use an instruction of a newer
// processor while the program still runs on the older ones: the hot loop
// is compiled twice, once for the newer processors (marked with
// MATRILINE_POPCNT_TARGET), and the caller picks one by what the processor
// says.
#pragma once

// Marks a function compiled for x86-64 processors with the population count
// instruction: std::popcount in it, and in what is inlined into it, is that
// one instruction instead of a call into the compiler's library (the
// build's x86-64 baseline has no popcnt). Call such a function only when
// has_popcount_instruction() says so. Elsewhere the mark is empty.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MATRILINE_POPCNT_TARGET __attribute__((target("popcnt")))
#else
#define MATRILINE_POPCNT_TARGET
#endif

// Marks a function to be inlined wherever it is called, also into a
// function marked with MATRILINE_POPCNT_TARGET, so that its body is
// compiled for the caller's processor.
#if defined(__GNUC__) || defined(__clang__)
#define MATRILINE_INLINE_BODY inline __attribute__((always_inline))
#else
#define MATRILINE_INLINE_BODY inline
#endif

namespace matriline {

// Whether functions marked with MATRILINE_POPCNT_TARGET may run here: on
// x86-64, whether the processor has popcnt; elsewhere false, as the mark
// changes nothing there.
bool has_popcount_instruction();

}  // namespace matriline
