#pragma once
// The start-up integrity probe: asks the runtime once, with `app.info`,
// whether its installation passed verification, and refuses to start on any
// of the four integrity reason codes.

#include <chrono>
#include <string>
#include <string_view>

#include "bridge/limits.h"

namespace brindle {

class RuntimeBridge;

// The probe's request line, without its line feed.
inline constexpr std::string_view kProbeRequest = R"({"args":{},"id":"__launch_probe","op":"app.info"})";
inline constexpr std::string_view kProbeId = "__launch_probe";

// Exit status of a refused start.
inline constexpr int kRefusalStatus = 78;

struct ProbeVerdict {
  bool refuse = false;
  std::string reason_code;  // one of the integrity codes when `refuse`
};

// The verdict on one reply text: refuse only when `ok` is the JSON boolean
// false and `reasonCode` is a string equal to one of BOUND_URL_MISMATCH,
// MANIFEST_FIELD_TAMPERED, ARTIFACT_DIGEST_MISMATCH or
// MANIFEST_SIGNATURE_INVALID; go on in every other case.
[[nodiscard]] ProbeVerdict probe_verdict(std::string_view reply);

// Sends the probe and waits at most `limit` for the reply; every failure of
// the exchange means go on.
[[nodiscard]] ProbeVerdict launch_probe(RuntimeBridge& runtime, std::chrono::milliseconds limit = kProbeLimit);

// Writes "startup integrity check failed: <code>; refusing to start" and a
// line feed to standard error, then ends the process at once with status 78,
// running no destructors and no exit handlers.
[[noreturn]] void refuse_start(std::string_view code);

}  // namespace brindle
