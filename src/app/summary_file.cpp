// The summary's head: every setting of a run by its option's name, default
// or given; then the figures and steps.
#include "app/summary_file.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "app/run.hpp"

namespace matriline {

namespace {

// Builds one JSON object that tells what a run was asked to do and what it yielded, and writes it
// to the output file. write_summary_file fills the parts for the input and the options first,
// turning enum values into words through the small name functions and empty strings into null
// through path_or_null. add_figures and add_steps then work on the same object before write_json
// puts it out.
const char* form_name(InputForm form) {
  switch (form) {
    case InputForm::native:
      return "native";
    case InputForm::table:
      return "table";
    case InputForm::fam:
      return "fam";
    case InputForm::gedcom:
      return "gedcom";
  }
  // Reached when no case above matches; without it the function would end without a value, which
  // is undefined behaviour.
  return "native";
}

const char* model_name(CompareModel model) {
  switch (model) {
    case CompareModel::exact:
      return "exact";
    case CompareModel::haplogroup:
      return "haplogroup";
    case CompareModel::variants:
      return "variants";
    case CompareModel::steps:
      return "steps";
  }
  return "exact";
}

const char* encoding_name(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::automatic:
      return "auto";
    case TextEncoding::utf8:
      return "utf-8";
    case TextEncoding::latin1:
      return "latin1";
    case TextEncoding::cp1252:
      return "cp1252";
  }
  return "auto";
}

const char* pairs_name(PairListing pairs) {
  switch (pairs) {
    case PairListing::all:
      return "all";
    case PairListing::conflicts:
      return "conflicts";
    case PairListing::none:
      return "none";
  }
  return "all";
}

// A path, or null where none was given.
Json path_or_null(const std::string& path) {
  // Emptiness alone decides, so an option given as an empty string shows as null, just like one
  // not given. It serves the column settings as well as the paths.
  return path.empty() ? Json(nullptr) : Json(path);
}

}  // namespace

void write_summary_file(const SummaryRun& run, OutputFile& out) {
  const RunOptions& o = run.options;
  Json head = Json::object();
  head["format"] = summary_format;
  head["program"] = "matriline";
  head["version"] = std::string(version);

  Json input = Json::object();
  input["path"] = run.input_path;
  input["form"] = form_name(o.form.form);
  // The size is optional: a known size of 0 is written as 0, and only an unknown one as null.
  input["bytes"] = run.input_bytes ? Json(*run.input_bytes) : Json(nullptr);
  input["haplotypes"] = path_or_null(o.haplotypes);
  head["input"] = std::move(input);

  // Each key is set whether or not its option was given. What was not set shows its default or
  // null, so the set of keys does not change from run to run.
  Json in_force = Json::object();
  in_force["detail"] = o.detail;
  // An empty directory means the current one, which is still in force, so it is written as "." and
  // not as null.
  in_force["output_dir"] = o.output_dir.empty() ? std::string(".") : o.output_dir;
  in_force["graph"] = path_or_null(o.graph);
  in_force["pairs"] = pairs_name(o.pairs);
  in_force["breaks"] = path_or_null(o.breaks);
  in_force["mutation_rate"] = o.mutation_rate ? Json(*o.mutation_rate) : Json(nullptr);
  in_force["verdicts"] = path_or_null(o.verdicts);
  in_force["summary"] = path_or_null(o.summary);
  in_force["format"] = form_name(o.form.form);
  // A delimiter of 0 gives null. Any other goes through a string of one character, since a bare
  // char would be stored as its number, a comma as 44.
  in_force["delimiter"] =
      o.form.delimiter == 0 ? Json(nullptr) : Json(std::string(1, o.form.delimiter));
  in_force["columns"] = path_or_null(o.form.columns);
  in_force["haplotypes"] = path_or_null(o.haplotypes);
  in_force["missing"] = o.form.missing.haplotype;
  in_force["compare"] = model_name(o.model.model);
  in_force["haplogroup_tree"] = path_or_null(o.haplogroup_tree);
  in_force["max_differences"] = o.model.max_differences;
  in_force["ignore_positions"] = o.model.ignore_positions;
  in_force["haplogroup_depth"] =
      o.model.haplogroup_depth > 0 ? Json(o.model.haplogroup_depth) : Json(nullptr);
  in_force["haplotype_columns"] = path_or_null(o.form.haplotype_columns);
  in_force["missing_parents"] = o.form.missing.more_parents;
  in_force["encoding"] = encoding_name(o.form.encoding);
  in_force["line"] = o.form.line == Line::paternal ? "paternal" : "maternal";
  in_force["html"] = path_or_null(o.html);
  in_force["lineages"] = path_or_null(o.lineages);
  in_force["plan"] = path_or_null(o.plan);
  in_force["plan_size"] = o.plan_size;
  // The pair becomes an array of two numbers: 15 and 50 give [15,50].
  in_force["parent_age"] =
      o.parent_age ? Json::array({o.parent_age->first, o.parent_age->second}) : Json(nullptr);
  // IDs win over a count when both are set. The value is thus an array of strings, a number, or
  // null for the default number of clans.
  in_force["graph_clans"] = !o.graph_clan_ids.empty() ? Json(o.graph_clan_ids)
                            : o.graph_clans           ? Json(*o.graph_clans)
                                                      : Json(nullptr);

  Json options = Json::object();
  options["given"] = o.arguments;
  options["in_force"] = std::move(in_force);
  head["options"] = std::move(options);
  // Both calls add to `head`, so they have to come before it is written.
  add_figures(run.figures, head);
  add_steps(run.steps, head);
  write_json(head, out);
}

}  // namespace matriline
