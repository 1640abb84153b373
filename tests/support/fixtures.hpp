// The fixtures that several tests share, each report literal once: the
// header of "main_output.txt", the worked example and its reports, and the
// reports of an empty pedigree.
#pragma once

#include <map>
#include <string>

namespace matriline::test_support {

using Reports = std::map<std::string, std::string>;

// The records end in CRLF because LF line ends raise a warning, and the worked-example test
// expects empty diagnostics. Daughters stand before their mothers, so 5 and 6 are named as mothers
// before their own records are read. 11 and 12 share mother 5, 13 reaches the same grandmother 1
// through 6, and 14 has no relatives.
inline const std::string worked_example_input =
    "Daughter,11,0,5,H1\r\nDaughter,12,0,5,H1\r\nDaughter,13,0,6,H2\r\nMother,5,0,1\r\n"
    "Mother,6,0,1\r\nGrandmother,1,0,0\r\nUnrelated,14,0,0,H1\r\n";

// Ends with the empty line that follows the headings, so a report appends its first row directly.
// The space before "haplotype match" is part of the expected bytes.
inline const std::string main_output_header =
    "ID1,ID2,common ancestor exists (0/1),common ancestor ID,weight (path length),haplotype of "
    "ID1,haplotype of ID2, haplotype match (0/1),conflict in pedigree (ERROR/empty field)\r\n"
    "\r\n";

// The four reports of the worked example, and the four detail lists with
// `detail`.
inline Reports worked_example_reports(bool detail) {
  // The figures follow from the pairs. 11 and 13 meet at 1 over the path 11-5-1-6-13, hence weight
  // 4, and H1 against H2 is an ERROR; 13 and 14 differ too, but share no ancestor, so their row
  // has none. Both errors involve 13, so setting that one aside clears them: 1 of 4 sequenced
  // gives HC 25, and 1 of 5 informative gives IC 20.
  Reports reports = {
      {"main_output.txt",
       main_output_header +
           "11,12,1,5,2,H1,H1,1\r\n"
           "11,13,1,1,4,H1,H2,0,ERROR\r\n"
           "11,14,0,N/A,N/A,H1,H1,1\r\n"
           "12,13,1,1,4,H1,H2,0,ERROR\r\n"
           "12,14,0,N/A,N/A,H1,H1,1\r\n"
           "13,14,0,N/A,N/A,H2,H1,0\r\n"
           "\r\n"
           "2 errors in 3 common ancestors out of 4 x 4 total cases with haplotypes\r\n"
           "maximal_conflict_count=2  found for unit=13  \r\n"
           "INFORMATIVE_UNITS_COUNT = 5  total_conflict_units_count=3\r\n"
           "actual number of conflicting or misplaced units=1\r\n"
           "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
           "there are 0 misplaced units in 0 branches\r\n"},
      {"misplaced_branches.txt", ""},
      {"Table1.txt", "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n13, H2  \t2\r\n"},
      {"Table2.txt",
       "No. of individuals in pedigree\t\t\t\t7\r\n"
       "No. of individuals with sequenced haplotype\t\t4\r\n"
       "No. of pairwise mismatches\t\t\t\t\t2\r\n"
       "Maximal no. of conflicts/individual\t\t\t\t2 / 13\r\n"
       "No. of informative individuals\t\t\t\t5\r\n"
       "No. of individuals participating in conflicts\t\t3\r\n"
       "No. of conflicting or misplaced individuals\t\t1\r\n"
       "Pruned no. of conflicting individuals\t\t\t1\r\n"
       "------------------------------------------------------------------\r\n"
       "HC index = 25.000000, IC index = 20.000000, MISPLACED index = 0.000000\r\n"}};
  // Tests compare the whole map with the files of a run, so these keys may be present only when
  // detail is on; an extra or absent file fails the comparison.
  if (detail) {
    // Follows the order in which IDs are first mentioned, as child or as mother, so 5 comes right
    // after 11. 1 and 14 are not among the five.
    reports["informative_list.txt"] = "11\r\n5\r\n12\r\n13\r\n6\r\n";
    // Each conflict counts for both its individuals, so the counts add up to 4 for 2 errors.
    reports["conflicting_all.txt"] =
        "ID;   number of conflicts\r\n\r\n11;  1\r\n12;  1\r\n13;  2\r\n";
    // Repeats the two ERROR rows of main_output.txt without its header; a change to either must be
    // made in both.
    reports["error_records.txt"] = "11,13,1,1,4,H1,H2,0,ERROR\r\n12,13,1,1,4,H1,H2,0,ERROR\r\n";
    // Lists each conflict from both sides, with a comma after the last ID as well.
    reports["explicit_matrix_of_conflicts.txt"] = "11:13,\r\n12:13,\r\n13:11,12,\r\n";
  }
  return reports;
}

// The four reports of a pedigree without any record.
inline Reports empty_pedigree_reports() {
  // Files without content still have their keys, since a run is expected to create them. The blank
  // line before the totals stays although no rows precede it, the unit with most conflicts is
  // written 0, and the indices are 0 where their divisors would be zero.
  return {{"main_output.txt",
           main_output_header +
               "\r\n0 errors in 0 common ancestors out of 0 x 0 total cases with haplotypes\r\n"
               "maximal_conflict_count=0  found for unit=0  \r\n"
               "INFORMATIVE_UNITS_COUNT = 0  total_conflict_units_count=0\r\n"
               "actual number of conflicting or misplaced units=0\r\n"
               "PRUNED NUMBER OF CONFLICTING UNITS = 0\r\n"
               "there are 0 misplaced units in 0 branches\r\n"},
          {"misplaced_branches.txt", ""},
          {"Table1.txt", "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n"},
          {"Table2.txt",
           "No. of individuals in pedigree\t\t\t\t0\r\n"
           "No. of individuals with sequenced haplotype\t\t0\r\n"
           "No. of pairwise mismatches\t\t\t\t\t0\r\n"
           "Maximal no. of conflicts/individual\t\t\t\t0 / 0\r\n"
           "No. of informative individuals\t\t\t\t0\r\n"
           "No. of individuals participating in conflicts\t\t0\r\n"
           "No. of conflicting or misplaced individuals\t\t0\r\n"
           "Pruned no. of conflicting individuals\t\t\t0\r\n"
           "------------------------------------------------------------------\r\n"
           "HC index = 0.000000, IC index = 0.000000, MISPLACED index = 0.000000\r\n"}};
}

}  // namespace matriline::test_support
