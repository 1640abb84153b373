// What a run reads and checks before it touches any report: a pedigree of a
// text form (read whole, its form and header checked), a haplotype table and
// a haplogroup tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "analysis/haplotype_models.hpp"
#include "app/environment.hpp"
#include "app/run_options.hpp"
#include "intake/text_registration.hpp"
#include "model/diagnostics.hpp"
#include "platform/worker_pool.hpp"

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
// why. A large text is checked for UTF-8 on `pool`'s threads.
PreparedInput prepare_input(const RunOptions& options, Environment& environment,
                            const OpenInput& input, const std::string& name,
                            Diagnostics& diagnostics, WorkerPool& pool);

// The native form's names, which the reports keep as read, as the TSV
// tables and the drawing write them: in UTF-8, read in `encoding`. Under
// auto a name that is not valid UTF-8 is read as Windows-1252, which is
// said once for the pedigree `file` (`told` keeps whether it was).
void names_in_utf8(std::unordered_map<std::int32_t, std::string>& names, TextEncoding encoding,
                   const std::string& file, Diagnostics& diagnostics, bool& told);

}  // namespace matriline
