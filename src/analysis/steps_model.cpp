// Reading Y-STR marker lists and counting the steps between two of them.
#include "analysis/steps_model.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace matriline {

namespace {

bool is_separator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The values of "11-14" (whole numbers from 0 joined by '-'); false when
// the text is not that.
bool read_values(std::string_view text, std::vector<std::int32_t>& values) {
  while (true) {
    const std::size_t dash = std::min(text.find('-'), text.size());
    const std::string_view part = text.substr(0, dash);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value < 0 ||
        part[0] == '+')
      return false;
    values.push_back(value);
    if (dash == text.size()) return true;
    text.remove_prefix(dash + 1);
  }
}

}  // namespace

MarkerList read_markers(std::string_view text) {
  MarkerList list;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_separator(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (end == at) break;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    const std::size_t equals = token.find('=');
    std::vector<std::int32_t> values;
    if (equals == 0 || equals == token.npos || !read_values(token.substr(equals + 1), values)) {
      list.unread.emplace_back(token);
      continue;
    }
    std::string name(token.substr(0, equals));
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    list.markers.push_back({std::move(name), std::move(values)});
  }
  std::stable_sort(list.markers.begin(), list.markers.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  // A marker named twice gathers its values.
  std::size_t kept = 0;
  for (std::size_t n = 0; n < list.markers.size(); ++n) {
    if (kept > 0 && list.markers[kept - 1].name == list.markers[n].name) {
      auto& values = list.markers[kept - 1].values;
      values.insert(values.end(), list.markers[n].values.begin(), list.markers[n].values.end());
    } else {
      if (kept != n) list.markers[kept] = std::move(list.markers[n]);
      ++kept;
    }
  }
  list.markers.resize(kept);
  for (auto& marker : list.markers) std::sort(marker.values.begin(), marker.values.end());
  std::sort(list.unread.begin(), list.unread.end());
  return list;
}

std::int32_t count_steps(const MarkerList& a, const MarkerList& b, std::int32_t limit) {
  const std::int64_t most = static_cast<std::int64_t>(std::max(limit, 0)) + 1;
  std::int64_t steps = 0;
  std::size_t i = 0, j = 0;
  while (i < a.markers.size() && j < b.markers.size() && steps < most) {
    const auto& x = a.markers[i];
    const auto& y = b.markers[j];
    if (x.name < y.name) {
      ++i;
    } else if (y.name < x.name) {
      ++j;
    } else {
      if (x.values.size() != y.values.size()) {
        ++steps;
      } else {
        for (std::size_t k = 0; k < x.values.size(); ++k)
          steps += std::abs(static_cast<std::int64_t>(x.values[k]) - y.values[k]);
      }
      ++i;
      ++j;
    }
  }
  // Unread tokens: those only one side holds.
  i = 0;
  j = 0;
  while ((i < a.unread.size() || j < b.unread.size()) && steps < most) {
    if (j == b.unread.size() || (i < a.unread.size() && a.unread[i] < b.unread[j])) {
      ++steps;
      ++i;
    } else if (i == a.unread.size() || b.unread[j] < a.unread[i]) {
      ++steps;
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  return static_cast<std::int32_t>(std::min(steps, most));
}

std::string marker_key(const MarkerList& list) {
  std::string key;
  for (const auto& marker : list.markers) {
    key += marker.name;
    for (const std::int32_t v : marker.values) key += ':' + std::to_string(v);
    key += ' ';
  }
  for (const std::string& token : list.unread) {
    key += '\0';
    key += token;
  }
  return key;
}

}  // namespace matriline
