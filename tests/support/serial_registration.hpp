// Registration of one record at a time, as the record format describes it:
// the plain reference that the reader's chunked registration is tested against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "intake/registration.hpp"
#include "model/diagnostics.hpp"
#include "model/pedigree.hpp"

namespace matriline::test_support {

// A pedigree filled record by record through the four registration
// operations, with the warnings the reader gives.
class SerialIntake {
 public:
  explicit SerialIntake(char separator = ',');
  SerialIntake(const SerialIntake&) = delete;
  SerialIntake& operator=(const SerialIntake&) = delete;

  // Enters one record text (the bytes before its end, LF bytes removed);
  // `lf_inside` when the raw record held an LF between other bytes.
  void enter_record(std::string_view text, bool lf_inside = false);
  // Enters every record of a whole input, CR-ended, or LF-ended when it
  // holds no CR (what follows the last record end is no record), then says
  // what the reader says at the end of an input named "pedigree".
  void enter_all(std::string_view bytes);

  void register_unit(std::int32_t id, bool has_haplotype);
  void register_father(std::int32_t id);
  void register_mother(std::int32_t id);
  void register_haplotype(std::string_view token);

  std::string diagnostics;
  Diagnostics says{nullptr, &diagnostics};
  Pedigree pedigree;

 private:
  std::int32_t unit_of(std::int32_t id, bool& inserted);
  Intake intake_;
  // For the sex-role checks: by unit its last record, and the records that
  // name their individual as its own parent.
  std::vector<std::int32_t> last_record_;
  std::vector<std::pair<std::int32_t, std::int32_t>> own_parent_;
};

}  // namespace matriline::test_support
