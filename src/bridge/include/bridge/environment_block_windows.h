#pragma once
// The runtime's environment on Windows, as a pure function of the shell's own:
// only the whitelisted variables, under the whitelist's spelling, in the
// Unicode block form that CreateProcessW takes.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

// Splits a block as GetEnvironmentStringsW returns it ("Name=Value" entries,
// each ended by a NUL, the block by a second NUL) into its entries. A null
// block has no entries.
[[nodiscard]] std::vector<std::wstring_view> environment_entries(const wchar_t* block);

// True when `text` is well-formed UTF-16: every high surrogate is followed by a
// low one and no low surrogate stands alone.
[[nodiscard]] bool is_valid_utf16(std::wstring_view text);

// Builds the runtime's environment block from the shell's `entries`, keeping
// only `names` (ASCII, the whitelist). For each name the first entry whose
// name matches it, ignoring letter case as Windows does, gives the value; a
// name that is not set, or whose value is not valid UTF-16, is left out. The
// kept variables are written under the spelling of `names` ("Path" arrives as
// "PATH"), sorted by name ignoring case as CreateProcessW requires, each ended
// by a NUL, the block by one more NUL. An empty environment is two NULs.
[[nodiscard]] std::wstring windows_environment_block(std::span<const std::string_view> names,
                                                     std::span<const std::wstring_view> entries);

}  // namespace brindle
