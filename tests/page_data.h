// Reading the page of --format=html in tests: the text of its data elements, and the bytes a
// name of its data stands for.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace page_data {

// The text inside the data element of that id ("report-head", "report-rows", "report-end");
// empty when the page has none.
inline std::string element(const std::string& page, const std::string& id) {
  const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
  const std::size_t from = page.find(open);
  if (from == std::string::npos) return "";
  const std::size_t start = from + open.size();
  return page.substr(start, page.find("</script>", start) - start);
}

// The bytes of a name of the data: a string, or its pieces (strings, and bytes as numbers).
template <typename JsonValue>
std::string bytes(const JsonValue& name) {
  if (name.is_string()) return name.template get<std::string>();
  std::string out;
  for (const auto& part : name)
    out += part.is_string() ? part.template get<std::string>()
                            : std::string(1, static_cast<char>(part.template get<int>()));
  return out;
}

}  // namespace page_data
