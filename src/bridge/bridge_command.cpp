#include "bridge/bridge_command.h"

#include <utility>

#include "bridge/request.h"
#include "bridge/runtime_bridge.h"

namespace brindle {

void bridge_command(RuntimeBridge& runtime, std::string request, BridgeCompletion done,
                    std::chrono::milliseconds limit) {
  std::optional<std::string> id = find_id(request);
  if (!id) {
    done(Failure{std::string("BRIDGE_ARGS_INVALID")});
    return;
  }
  std::string reply_id = *id;
  runtime.exchange(std::move(*id), std::move(request), limit,
                   [reply_id = std::move(reply_id), done = std::move(done)](ExchangeResult result) {
                     // Every failure reads the same to the page.
                     if (result.ok()) done(std::move(result).value());
                     else done(not_ready_reply(reply_id));
                   });
}

}  // namespace brindle
