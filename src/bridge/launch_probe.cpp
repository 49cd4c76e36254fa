#include "bridge/launch_probe.h"

#include <array>
#include <string>

#include "bridge/runtime_bridge.h"
#include "json/json_text.h"

namespace brindle {

namespace {

constexpr std::array<std::string_view, 4> kIntegrityCodes = {
    "BOUND_URL_MISMATCH",
    "MANIFEST_FIELD_TAMPERED",
    "ARTIFACT_DIGEST_MISMATCH",
    "MANIFEST_SIGNATURE_INVALID",
};

}  // namespace

ProbeVerdict probe_verdict(std::string_view reply) {
  // A member named twice gives no clear verdict, and only a clear one refuses.
  json::Wanted members[] = {{"ok"}, {"reasonCode"}};
  auto& [ok, code] = members;
  if (!json::read(reply, members) || !ok.value || ok.repeated || ok.value->kind != json::Kind::boolean_false) return {};
  if (!code.value || code.repeated || code.value->kind != json::Kind::string) return {};
  const std::string text = json::unescape(*code.value);
  for (std::string_view integrity : kIntegrityCodes) {
    if (text == integrity) return ProbeVerdict{true, text};
  }
  return {};
}

ProbeVerdict launch_probe(RuntimeBridge& runtime, std::chrono::milliseconds limit) {
  const ExchangeResult result = runtime.exchange_blocking(std::string(kProbeId), std::string(kProbeRequest), limit);
  if (!result.ok()) return {};
  return probe_verdict(result.value());
}

}  // namespace brindle
