#pragma once
// The application's compiled-in configuration as the host takes it at start.

#include <cstddef>
#include <string>
#include <vector>

namespace brindle::host {

struct Identity {
  std::string product_name;  // also the window title's default
  std::string version;
  std::string package_name;  // program name and window class
  std::string identifier;    // reverse-domain name; names the storage folders
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string entry;  // the embedded document loaded at creation, e.g. "index.html"
  int width = 800;    // inner size in logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool focus_when_shown = true;
};

// An image for the window and taskbar, compiled in like the page files.
struct IconImage {
  const unsigned char* png = nullptr;
  std::size_t size = 0;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;  // every window is created hidden at start
  std::vector<IconImage> icons;
  // Compositing off trades smooth animation for about 60 MB less memory
  // across WebKit's processes; the console animates nothing that needs it.
  bool hardware_acceleration = false;
  // Memory that WebKit's processes keep for speed the console does not need.
  // Each is on in the product; the test build switches them off one by one
  // to measure what each saves.
  struct MemorySavings {
    // The renderer that shares frames with the toolkit through DMA-BUF.
    bool dmabuf_renderer_off = true;
    // JavaScript runs in the interpreter: the console's script is small and
    // mostly waits for replies.
    bool javascript_jit_off = true;
    // The page plays no media and draws no 3D: media elements, Web Audio and
    // WebGL are off, with the media engine they would load.
    bool media_off = true;
    // Not among them: telling WebKit a render node so that this process
    // need not load a GL driver to ask EGL for one (about 20 MB of a
    // software driver). Where the web process cannot open the node, as on a
    // machine without a GPU, the page loses every system setting this
    // process passes it: colour scheme, font, animations.
    // No watch on the system's free memory: WebKit's watch reads /proc from
    // a thread of this process every few seconds, a third of an idle
    // window's processor time, to make the page drop caches when the system
    // runs short, and the console keeps next to none (the document-viewer
    // cache model, no page cache). The web process still checks its own
    // size against its limit.
    bool memory_monitor_off = true;
  } memory_savings;
};

}  // namespace brindle::host
