// The sex-role checks of a pedigree just read: an individual named both as
// a mother and as a father, a parent whose recorded sex is not its role's,
// a record that names its individual as its own parent, and, where birth
// years are known, a parent born after its child. They are
// warnings only; nothing read is changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "intake/registration.hpp"
#include "model/line.hpp"
#include "model/pedigree.hpp"

namespace matriline {

// What the checks need besides the pedigree's links, kept by the registrar
// while it reads.
struct RoleSources {
  // By unit: the record (as mother_record keeps it; 0: none) that gave it
  // its present link in mother_table, and that gave it its present link in
  // father_table. Asked only of the few units whose parents are named in
  // a warning.
  std::function<std::int32_t(std::int32_t)> line_link_record;
  std::function<std::int32_t(std::int32_t)> other_link_record;
  // By unit, the recorded sex ('M', 'F'; 0 or missing: not known); empty
  // for a form that records none.
  const std::vector<char>* sex = nullptr;
  // By unit, the birth year (no_birth_year: not known); empty for a form
  // that records none.
  const std::vector<std::int32_t>* birth_year = nullptr;
  // Records (as kept) whose individual is named as one of its own parents,
  // with that individual's unit, in record order.
  const std::vector<std::pair<std::int32_t, std::int32_t>>* own_parent = nullptr;
};

// Says the warnings of the checks, in record order, as record warnings of
// `intake` (capped like the others). Under the paternal line mother_table
// holds the father links; the warnings name the roles as the file gives
// them.
// With a pool, a large pedigree's links are gone through on its threads.
void check_sex_roles(Intake& intake, const RoleSources& sources, WorkerPool* pool = nullptr);

// What a registrar of the text forms keeps for the checks as it enters the
// records, and the women it leaves out of a paternal line.
class TextRoleNotes {
 public:
  // Record `record` gives `unit` the links `father` and `mother` (as
  // registration enters them: under paternal, swapped).
  void note(std::int32_t unit, std::int32_t father, std::int32_t mother, std::int64_t record);
  // Record `record` is of a woman whose haplotype a paternal line leaves out.
  void left_out(std::int32_t unit, std::int64_t record);
  // Says the warning about the women left out, then the checks' warnings,
  // with the sex of the pedigree's facts.
  void say(Intake& intake) const;

 private:
  std::vector<std::int32_t> last_record_;  // by unit: its last record (as kept)
  std::vector<std::pair<std::int32_t, std::int32_t>> own_parent_;
  std::int64_t left_out_ = 0;
  std::vector<std::pair<std::int32_t, std::int64_t>> first_left_out_;  // unit, record
};

}  // namespace matriline
