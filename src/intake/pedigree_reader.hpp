// The pedigree file reader: records in, the pedigree out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/diagnostics.hpp"
#include "model/line.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;
class SampleTable;
class KeptNames;

struct ReadOptions {
  std::string name = "pedigree";  // how diagnostics name the input
  char separator = ',';
  // The samples of a haplotype table, which replace the records' own
  // haplotype fields; none: the records' own.
  SampleTable* samples = nullptr;
  // IDs that mean no parent in a father or mother field (--missing-parents),
  // besides 0; sorted.
  std::vector<std::int32_t> missing_parents = {};
  // The line followed: under paternal each record's father and mother
  // fields trade places as it is read.
  Line line = Line::maternal;
  // Where the reader keeps the name of every unit, when they are wanted.
  KeptNames* names = nullptr;
};

// The IDs of a --missing-parents list for the native form, sorted: each
// value a whole integer in the signed 32-bit range, as an ID field holds
// it. A value that is none throws the usage RunError that says so.
std::vector<std::int32_t> native_parent_ids(const std::vector<std::string>& values);

// Reads the open input `fd` to its end into the tables of `start` (the
// reserved start tables, or empty ones) and returns the pedigree. A read
// that fails throws the input RunError that names the file and the reason.
Pedigree read_pedigree(int fd, Pedigree start, const ReadOptions& options, Diagnostics& diagnostics,
                       WorkerPool& pool);

// The same over bytes already in memory.
Pedigree read_pedigree_bytes(std::string_view bytes, Pedigree start, const ReadOptions& options,
                             Diagnostics& diagnostics, WorkerPool& pool);

}  // namespace matriline
