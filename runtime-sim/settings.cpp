/*
 * Turns settings text into a Settings value without ever reporting an error. parse_settings cuts
 * the text into lines and key/value pairs, and apply hands each value to a small parser that says
 * whether it could read it. When it could not, the setting keeps what it had, be it the default or
 * the value from an earlier line. Lines are applied in order, so a repeated key ends with its last
 * usable value.
 */
#include "settings.h"

#include <charconv>
#include <cstdint>

namespace brindle::sim {

namespace {

// The result is a view into the caller's text, not a copy. Stripping '\r' lets text with CRLF line
// ends parse like text with LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool parse_count(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  // For an unsigned type from_chars takes no sign or leading blank, and it fails on overflow.
  // Comparing end with the end of the text also refuses trailing characters: "12x" stops at 'x'
  // and gives false, yet out already holds 12, so callers must not use it after a failure.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool parse_ms(std::string_view text, std::chrono::milliseconds& out) {
  std::uint64_t n = 0;
  // The limit is one day: 86400000 is accepted, 86400001 is not. It also keeps n well inside the
  // signed type it is cast to.
  if (!parse_count(text, n) || n > 24ull * 3600 * 1000) return false;
  out = std::chrono::milliseconds(static_cast<std::int64_t>(n));
  return true;
}

bool parse_flag(std::string_view text, bool& out) {
  if (text == "1" || text == "true" || text == "yes") return out = true, true;
  if (text == "0" || text == "false" || text == "no") return out = false, true;
  return false;
}

void apply(Settings& s, std::string_view key, std::string_view value) {
  std::uint64_t n = 0;
  if (key == "mode") {
    if (value == "normal") s.mode = Mode::normal;
    else if (value == "echo") s.mode = Mode::echo;
  } else if (key == "scenario") {
    (void)parse_scenario(value, s.scenario);
  } else if (key == "probe") {
    if (value == "ok") {
      // Replaces the whole ProbeBehaviour, so a delay or reason code from an earlier probe line
      // goes too.
      s.probe = {};
    } else if (value == "silent") {
      s.probe = {ProbeBehaviour::Kind::silent, {}, {}};
    } else if (value.starts_with("late:")) {
      std::chrono::milliseconds ms{};
      if (parse_ms(value.substr(5), ms)) s.probe = {ProbeBehaviour::Kind::late, ms, {}};
    } else if (!value.empty()) {
      // Any other text is the reason code, taken exactly as written, so that
      // near-misses (lower case, say) can be tried too.
      s.probe = {ProbeBehaviour::Kind::refuse, {}, std::string(value)};
    }
  } else if (key == "crlf") {
    (void)parse_flag(value, s.crlf);
  } else if (key == "delay_ms") {
    (void)parse_ms(value, s.delay);
  } else if (key == "never") {
    (void)parse_flag(value, s.never);
  } else if (key == "stderr_bytes") {
    if (parse_count(value, n)) s.stderr_bytes = static_cast<std::size_t>(n);
  } else if (key == "echo_size") {
    if (parse_count(value, n)) s.echo_size = static_cast<std::size_t>(n);
  } else if (key == "signature_state") {
    s.signature_state = std::string(value);
  } else if (key == "gateway") {
    if (value == "up") s.sources.gateway_up = true;
    else if (value == "down") s.sources.gateway_up = false;
  } else if (key == "cloud") {
    if (value == "up") s.sources.cloud_up = true;
    else if (value == "down") s.sources.cloud_up = false;
  } else if (key == "conductor") {
    if (value == "running") s.sources.conductor = ConductorState::running;
    else if (value == "stale") s.sources.conductor = ConductorState::stale;
    else if (value == "down") s.sources.conductor = ConductorState::down;
  } else if (key == "decision_route") {
    if (value == "available") s.sources.decision_route = true;
    else if (value == "unavailable") s.sources.decision_route = false;
  } else if (key == "install_ms") {
    (void)parse_ms(value, s.hosts.install);
  } else if (key == "remove_ms") {
    (void)parse_ms(value, s.hosts.remove);
  } else if (key == "host_reply_ms") {
    (void)parse_ms(value, s.hosts.reply);
  } else if (key == "gate_ids") {
    // A later gate_ids line replaces the list instead of adding to it. "a, b," gives "a" and "b",
    // since nothing follows the last comma, while "a,,b" keeps an empty middle entry.
    s.gate_ids.clear();
    while (!value.empty()) {
      const auto comma = value.find(',');
      s.gate_ids.emplace_back(trim(value.substr(0, comma)));
      value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    }
  }
}

}  // namespace

// Names match exactly, letter case included. An unknown name leaves out untouched, which is why
// apply can ignore the result.
bool parse_scenario(std::string_view name, Scenario& out) {
  struct Entry {
    std::string_view name;
    Scenario scenario;
  };
  static constexpr Entry kScenarios[] = {
      {"fresh", Scenario::fresh},       {"ready", Scenario::ready},
      {"degraded", Scenario::degraded}, {"refused", Scenario::refused},
      {"quiet", Scenario::quiet},       {"conductor-down", Scenario::conductor_down},
  };
  for (const auto& e : kScenarios) {
    if (e.name == name) {
      out = e.scenario;
      return true;
    }
  }
  return false;
}

Settings parse_settings(std::string_view text) {
  Settings s;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' splits the line, so a value may contain more of them. " delay_ms = 250"
    // gives the key "delay_ms" and the value "250".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    apply(s, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return s;
}

}  // namespace brindle::sim
