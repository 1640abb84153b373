// The pedigree file reader: records in, the pedigree out.
#pragma once

#include <string>
#include <string_view>

#include "model/diagnostics.hpp"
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
  // Where the reader keeps the name of every unit, when they are wanted.
  KeptNames* names = nullptr;
};

// Reads the open input `fd` to its end into the tables of `start` (the
// reserved start tables, or empty ones) and returns the pedigree. A read
// that fails throws the input RunError that names the file and the reason.
Pedigree read_pedigree(int fd, Pedigree start, const ReadOptions& options, Diagnostics& diagnostics,
                       WorkerPool& pool);

// The same over bytes already in memory.
Pedigree read_pedigree_bytes(std::string_view bytes, Pedigree start, const ReadOptions& options,
                             Diagnostics& diagnostics, WorkerPool& pool);

}  // namespace matriline
