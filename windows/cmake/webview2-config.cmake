# The WebView2 SDK for the Windows cross build, fetched from NuGet by
# ../fetch-webview2.sh (pinned version and SHA-512). Provides
# webview2::headers (WebView2.h; the engine loads the loader at run time, so
# nothing is linked), webview2_INCLUDE_DIR and WEBVIEW2_LOADER, the x64 WebView2Loader.dll that
# ships beside the program.
set(_brindle_webview2_dir ${CMAKE_BINARY_DIR}/_deps/webview2)
set(WEBVIEW2_LOADER ${_brindle_webview2_dir}/x64/WebView2Loader.dll)
set(webview2_INCLUDE_DIR ${_brindle_webview2_dir}/include)
if(TARGET webview2::headers)
  set(webview2_FOUND TRUE)
  return()
endif()

if(NOT EXISTS ${_brindle_webview2_dir}/x64/WebView2Loader.dll)
  include(${CMAKE_CURRENT_LIST_DIR}/fetch.cmake)
  brindle_fetch(webview2 "the WebView2 SDK from NuGet" bash ${CMAKE_CURRENT_LIST_DIR}/../fetch-webview2.sh
                ${_brindle_webview2_dir})
endif()

# WebView2.h includes "EventToken.h"; mingw-w64 spells it eventtoken.h.
file(MAKE_DIRECTORY ${_brindle_webview2_dir}/compat)
file(WRITE ${_brindle_webview2_dir}/compat/EventToken.h "#pragma once\n#include <eventtoken.h>\n")
add_library(webview2::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(webview2::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_brindle_webview2_dir}/include;${_brindle_webview2_dir}/compat"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_brindle_webview2_dir}/include;${_brindle_webview2_dir}/compat")
file(READ ${_brindle_webview2_dir}/version _brindle_webview2_version)
string(STRIP "${_brindle_webview2_version}" webview2_VERSION)
set(webview2_FOUND TRUE)
