#pragma once
// Thread names for debuggers and process listings.

namespace brindle {

// Names the calling thread `name` (ASCII). Linux keeps at most 15
// characters; Windows before 10 1607 leaves the thread unnamed.
void name_this_thread(const char* name);

}  // namespace brindle
