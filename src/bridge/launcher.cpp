#include "bridge/launcher.h"

#include <utility>

#include "bridge/request.h"
#include "json/utf8.h"

namespace brindle {

std::vector<std::string> runtime_environment(std::span<const std::string_view> names,
                                             const EnvironmentLookup& lookup) {
  std::vector<std::string> entries;
  for (std::string_view name : names) {
    std::optional<std::string> value = lookup(name);
    if (!value || !json::is_utf8(*value)) continue;
    std::string entry;
    entry.reserve(name.size() + 1 + value->size());
    entry.append(name).append("=").append(*value);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace brindle
