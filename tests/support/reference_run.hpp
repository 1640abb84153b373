// A small, literal re-implementation of a whole run, used by tests as an oracle.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace matriline::reference {

// Runs the documented steps of a run directly over the pedigree bytes, with
// plain tables and nested scans, and returns every output file that the run
// creates (name -> full bytes, CR LF line ends): the four reports, plus the
// four detail lists when `detail_output` is true. Storage has no fixed limit.
// Mother links must form no cycle.
std::map<std::string, std::string> run_reference(std::string_view pedigree_bytes,
                                                 bool detail_output);

}  // namespace matriline::reference
