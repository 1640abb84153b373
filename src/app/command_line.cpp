// Options, help and version, and the process's end.
#include "app/command_line.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/option_table.hpp"
#include "app/run.hpp"

namespace matriline {

namespace {

// Where --help starts each option's text, and the width it keeps to.
constexpr std::size_t help_column = 20;
constexpr std::size_t help_width = 80;

const Option* option_named(std::string_view name) {
  const std::span<const Option> table = option_table();
  const auto found = std::find_if(table.begin(), table.end(), [&](const Option& option) {
    return option.name == name || (!option.short_name.empty() && option.short_name == name);
  });
  return found == table.end() ? nullptr : &*found;
}

// "--haplogroup-tree applies to ...", naming every option that applies to
// the same setting: "--delimiter and --columns apply to ...".
std::string not_applying(const Condition& condition) {
  std::vector<std::string_view> names;
  for (const Option& option : option_table())
    if (option.applies == &condition) names.push_back(option.name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text + (names.size() == 1 ? " applies to " : " apply to ") + std::string(condition.text);
}

// Appends `words` to the last line of `text`, going on at `indent` (a line
// end and the help's column) once a word would pass help_width.
void append_words(std::string& text, std::string_view words, std::string_view indent) {
  for (std::size_t from = 0; from < words.size();) {
    const std::size_t end = std::min(words.find(' ', from), words.size());
    const std::size_t line = text.size() - (text.rfind('\n') + 1);
    text += line + 1 + (end - from) > help_width ? indent : " ";
    text += words.substr(from, end - from);
    from = end + 1;
  }
}

// One option in --help: its names and value, then its help from
// help_column, and its default in brackets where the help marks it, else
// after its last words.
std::string help_entry(const Option& option) {
  std::string label(option.short_name);
  if (!label.empty()) label += ", ";
  label += option.name;
  if (!option.value_name.empty()) label += " " + std::string(option.value_name);
  // A label too long for its column keeps two spaces before the help.
  const std::size_t label_width = help_column - 2;
  label.resize(label.size() < label_width ? label_width : label.size() + 2, ' ');

  const std::string indent = "\n" + std::string(help_column, ' ');
  std::string help(option.help);
  for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += indent.size())
    help.replace(at, 1, indent);
  std::string text = "  " + label + help;
  if (!option.shown_default.empty()) {
    const std::string shown = "[" + std::string(option.shown_default) + "]";
    if (const std::size_t mark = text.find(default_mark); mark != std::string::npos)
      text.replace(mark, default_mark.size(), shown);
    else
      append_words(text, shown, indent);
  }
  return text + "\n";
}

}  // namespace

std::string usage_text() {
  std::string text(help_opening);
  const Option* previous = nullptr;
  for (const Option& option : option_table()) {
    if (previous == nullptr || previous->group != option.group)
      text += "\n" + std::string(group_headings[static_cast<int>(option.group)]);
    text += help_entry(option);
    previous = &option;
  }
  return text + "\n" + std::string(help_closing);
}

CommandLine parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  line.options.arguments.assign(args.begin(), args.end());
  const auto end = [&](CommandLine::Ask ask, std::string why = {}) {
    line.ask = ask;
    line.error = std::move(why);
    return line;
  };
  const auto refuse = [&](std::string why) { return end(CommandLine::Ask::usage_error, why); };
  std::vector<const Option*> given;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_done || arg.empty() || arg[0] != '-') {
      // The first argument that is not an option names the input; further
      // ones are ignored.
      if (!line.options.has_path) {
        line.options.has_path = true;
        line.options.path = std::string(arg);
      }
      continue;
    }
    // "--name=VALUE" or "--name VALUE"; a switch takes no value.
    const std::size_t equals = arg.find('=');
    const Option* option = option_named(arg.substr(0, equals));
    if (option == nullptr || (option->value_name.empty() && equals != std::string_view::npos))
      return refuse("unknown option " + quoted(arg));
    if (option->action == OptionAction::help) return end(CommandLine::Ask::help);
    if (option->action == OptionAction::version) return end(CommandLine::Ask::version);
    if (option->action == OptionAction::end_of_options) {
      options_done = true;
      continue;
    }
    std::string_view value;
    if (!option->value_name.empty()) {
      const bool attached = equals != std::string_view::npos;
      const bool missing = !attached && i + 1 == args.size();
      if (attached)
        value = arg.substr(equals + 1);
      else if (!missing)
        value = args[++i];
      if (!option->needs.empty() && (missing || (option->empty_is_missing && value.empty())))
        return refuse(std::string(option->name) + " needs " + std::string(option->needs));
    }
    if (const std::string wrong = option->set(value, line.options); !wrong.empty())
      return refuse(std::string(option->name) + " " + wrong);
    given.push_back(option);
  }
  for (const Condition* condition : conditions()) {
    const bool asked = std::any_of(given.begin(), given.end(), [&](const Option* option) {
      return option->applies == condition;
    });
    if (asked && !condition->holds(line.options)) return refuse(not_applying(*condition));
  }
  return line;
}

int run_command_line(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const CommandLine line = parse_command_line(args);
  Console console;
  Diagnostics diagnostics;
  switch (line.ask) {
    case CommandLine::Ask::help:
      console.print(usage_text());
      return exit_ok;
    case CommandLine::Ask::version:
      console.print("matriline " + std::string(version) + "\n");
      return exit_ok;
    case CommandLine::Ask::usage_error: {
      diagnostics.say("usage", line.error);
      const std::string text = usage_text();
      std::fwrite(text.data(), 1, text.size(), stderr);
      return exit_status(FailureKind::usage);
    }
    case CommandLine::Ask::run:
      break;
  }
  // The process ends right after the run: what the run leaves stays on this
  // frame, reachable for leak checkers, while exit() ends the process
  // without freeing it.
  std::shared_ptr<void> remains;
  const int status = run(line.options, console, diagnostics, &remains);
  std::exit(status);
}

}  // namespace matriline
