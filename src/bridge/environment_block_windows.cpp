#include "bridge/environment_block_windows.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <utility>

namespace brindle {

namespace {

// Ordinal comparison ignoring case with the system's own upper-case table: the
// rule by which Windows looks names up and orders the block.
int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE);
}

// The name of a "Name=Value" entry. A leading '=' belongs to the name, as in
// the hidden per-drive entries ("=C:=C:\\dir").
std::wstring_view entry_name(std::wstring_view entry) {
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

std::optional<std::wstring_view> lookup(std::span<const std::wstring_view> entries,
                                        std::wstring_view name) {
  for (const auto entry : entries) {
    const auto found = entry_name(entry);
    if (found.size() < entry.size() && compare_names(found, name) == CSTR_EQUAL) {
      return entry.substr(found.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::wstring_view> environment_entries(const wchar_t* block) {
  std::vector<std::wstring_view> entries;
  if (block == nullptr) return entries;
  for (const wchar_t* at = block; *at != L'\0';) {
    const std::wstring_view entry{at};
    entries.push_back(entry);
    at += entry.size() + 1;
  }
  return entries;
}

bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size()) return false;
      const auto next = static_cast<char16_t>(text[i + 1]);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::wstring windows_environment_block(std::span<const std::string_view> names,
                                       std::span<const std::wstring_view> entries) {
  struct Kept {
    std::wstring name;
    std::wstring_view value;
  };
  std::vector<Kept> kept;
  for (const auto ascii_name : names) {
    std::wstring name(ascii_name.begin(), ascii_name.end());
    const auto value = lookup(entries, name);
    if (value && is_valid_utf16(*value)) kept.push_back({std::move(name), *value});
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return compare_names(a.name, b.name) == CSTR_LESS_THAN;
  });

  std::wstring block;
  for (const auto& [name, value] : kept) {
    block.append(name).append(1, L'=').append(value).append(1, L'\0');
  }
  if (block.empty()) block.append(1, L'\0');
  block.append(1, L'\0');
  return block;
}

}  // namespace brindle
