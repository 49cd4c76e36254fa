// The stand-in runtime's settings, read from "brindle-runtime.settings" in
// the folder of its executable: `key=value` lines, `#` starts a comment
// line, unknown keys and unusable values are ignored (the default stays).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::sim {

inline constexpr std::string_view kSettingsFileName = "brindle-runtime.settings";

enum class Scenario { fresh, ready, degraded, refused, quiet, conductor_down };

enum class Mode { normal, echo };

enum class ConductorState { running, stale, down };

// Per-source states that replace the scenario's, so that each source can
// fail on its own. Unset members keep the scenario's state.
struct SourceOverrides {
  std::optional<bool> gateway_up;
  std::optional<bool> cloud_up;
  std::optional<ConductorState> conductor;
  std::optional<bool> decision_route;
};

// How the launch probe (id "__launch_probe") is answered.
struct ProbeBehaviour {
  enum class Kind { answer, silent, late, refuse };
  Kind kind = Kind::answer;
  std::chrono::milliseconds delay{0};  // for `late`
  std::string reason_code;             // for `refuse`
};

// How long the simulated host plugin commands take.
struct HostTiming {
  std::chrono::milliseconds install{3000};  // until an install settles
  std::chrono::milliseconds remove{2000};   // until a removal settles
  std::chrono::milliseconds reply{800};     // until the request is answered
};

struct Settings {
  Mode mode = Mode::normal;
  Scenario scenario = Scenario::fresh;
  ProbeBehaviour probe;
  bool crlf = false;
  std::chrono::milliseconds delay{0};  // every reply this late
  bool never = false;                  // read requests, answer none
  std::size_t stderr_bytes = 0;        // written to standard error at start
  std::size_t echo_size = 0;           // echo mode: pad each reply line to this size
  std::string signature_state = "UNSIGNED";
  HostTiming hosts;
  SourceOverrides sources;
  std::vector<std::string> gate_ids;  // the gates' ids in their order, where given
};

[[nodiscard]] Settings parse_settings(std::string_view text);

// Parses a scenario name; false when the name is unknown.
[[nodiscard]] bool parse_scenario(std::string_view name, Scenario& out);

}  // namespace brindle::sim
