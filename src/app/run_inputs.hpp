// What a run reads and checks before it touches any report: a pedigree of a
// text form (read whole, its form and header checked), a haplotype table and
// a haplogroup tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/haplotype_models.hpp"
#include "app/run.hpp"
#include "intake/text_registration.hpp"
#include "model/diagnostics.hpp"

namespace matriline {

struct PreparedInput {
  std::string pedigree_bytes;  // a text form's, read whole from its file
  std::optional<SampleTable> samples;
  ModelOptions model;  // the comparison's, with the rows of --haplogroup-tree
};

// Reads and checks what `options` ask for besides the pedigree itself. The
// pedigree comes from `fd`, or from `in_memory` when given (then the
// haplotype table is `haplotypes_in_memory`, and no tree file is read).
// False once it has said why the run cannot go on; a file too large for
// memory is one of those reasons.
bool prepare_input(const RunOptions& options, int fd, const std::string& name,
                   std::string_view* in_memory, std::string_view haplotypes_in_memory,
                   PreparedInput& out, Diagnostics& diagnostics);

}  // namespace matriline
