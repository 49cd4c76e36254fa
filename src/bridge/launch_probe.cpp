#include "bridge/launch_probe.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <simdjson.h>

#include "bridge/runtime_bridge.h"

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
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(reply.data(), reply.size()).get_object().get(object) != simdjson::SUCCESS) return {};
  bool ok = true;
  if (object["ok"].get_bool().get(ok) != simdjson::SUCCESS || ok) return {};
  std::string_view code;
  if (object["reasonCode"].get_string().get(code) != simdjson::SUCCESS) return {};
  for (std::string_view integrity : kIntegrityCodes) {
    if (code == integrity) return ProbeVerdict{true, std::string(code)};
  }
  return {};
}

ProbeVerdict launch_probe(RuntimeBridge& runtime, std::chrono::milliseconds limit) {
  ExchangeResult result = runtime.exchange_blocking(std::string(kProbeId), std::string(kProbeRequest), limit);
  if (!result.reply) return {};
  return probe_verdict(*result.reply);
}

void refuse_start(std::string_view code) {
  std::string message = "startup integrity check failed: ";
  message.append(code).append("; refusing to start\n");
  // Without a standard error stream the write fails and the message is lost.
  (void)std::fwrite(message.data(), 1, message.size(), stderr);
  (void)std::fflush(stderr);
  std::_Exit(kRefusalStatus);
}

}  // namespace brindle
