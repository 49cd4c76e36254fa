// The simulated product: the key and sign-in, the three sources, the host
// plugins, the cloud memory and pairing, the local conductor's progress and
// gates, and the update channel. Everything lives in memory; nothing is
// persisted. The clock is passed in, so the timed host operations are
// deterministic under test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.h"

namespace brindle::sim {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The answer to one operation: a result or a reason code, and how long after
// the request it is to be written.
struct OpOutcome {
  bool ok = true;
  Json result;
  std::string reason_code;
  std::chrono::milliseconds delay{0};

  static OpOutcome success(Json result, std::chrono::milliseconds delay = {}) {
    return {true, std::move(result), {}, delay};
  }
  static OpOutcome failure(std::string code) { return {false, nullptr, std::move(code), {}}; }
};

class World {
 public:
  // `start` anchors the simulated clocks; `wall_start` is the wall-clock
  // time at `start` (seconds since the Unix epoch), used for time stamps.
  World(Scenario scenario, HostTiming timing, std::string signature_state, Clock::time_point start,
        std::int64_t wall_start, const SourceOverrides& overrides = {});

  // Answers one operation. `args` is the request's argument object (an
  // empty object when the request had none).
  [[nodiscard]] OpOutcome handle(std::string_view op, const Json& args, Clock::time_point now);

  // Gives the gates these ids, in the gates' order (the first id to the
  // first gate; gates beyond the list keep theirs), in the lists and for
  // decisions alike: for ids that look alike, such as "a/b" and "a.b".
  void rename_gates(const std::vector<std::string>& ids);

 private:
  enum class Login { no_key, logged_in, refused, unverifiable };

  struct Host {
    std::string key;
    bool detected = false;
    std::string state;  // the host state words of the plugin card
    std::string installed_version;
    std::string limitation;
    std::string reason;
    int failures_left = 0;  // install attempts that fail before one succeeds
    std::string failure_reason;
    // A change in progress: at `settle_at` the host takes these values.
    std::optional<Clock::time_point> settle_at;
    std::string next_state, next_version, next_limitation, next_reason;
  };

  struct Stage {
    Json item;
  };

  struct Gate {
    std::string id;
    Json item;
  };

  void settle(Clock::time_point now);
  Host* find_host(std::string_view key);
  [[nodiscard]] bool gateway_reachable() const;
  [[nodiscard]] bool conductor_running() const;
  [[nodiscard]] std::string wall_time(Clock::time_point now) const;
  [[nodiscard]] Json host_json(const Host& h) const;

  OpOutcome app_info() const;
  OpOutcome sources_status() const;
  OpOutcome login_status() const;
  OpOutcome login_set_key(const Json& args);
  OpOutcome login_delete_key();
  OpOutcome plugin_hosts() const;
  OpOutcome plugin_install(const Json& args, Clock::time_point now);
  OpOutcome plugin_uninstall(const Json& args, Clock::time_point now);
  OpOutcome memory_status() const;
  OpOutcome memory_redeem(const Json& args);
  OpOutcome conductor_overview() const;
  OpOutcome conductor_stages() const;
  OpOutcome conductor_gates() const;
  OpOutcome conductor_decide(const Json& args, Clock::time_point now);
  OpOutcome update_status() const;
  OpOutcome chat_send(const Json& args);

  HostTiming timing_;
  std::string signature_state_;
  Clock::time_point start_;
  std::int64_t wall_start_;

  // Sign-in. The key itself is never kept: only the verdict and fingerprint.
  Login login_ = Login::no_key;
  std::string login_reason_;
  std::string fingerprint_;

  bool gateway_down_ = false;  // the gateway cannot be reached whatever the key
  bool cloud_down_ = false;

  bool paired_ = false;
  std::string pairing_reason_;  // why the last redemption failed
  int memory_used_ = 3;

  using Conductor = ConductorState;
  Conductor conductor_ = Conductor::running;
  bool decision_route_ = true;
  bool has_overview_ = true;
  std::string prompt_;
  std::vector<Stage> stages_;
  std::vector<Gate> gates_;
  Clock::time_point conductor_changed_at_;  // the last change of the conductor's gates, stages or prompt
  int next_command_ = 1;

  std::vector<Host> hosts_;
};

}  // namespace brindle::sim
