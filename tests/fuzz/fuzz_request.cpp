// Request texts: the id lookup against a plain reference reader and, one
// way, against simdjson (a text it accepts, nested at most kMaxJsonDepth
// deep, is JSON to us too, with the same id), and the `bridge` command on a
// bridge without runtime, which must refuse exactly the unusable texts and
// answer every other with the not-ready reply for its id.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "bridge/bridge_command.h"
#include "bridge/request.h"
#include "bridge/runtime_bridge.h"
#include "json_reference.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s (text of %zu bytes)\n", what, text.size());
  std::abort();
}

// Nesting of arrays and objects in `element`, itself included.
std::size_t depth_of(simdjson::dom::element element) {
  std::size_t deepest = 0;
  simdjson::dom::array array;
  simdjson::dom::object object;
  if (element.get_array().get(array) == simdjson::SUCCESS) {
    for (simdjson::dom::element item : array) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
  }
  if (element.get_object().get(object) == simdjson::SUCCESS) {
    for (const auto field : object) deepest = std::max(deepest, depth_of(field.value));
    return deepest + 1;
  }
  return 0;
}

// simdjson's reading of `text`, where it accepts it within our depth limit:
// whether the text is JSON, and its top-level string `id` when the top level
// is an object naming `id` once, with a string.
struct OtherReading {
  bool accepted = false;
  std::optional<std::string> id;
};

OtherReading simdjson_reading(std::string_view text) {
  static simdjson::dom::parser parser;
  OtherReading reading;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return reading;
  if (depth_of(root) > brindle::kMaxJsonDepth) return reading;
  reading.accepted = true;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return reading;
  int named = 0;
  std::string_view value;
  bool is_string = false;
  for (const auto field : object) {
    if (field.key != "id") continue;
    ++named;
    is_string = field.value.get_string().get(value) == simdjson::SUCCESS;
  }
  if (named == 1 && is_string) reading.id = std::string(value);
  return reading;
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
  // One way only: simdjson refuses some JSON we accept (lone surrogate
  // escapes), never the other way round.
  const OtherReading other = simdjson_reading(text);
  if (other.accepted && !is_json) fail("text that simdjson accepts refused", text);
  if (other.accepted && other.id != id) fail("id differs from simdjson's", text);

  // Framing: exactly one line feed, at the end, and nothing else changed.
  std::string line(text);
  brindle::frame_request(line);
  if (line.size() != size + 1 || line.back() != '\n' || line.find('\n') != size) fail("framing", text);
  for (std::size_t i = 0; i < size; ++i) {
    if (line[i] != (text[i] == '\n' ? ' ' : text[i])) fail("framing changed a byte", text);
  }

  int settled = 0;
  std::optional<brindle::BridgeOutcome> outcome;
  brindle::bridge_command(*no_runtime, std::string(text), [&](brindle::BridgeOutcome got) {
    ++settled;
    outcome = std::move(got);
  });
  if (settled != 1) fail("bridge call without runtime did not settle exactly once, at once", text);
  if (!id) {
    if (outcome->ok() || outcome->error() != "BRIDGE_ARGS_INVALID") fail("unusable request not refused", text);
    return 0;
  }
  if (!outcome->ok() || outcome->value() != brindle::not_ready_reply(*id)) {
    fail("usable request not answered not-ready", text);
  }
  // The shell's own reply is JSON and carries the id back unchanged.
  if (brindle::reference::top_level_id(outcome->value()) != id) fail("not-ready reply does not carry the id back", text);
  return 0;
}
