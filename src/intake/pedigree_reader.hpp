// The pedigree file reader: splits the input into CR-ended records and each
// record into fields, and enters them into the tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "intake/run_state.hpp"

namespace matriline {

// Reads the open input `fd` to its end. `name` is how diagnostics name the
// file. A read that fails ends the run (state.halted) with a message.
void read_pedigree(RunState& state, int fd, const std::string& name);

// The same over bytes already in memory.
void read_pedigree_bytes(RunState& state, std::string_view bytes, const std::string& name);

// Enters one record text (the bytes before its CR, LF bytes removed).
void enter_record(RunState& state, std::string_view text);

// Outcome of reading one integer field.
enum class IntField { ok, no_integer, out_of_range };

// Reads an integer at `pos`: whitespace, an optional sign right before the
// digits, then digits up to the first other byte, whose place goes to `stop`.
IntField read_int_field(std::string_view text, std::size_t pos, std::int32_t& value,
                        std::size_t* stop = nullptr);

}  // namespace matriline
