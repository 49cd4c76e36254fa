#pragma once
// The page's files and window icons, compiled in at build time (see
// cmake/EmbedPageFiles.cmake).

#include <span>

#include "host/config.h"
#include "host/page_files.h"

namespace brindle::embedded {

extern const host::PageFiles kShellPage;
extern const std::span<const host::IconImage> kShellPage_icons;

}  // namespace brindle::embedded
