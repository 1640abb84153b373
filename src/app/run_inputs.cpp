// Reading a text form, a haplotype table and a haplogroup tree whole, and
// checking them, before any report is touched.
#include "app/run_inputs.hpp"

#include "intake/haplogroup_tree.hpp"
#include "intake/pedigree_forms.hpp"
#include "intake/pedigree_reader.hpp"

namespace matriline {

PreparedInput prepare_input(const RunOptions& options, Environment& environment,
                            const OpenInput& input, const std::string& name, Diagnostics& d) {
  PreparedInput out;
  const FormOptions& form = options.form;
  out.model = options.model;
  if (!options.haplogroup_tree.empty()) {
    const std::string bytes = environment.read_file(options.haplogroup_tree);
    const auto rows = read_haplogroup_tree(bytes, options.haplogroup_tree, d);
    out.model.tree.insert(out.model.tree.end(), rows.begin(), rows.end());
  }
  // The native form's placeholder parents are IDs: a value that is none is
  // refused here, before any report.
  if (form.form == InputForm::native) native_parent_ids(form.missing.more_parents);
  if (form.form != InputForm::native) {
    out.pedigree_bytes = environment.read_all(input, name);
    check_form(out.pedigree_bytes, name, form);
  }
  if (!options.haplotypes.empty()) {
    const std::string table = environment.read_file(options.haplotypes);
    out.samples = read_sample_table(table, options.haplotypes, form, d);
  }
  return out;
}

}  // namespace matriline
