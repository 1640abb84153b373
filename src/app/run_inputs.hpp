// What a run reads and checks before it touches any report: a pedigree of a
// text form (read whole, its form and header checked), a haplotype table and
// a haplogroup tree.
#pragma once

#include <optional>
#include <string>

#include "analysis/haplotype_models.hpp"
#include "app/environment.hpp"
#include "app/run_options.hpp"
#include "intake/text_registration.hpp"
#include "model/diagnostics.hpp"

namespace matriline {

struct PreparedInput {
  std::string pedigree_bytes;  // a text form's, read whole
  std::optional<SampleTable> samples;
  ModelOptions model;  // the comparison's, with the rows of --haplogroup-tree
};

// Reads and checks what `options` ask for besides the native pedigree
// itself, from `environment`: the open pedigree `input` (called `name`) when
// it is of a text form, the haplotype table and the haplogroup tree. What
// cannot be read, or is not of its form, throws the input RunError that says
// why.
PreparedInput prepare_input(const RunOptions& options, Environment& environment,
                            const OpenInput& input, const std::string& name,
                            Diagnostics& diagnostics);

}  // namespace matriline
