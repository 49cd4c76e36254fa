// Request texts: the id lookup against a plain reference reader, and the
// `bridge` command on a bridge without runtime, which must refuse exactly the
// unusable texts and answer every other with the not-ready reply for its id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_command.h"
#include "bridge/request.h"
#include "bridge/runtime_bridge.h"
#include "json_reference.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s (text of %zu bytes)\n", what, text.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<brindle::RuntimeBridge> no_runtime = brindle::RuntimeBridge::build(std::nullopt);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> expected = brindle::reference::top_level_id(text);
  const std::optional<std::string> id = brindle::find_id(text);
  if (id != expected) fail(id ? "id found where the reference finds none or another" : "id missed", text);
  // Whether the text is JSON at all, whatever its top level.
  const bool is_json = brindle::json::read(text).has_value();
  if (is_json != brindle::reference::is_json(text)) fail(is_json ? "text accepted against the grammar" : "JSON text refused", text);

  // Framing: exactly one line feed, at the end, and nothing else changed.
  std::string line(text);
  brindle::frame_request(line);
  if (line.size() != size + 1 || line.back() != '\n' || line.find('\n') != size) fail("framing", text);
  for (std::size_t i = 0; i < size; ++i) {
    if (line[i] != (text[i] == '\n' ? ' ' : text[i])) fail("framing changed a byte", text);
  }

  int settled = 0;
  brindle::BridgeOutcome outcome;
  brindle::bridge_command(*no_runtime, std::string(text), [&](brindle::BridgeOutcome got) {
    ++settled;
    outcome = std::move(got);
  });
  if (settled != 1) fail("bridge call without runtime did not settle exactly once, at once", text);
  if (!id) {
    if (outcome.ok || outcome.text != "BRIDGE_ARGS_INVALID") fail("unusable request not refused", text);
    return 0;
  }
  if (!outcome.ok || outcome.text != brindle::not_ready_reply(*id)) fail("usable request not answered not-ready", text);
  // The shell's own reply is JSON and carries the id back unchanged.
  if (brindle::reference::top_level_id(outcome.text) != id) fail("not-ready reply does not carry the id back", text);
  return 0;
}
