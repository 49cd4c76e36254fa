#pragma once
#include <string>

namespace brindle::host {
// Names the calling thread for debuggers and process listings (at most 15
// characters are kept on Linux).
void name_this_thread(const std::string& name);
}  // namespace brindle::host
