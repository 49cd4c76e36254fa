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
// the exchange means go on. A refusal is the caller's to act on (the
// program ends: shell/process_end.h).
[[nodiscard]] ProbeVerdict launch_probe(RuntimeBridge& runtime, std::chrono::milliseconds limit = kProbeLimit);

}  // namespace brindle
