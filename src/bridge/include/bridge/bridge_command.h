#pragma once
// The page's one native command, host-independent: request text in, outcome
// out. Completion-based, so any number of calls can wait without holding a
// thread each.

#include <chrono>
#include <functional>
#include <string>

#include "bridge/limits.h"
#include "result/result.h"

namespace brindle {

class RuntimeBridge;

// What the page receives: a success text (the runtime's reply line or the
// not-ready reply), or a refused call whose failure value is the code
// "BRIDGE_ARGS_INVALID". The host's CommandOutcome is the same type.
using BridgeOutcome = Result<std::string, std::string>;

using BridgeCompletion = std::function<void(BridgeOutcome)>;

// Runs one `bridge` call. `done` is called exactly once, either before this
// returns (refused request, no runtime) or later on one of the bridge's own
// threads (or a thread in RuntimeBridge::exchange_blocking reading replies); it must be cheap and must not call back into the bridge while
// holding locks of its own.
void bridge_command(RuntimeBridge& runtime, std::string request, BridgeCompletion done,
                    std::chrono::milliseconds limit = kBridgeLimit);

}  // namespace brindle
