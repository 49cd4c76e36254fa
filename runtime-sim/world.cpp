/*
 * Keeps in memory the state that the runtime's operations read and change: login, plugin hosts,
 * pairing, conductor stages and gates. The constructor builds it from a scenario and lays single
 * overrides on top; after that handle takes each request, settles due host changes and calls the
 * operation's method. The methods share login_, cloud_down_, paired_ and conductor_, so a key set
 * in one call decides whether a later install, pairing or chat goes through. Time moves only
 * through the `now` passed in. Most refusals are successful outcomes carrying a reason; failure is
 * for unknown operations and malformed arguments.
 */
#include "world.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "fingerprint.h"

namespace brindle::sim {

namespace {

constexpr std::string_view kVersion = "0.3.1";
constexpr std::string_view kChannel = "preview";
constexpr std::string_view kBundledPlugin = "0.3.1";
constexpr std::string_view kOldPlugin = "0.2.4";
constexpr std::string_view kDownloadPage = "https://get.brindlecrew.example/desktop/";
constexpr std::string_view kCodexLimitation = "CODEX_WRITE_TOOLS_UNAVAILABLE";
constexpr std::string_view kCloudFailure = "CLOUD_HTTP_503";
constexpr std::string_view kCloudInDoubt = "CLOUD_CONNECTION_RESET";
constexpr std::string_view kFeaturedGate = "review/console-views.v2";

// Reason codes the cloud gives for a refused pairing code. A code typed as
// one of these names (with '-' or '_', any letter case) is refused with it.
constexpr std::string_view kPairingRefusals[] = {
    "PAIRING_CODE_INVALID",     "PAIRING_CODE_EXPIRED",     "PAIRING_CODE_LOCKED",
    "PAIRING_THROTTLED",        "PAIRING_LIMIT_REACHED",    "KEY_ALREADY_BOUND",
    "KEY_PLAINTEXT_REJECTED",   "CREDENTIAL_NOT_REPLAYABLE", "DEVICE_CREDENTIAL_INVALID",
    "KEY_NOT_BOUND",            "ACCOUNT_PURGE_PENDING",    "PAIRING_RESPONSE_INVALID",
    "READ_ONLY_OBSERVER",       "NOT_LOGGED_IN",            "TRANSPORT_PENDING_GATE",
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A key the gateway would accept by its form: the gateway's prefix "tv-",
// then 17 or more letters, digits, '-' or '_'.
bool well_formed_key(std::string_view key) {
  if (key.size() < 20 || !key.starts_with("tv-")) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  });
}

// Pairing codes are two groups of four letters or digits: "ABCD-1234".
bool well_formed_pairing_code(std::string_view code) {
  if (code.size() != 9 || code[4] != '-') return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i != 4 && std::isalnum(static_cast<unsigned char>(code[i])) == 0) return false;
  }
  return true;
}

// The first `limit` characters of UTF-8 text, cut only at character starts.
std::string excerpt(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the mask lets only the first byte of a
    // character count. The cut comes when character limit + 1 begins: with limit 2, "abc" becomes
    // "ab…", while "ab" runs to the end of the loop and is returned whole, without the ellipsis.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == limit) {
      return std::string(text.substr(0, i)) + "…";
    }
  }
  return std::string(text);
}

// Starts from an explicit object, so even an empty list gives an object; a key given twice keeps
// its last value.
Json stage(std::initializer_list<std::pair<const std::string, Json>> members) {
  Json j = Json::object();
  for (const auto& [k, v] : members) j[k] = v;
  return j;
}

}  // namespace

// The order of the steps matters: the scenario sets the base state, the overrides replace parts of
// it, and the stages, gates and hosts are filled in last. The hosts depend on the scenario alone,
// so overriding the gateway or cloud does not change which plugins start out installed.
World::World(Scenario scenario, HostTiming timing, std::string signature_state, Clock::time_point start,
             std::int64_t wall_start, const SourceOverrides& overrides)
    : timing_(timing),
      signature_state_(std::move(signature_state)),
      start_(start),
      wall_start_(wall_start),
      conductor_changed_at_(start) {
  const auto sample_fingerprint = key_fingerprint("scenario key, never a real one");
  switch (scenario) {
    case Scenario::fresh:
      // Leaves login, pairing and the source states at their member defaults.
      break;
    case Scenario::ready:
    case Scenario::quiet:
    case Scenario::conductor_down:
      login_ = Login::logged_in;
      fingerprint_ = sample_fingerprint;
      paired_ = true;
      break;
    case Scenario::degraded:
      login_ = Login::unverifiable;
      login_reason_ = "GATEWAY_UNREACHABLE";
      fingerprint_ = sample_fingerprint;
      gateway_down_ = true;
      cloud_down_ = true;
      paired_ = true;
      conductor_ = Conductor::stale;
      decision_route_ = false;
      break;
    case Scenario::refused:
      login_ = Login::refused;
      login_reason_ = "KEY_REJECTED";
      fingerprint_ = sample_fingerprint;
      break;
  }
  // Shares the logged-in, paired setup of the ready scenario above and differs from it only here.
  if (scenario == Scenario::conductor_down) conductor_ = Conductor::down;

  if (overrides.gateway_up) {
    // Login has to follow the gateway's state. With gateway_up false a logged-in or refused key
    // becomes unverifiable, but a missing key stays missing. With gateway_up true only an
    // unverifiable login is lifted, so the refused scenario keeps its refusal.
    gateway_down_ = !*overrides.gateway_up;
    // A saved key cannot be checked while the gateway is away; once it is
    // back, the saved key counts as checked again.
    if (gateway_down_ && login_ != Login::no_key) {
      login_ = Login::unverifiable;
      login_reason_ = "GATEWAY_UNREACHABLE";
    } else if (!gateway_down_ && login_ == Login::unverifiable) {
      login_ = Login::logged_in;
      login_reason_.clear();
    }
  }
  if (overrides.cloud_up) cloud_down_ = !*overrides.cloud_up;
  if (overrides.conductor) conductor_ = *overrides.conductor;
  if (overrides.decision_route) decision_route_ = *overrides.decision_route;

  prompt_ =
      "继续 console-views：等人工门 review/console-views.v2 决定后，补齐 gates 抽屉的浏览器测试，"
      "再跑一遍 bridge 套件。";
  if (scenario == Scenario::quiet) {
    // stages_ and gates_ also stay empty here, so their lists are answered as empty arrays and the
    // overview member is left out.
    has_overview_ = false;
  } else {
    // The items do not share one shape: the stage's name sits under `stage`, `stageId`, `id` or
    // `name`, and the last item has none. Code that looks for a stage must allow for the missing
    // member, as conductor_decide does.
    stages_ = {
        {stage({{"stage", "intake"}, {"status", "COMPLETE"}})},
        {stage({{"stageId", "bridge-core"}, {"status", "COMPLETE"}})},
        {stage({{"stage", "console-views"}, {"status", "PENDING_HUMAN"}, {"reasonCode", "GATE_REVIEW_REQUIRED"}})},
        {stage({{"stage", "packaging"}, {"status", "RUNNING"}})},
        {stage({{"id", "windows-build"}, {"state", "BLOCKED"}, {"reason", "SIGNING_KEYS_UNPUBLISHED"}})},
        {stage({{"name", "release-notes"},
                {"status", "UNVERIFIED"},
                {"unverifiedReasons", Json::array({"NO_TEST_EVIDENCE", "BRANCH_BEHIND_MAINLINE"})}})},
        {stage({{"owner", "conductor"}, {"note", "排队中，尚未命名"}})},
    };
    gates_ = {
        {std::string(kFeaturedGate),
         stage({{"gateId", kFeaturedGate}, {"title", "视图评审"}, {"feature", "console-views"},
                {"state", "PENDING"}, {"generation", 0}})},
        {"release/0.3.1-rc.1", stage({{"gateId", "release/0.3.1-rc.1"}, {"kind", "发布候选"}, {"generation", 3}})},
        {"merge/bridge.core", stage({{"id", "merge/bridge.core"}, {"title", "合并 bridge 核心"},
                                     {"state", "PENDING_HUMAN"}})},
    };
  }

  auto host = [](std::string key, bool detected) {
    Host h;
    h.key = std::move(key);
    h.detected = detected;
    h.state = detected ? "not-installed" : "not-detected";
    return h;
  };
  Host claude = host("claude-code", true);
  Host codex = host("codex", true);
  Host quill = host("quill-agent", false);
  Host loom = host("loom-cli", true);
  // The first accepted install of this host fails with the reason below and uses up the one
  // failure; the next one takes the normal path and succeeds.
  loom.failures_left = 1;
  loom.failure_reason = "HOST_COMMAND_TIMEOUT";
  if (scenario != Scenario::fresh && scenario != Scenario::refused) {
    claude.state = "installed";
    claude.installed_version = kBundledPlugin;
    codex.state = "update-available";
    codex.installed_version = kOldPlugin;
    codex.limitation = kCodexLimitation;
  }
  if (scenario == Scenario::degraded) {
    loom.state = "failed";
    loom.reason = "HOST_COMMAND_FAILED";
    // The failure is already on display here, so an install that gets past the login check
    // succeeds at once instead of failing again.
    loom.failures_left = 0;
  }
  hosts_ = {claude, codex, quill, loom};
}

OpOutcome World::handle(std::string_view op, const Json& args, Clock::time_point now) {
  // Must come before the dispatch, because host changes have no timer of their own. Without it an
  // install whose time is up would still be shown as "installing" and refuse new requests as busy.
  settle(now);
  if (op == "app.info") return app_info();
  if (op == "sources.status") return sources_status();
  if (op == "login.status") return login_status();
  if (op == "login.setKey") return login_set_key(args);
  if (op == "login.deleteKey") return login_delete_key();
  if (op == "plugin.hosts") return plugin_hosts();
  if (op == "plugin.install") return plugin_install(args, now);
  if (op == "plugin.uninstall") return plugin_uninstall(args, now);
  if (op == "memory.status") return memory_status();
  if (op == "memory.redeemPairing") return memory_redeem(args);
  if (op == "conductor.overview") return conductor_overview();
  if (op == "conductor.stages") return conductor_stages();
  if (op == "conductor.gates") return conductor_gates();
  if (op == "conductor.decide") return conductor_decide(args, now);
  if (op == "update.status") return update_status();
  if (op == "chat.send") return chat_send(args);
  return OpOutcome::failure("UNKNOWN_OP");
}

// Completes each host change whose time has come by copying the prepared next_ values over the
// current ones. Clearing settle_at marks the host as idle again, which plugin_install and
// plugin_uninstall rely on. A host is settled at exactly settle_at, not only after it.
void World::settle(Clock::time_point now) {
  for (Host& h : hosts_) {
    if (!h.settle_at || now < *h.settle_at) continue;
    h.state = h.next_state;
    h.installed_version = h.next_version;
    h.limitation = h.next_limitation;
    h.reason = h.next_reason;
    h.settle_at.reset();
  }
}

// The pointer leads into hosts_ itself, so changes made through it last; it is null for an unknown
// key.
World::Host* World::find_host(std::string_view key) {
  for (Host& h : hosts_) {
    if (h.key == key) return &h;
  }
  return nullptr;
}

// An unverifiable login counts as an unreachable gateway even when gateway_down_ is false. That
// happens after a key containing "offline" is set, and it lasts until another key is set or the
// key is deleted.
bool World::gateway_reachable() const { return !gateway_down_ && login_ != Login::unverifiable; }

bool World::conductor_running() const { return conductor_ == Conductor::running; }

std::string World::wall_time(Clock::time_point now) const {
  using namespace std::chrono;
  // Moves a steady clock reading onto the calendar by adding its distance from start_ to
  // wall_start_, in seconds since the Unix epoch. The distance may be negative: if start_ is
  // 10:00:00, then start_ minus 47 minutes gives 09:13:00. Fractions of a second are dropped.
  const auto seconds = wall_start_ + duration_cast<std::chrono::seconds>(now - start_).count();
  const sys_seconds t{std::chrono::seconds(seconds)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

OpOutcome World::app_info() const {
  return OpOutcome::success({{"version", kVersion}, {"channel", kChannel}, {"signatureState", signature_state_}});
}

OpOutcome World::sources_status() const {
  Json gateway;
  // Reachability comes first, so an unreachable gateway hides whether a key is missing or refused.
  // The cloud below follows the same order: an outage is reported even when the device is not
  // paired.
  if (!gateway_reachable()) {
    gateway = {{"state", "UNAVAILABLE"}, {"reasonCode", "GATEWAY_UNREACHABLE"}, {"stale", false}};
  } else if (login_ == Login::no_key) {
    gateway = {{"state", "NO_KEY"}, {"stale", false}};
  } else if (login_ == Login::refused) {
    gateway = {{"state", "NOT_LOGGED_IN"}, {"reasonCode", login_reason_}, {"stale", false}};
  } else {
    gateway = {{"state", "AVAILABLE"}, {"stale", false}};
  }

  Json cloud;
  if (cloud_down_) {
    cloud = {{"state", "UNAVAILABLE"}, {"reasonCode", kCloudFailure}, {"stale", false}};
  } else if (!paired_) {
    cloud = {{"state", "DISABLED"}, {"reasonCode", "DEVICE_NOT_PAIRED"}, {"stale", false}};
  } else {
    cloud = {{"state", "AVAILABLE"}, {"stale", false}};
  }

  Json conductor;
  switch (conductor_) {
    case Conductor::running: conductor = {{"state", "RUNNING"}, {"stale", false}}; break;
    case Conductor::stale: conductor = {{"state", "NOT_RUNNING"}, {"stale", true}}; break;
    case Conductor::down:
      conductor = {{"state", "NOT_RUNNING"}, {"reasonCode", "CONDUCTOR_NOT_RUNNING"}, {"stale", false}};
      break;
  }
  return OpOutcome::success({{"gateway", gateway}, {"cloud", cloud}, {"conductor", conductor}});
}

OpOutcome World::login_status() const {
  // Indexed by the numeric value of login_, so the order of the words must match the order in
  // which Login declares its values.
  static constexpr std::string_view kWords[] = {"NO_KEY", "LOGGED_IN", "NOT_LOGGED_IN", "UNVERIFIABLE"};
  Json r = {{"state", kWords[static_cast<int>(login_)]}};
  if (!login_reason_.empty()) r["reasonCode"] = login_reason_;
  if (!fingerprint_.empty()) r["keyFingerprint"] = fingerprint_;
  return OpOutcome::success(std::move(r));
}

// The outcome is chosen by words inside the key, in any letter case, and the first match wins. The
// form is checked last, so "bad" is refused with KEY_REJECTED although it is also too short, while
// "tv-123" gets KEY_FORMAT_INVALID. The fingerprint is replaced for each non-empty key, refused
// ones included; the key itself is not stored.
OpOutcome World::login_set_key(const Json& args) {
  const auto it = args.find("key");
  if (it == args.end() || !it->is_string()) return OpOutcome::failure("ARGS_INVALID");
  const auto& key = it->get_ref<const std::string&>();
  if (key.empty()) {
    // Nothing to store or check; whatever was saved before stays.
    return OpOutcome::success({{"state", "NO_KEY"}, {"reasonCode", "KEY_EMPTY"}});
  }

  const std::string folded = lower(key);
  fingerprint_ = key_fingerprint(key);
  if (gateway_down_ || contains(folded, "offline") || contains(folded, "unreachable")) {
    login_ = Login::unverifiable;
    login_reason_ = "GATEWAY_UNREACHABLE";
  } else if (contains(folded, "bad") || contains(folded, "refused") || contains(folded, "revoked")) {
    login_ = Login::refused;
    login_reason_ = "KEY_REJECTED";
  } else if (contains(folded, "nocredit")) {
    login_ = Login::refused;
    login_reason_ = "CREDIT_EXHAUSTED";
  } else if (!well_formed_key(key)) {
    login_ = Login::refused;
    login_reason_ = "KEY_FORMAT_INVALID";
  } else {
    login_ = Login::logged_in;
    login_reason_.clear();
  }
  // The answer reuses login_status so that both report state and reason alike; only the
  // fingerprint is left to login_status itself.
  Json r = login_status().result;
  r.erase("keyFingerprint");
  return OpOutcome::success(std::move(r));
}

OpOutcome World::login_delete_key() {
  login_ = Login::no_key;
  login_reason_.clear();
  fingerprint_.clear();
  return OpOutcome::success(Json::object());
}

// Empty strings mean "not set" in a Host, and their members are left out instead of being sent
// empty.
Json World::host_json(const Host& h) const {
  Json j = {{"host", h.key}, {"detected", h.detected}, {"state", h.state}};
  if (!h.installed_version.empty()) j["installedVersion"] = h.installed_version;
  j["bundledVersion"] = kBundledPlugin;
  if (!h.limitation.empty()) j["limitation"] = h.limitation;
  if (!h.reason.empty()) j["reason"] = h.reason;
  return j;
}

OpOutcome World::plugin_hosts() const {
  Json list = Json::array();
  for (const Host& h : hosts_) list.push_back(host_json(h));
  return OpOutcome::success({{"hosts", std::move(list)}});
}

// Handles each named host on its own, so one answer can mix successes and refusals, in the order
// of the request. An accepted host only gets its end state prepared in the next_ fields; settle
// applies it later.
OpOutcome World::plugin_install(const Json& args, Clock::time_point now) {
  const auto it = args.find("hosts");
  if (it == args.end() || !it->is_array()) return OpOutcome::failure("ARGS_INVALID");
  // All names are checked before any host is touched, so a malformed list cannot leave some
  // installs already started.
  for (const auto& name : *it) {
    if (!name.is_string()) return OpOutcome::failure("ARGS_INVALID");
  }

  Json results = Json::array();
  bool started = false;
  for (const auto& name : *it) {
    const auto& key = name.get_ref<const std::string&>();
    Host* h = find_host(key);
    auto refuse = [&](std::string_view reason) {
      results.push_back({{"host", key}, {"ok", false}, {"reason", reason}});
    };
    if (h == nullptr || !h->detected) {
      refuse("HOST_NOT_FOUND");
    } else if (h->settle_at) {
      // Also catches a host named twice in one request: the first mention sets settle_at, and the
      // second is refused here.
      refuse("HOST_BUSY");
    } else if (login_ != Login::logged_in) {
      // Stored on the host as well, so plugin.hosts shows the reason afterwards. The host's state
      // is unchanged, and a later install that starts clears the reason.
      h->reason = "KEY_NOT_VALIDATED";
      refuse("KEY_NOT_VALIDATED");
    } else if (h->state == "installed") {
      results.push_back({{"host", key}, {"ok", true}, {"installedVersion", h->installed_version}});
    } else if (h->failures_left > 0) {
      --h->failures_left;
      started = true;
      h->state = "installing";
      h->reason.clear();
      // The failure settles after the same delay as the answer below, so the host leaves
      // "installing" as the refusal becomes due. Version and limitation are carried over, since
      // settle overwrites both.
      h->settle_at = now + timing_.reply;
      h->next_state = "failed";
      h->next_version = h->installed_version;
      h->next_limitation = h->limitation;
      h->next_reason = h->failure_reason;
      refuse(h->failure_reason);
    } else {
      // Reached from "not-installed", "failed" and "update-available" alike, so an update is
      // simply a new install of the bundled version.
      started = true;
      h->state = "installing";
      h->reason.clear();
      // The install settles on its own schedule, apart from the answer. With the default timing
      // the answer is due after 800 ms and the host turns "installed" after 3000 ms, so a status
      // request in between still sees "installing".
      h->settle_at = now + timing_.install;
      h->next_state = "installed";
      h->next_version = kBundledPlugin;
      h->next_limitation = h->key == "codex" ? std::string(kCodexLimitation) : std::string();
      h->next_reason.clear();
      results.push_back({{"host", key}, {"ok", true}, {"installedVersion", kBundledPlugin}});
    }
  }
  // Only requests that started something wait; those that were only refused as busy or found the
  // plugin installed are answered without delay.
  return OpOutcome::success({{"results", std::move(results)}}, started ? timing_.reply : std::chrono::milliseconds{});
}

OpOutcome World::plugin_uninstall(const Json& args, Clock::time_point now) {
  const auto it = args.find("host");
  if (it == args.end() || !it->is_string()) return OpOutcome::failure("ARGS_INVALID");
  Host* h = find_host(it->get_ref<const std::string&>());
  if (h == nullptr || !h->detected) return OpOutcome::success({{"ok", false}, {"reason", "HOST_NOT_FOUND"}});
  if (h->settle_at) return OpOutcome::success({{"ok", false}, {"reason", "HOST_BUSY"}});
  // A host in the "failed" state is refused here too, even if it still carries an installed
  // version.
  if (h->state != "installed" && h->state != "update-available") {
    return OpOutcome::success({{"ok", false}, {"reason", "PLUGIN_NOT_INSTALLED"}});
  }
  h->state = "removing";
  h->reason.clear();
  h->settle_at = now + timing_.remove;
  h->next_state = "not-installed";
  h->next_version.clear();
  h->next_limitation.clear();
  h->next_reason.clear();
  // The answer never comes later than the removal settles: with the defaults it is min(800, 2000)
  // = 800 ms, and with a removal of 100 ms it is 100 ms.
  return OpOutcome::success({{"ok", true}}, std::min(timing_.reply, timing_.remove));
}

OpOutcome World::memory_status() const {
  Json pairing = {{"state", paired_ ? "PAIRED" : "NOT_PAIRED"}};
  if (!paired_ && !pairing_reason_.empty()) pairing["reasonCode"] = pairing_reason_;
  Json r = {{"pairing", pairing}};
  // An unpaired device has no freshness or quota members at all. The cloud's state matters only
  // once the device is paired.
  if (!paired_) {
    r["sync"] = {{"state", "DISABLED"}, {"reason", "DEVICE_NOT_PAIRED"}};
  } else if (cloud_down_) {
    r["sync"] = {{"state", "UNAVAILABLE"}, {"reason", kCloudFailure}};
    r["freshness"] = {{"state", "STALE"}};
    r["quota"] = {{"state", "UNAVAILABLE"}, {"reason", kCloudFailure}};
  } else {
    r["sync"] = {{"state", "AVAILABLE"}};
    r["freshness"] = {{"freshness", "最新（1 分钟内同步）"}};
    r["quota"] = {{"state", "AVAILABLE"}, {"used", memory_used_}, {"limit", 100}};
  }
  return OpOutcome::success(std::move(r));
}

OpOutcome World::memory_redeem(const Json& args) {
  const auto it = args.find("pairingCode");
  if (it == args.end() || !it->is_string()) return OpOutcome::failure("ARGS_INVALID");
  std::string code = it->get<std::string>();
  for (char& c : code) {
    // Folds the code into the spelling of the reason codes, so "pairing-code-expired" becomes
    // "PAIRING_CODE_EXPIRED" and triggers that refusal. Only this copy is changed.
    c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }

  auto refuse = [this](std::string_view state, std::string_view reason) {
    // A failed attempt on a paired device leaves the pairing and its stored reason alone; the
    // refusal appears only in this answer.
    if (!paired_) pairing_reason_ = reason;
    return OpOutcome::success({{"state", state}, {"reasonCode", reason}});
  };
  // The login is checked before anything about the code, so without a valid key each string gets
  // NOT_LOGGED_IN, even one that names another refusal.
  if (login_ != Login::logged_in) return refuse("FAILED", "NOT_LOGGED_IN");
  if (cloud_down_ || code == "UNAVAILABLE") return refuse("UNAVAILABLE", kCloudFailure);
  if (code == "IN_DOUBT") return refuse("IN_DOUBT", kCloudInDoubt);
  if (code == "MYSTERY") return refuse("FAILED", "CLOUD_REASON_UNLISTED");
  for (const auto refusal : kPairingRefusals) {
    if (code == refusal) return refuse("FAILED", refusal);
  }
  // Needs the text as typed, because the fold above has turned the '-' of "ABCD-1234" into '_',
  // and the form check would refuse it.
  if (!well_formed_pairing_code(it->get_ref<const std::string&>())) return refuse("FAILED", "PAIRING_CODE_INVALID");
  paired_ = true;
  pairing_reason_.clear();
  return OpOutcome::success({{"state", "PAIRED"}});
}

OpOutcome World::conductor_overview() const {
  Json r;
  switch (conductor_) {
    case Conductor::down:
      return OpOutcome::success({{"state", "NOT_RUNNING"}, {"reasonCode", "CONDUCTOR_NOT_RUNNING"}, {"stale", false}});
    case Conductor::stale:
      // A fixed time, 47 minutes before the world's start, so it does not move between requests.
      r = {{"state", "NOT_RUNNING"}, {"stale", true}, {"lastUpdatedAt", wall_time(start_ - std::chrono::minutes(47))}};
      break;
    case Conductor::running:
      // As a conductor reports it: when its state last changed, not when
      // it was asked.
      r = {{"state", "RUNNING"}, {"stale", false}, {"lastUpdatedAt", wall_time(conductor_changed_at_)}};
      break;
  }
  if (has_overview_) {
    r["overview"] = {
        {"nextExactPrompt", prompt_},
        {"recovery", {{"branch", "feat/console-views"}, {"commit", "4e1d9a7"}, {"stage", "console-views"}, {"step", 3}}},
        {"branchState", "领先主线 2 个提交，落后 0 个"},
        {"unverifiedReasons", Json::array({"NO_TEST_EVIDENCE"})},
    };
  }
  return OpOutcome::success(std::move(r));
}

OpOutcome World::conductor_stages() const {
  // A stale conductor still lists its stages, and conductor_gates does the same with its gates;
  // only one that is down gives neither. Deciding a gate is stricter and needs a running one.
  if (conductor_ == Conductor::down) {
    return OpOutcome::success({{"state", "NOT_RUNNING"}, {"reasonCode", "CONDUCTOR_NOT_RUNNING"}});
  }
  Json list = Json::array();
  for (const Stage& s : stages_) list.push_back(s.item);
  return OpOutcome::success({{"stages", std::move(list)}});
}

// Pairs ids with gates by position. Surplus ids are ignored, and gates beyond the end of the list
// keep theirs. The id is held twice, in gate.id for lookup and in the item for display, and both
// must change together or a listed id could not be decided.
void World::rename_gates(const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size() && i < gates_.size(); ++i) {
    Gate& gate = gates_[i];
    gate.id = ids[i];
    // The member that carries the id in this gate's item (some items use
    // `id` instead of `gateId`, as a conductor may).
    gate.item[gate.item.contains("gateId") ? "gateId" : "id"] = ids[i];
  }
}

OpOutcome World::conductor_gates() const {
  if (conductor_ == Conductor::down) {
    return OpOutcome::success({{"state", "NOT_RUNNING"}, {"reasonCode", "CONDUCTOR_NOT_RUNNING"}});
  }
  Json list = Json::array();
  for (const Gate& g : gates_) list.push_back(g.item);
  return OpOutcome::success({{"gates", std::move(list)}, {"decisionRoute", decision_route_ ? "AVAILABLE" : "UNAVAILABLE"}});
}

OpOutcome World::conductor_decide(const Json& args, Clock::time_point now) {
  // Malformed arguments are refused here with accepted false, not with ARGS_INVALID as in the
  // other methods.
  auto refuse = [](std::string_view reason) {
    return OpOutcome::success({{"accepted", false}, {"reasonCode", reason}});
  };
  const auto gate_it = args.find("gateId");
  const auto decision_it = args.find("decision");
  if (gate_it == args.end() || !gate_it->is_string()) return refuse("GATE_NOT_FOUND");
  if (decision_it == args.end() || !decision_it->is_string()) return refuse("DECISION_INVALID");
  const auto& gate_id = gate_it->get_ref<const std::string&>();
  const auto& decision = decision_it->get_ref<const std::string&>();

  if (!conductor_running()) return refuse("CONDUCTOR_NOT_RUNNING");
  if (!decision_route_) return refuse("DECISION_ROUTE_UNAVAILABLE");
  // Checked before the gate is looked up, so a misspelt decision leaves the gate open.
  if (decision != "approve" && decision != "request-changes" && decision != "reject") {
    return refuse("DECISION_INVALID");
  }
  const auto gate = std::find_if(gates_.begin(), gates_.end(), [&](const Gate& g) { return g.id == gate_id; });
  if (gate == gates_.end()) return refuse("GATE_NOT_FOUND");
  // A decided gate leaves the list for good, so a second decision on the same id gets
  // GATE_NOT_FOUND. gate_id refers to the arguments, not to the erased gate, and can still be used
  // below.
  gates_.erase(gate);
  conductor_changed_at_ = now;

  // The featured gate holds the console-views stage; deciding it moves on.
  if (gate_id == kFeaturedGate) {
    for (Stage& s : stages_) {
      // The empty default covers items without a `stage` member, which are skipped.
      if (s.item.value("stage", "") != "console-views") continue;
      // Removes the old GATE_REVIEW_REQUIRED first, because approval sets no new reason and would
      // otherwise leave it standing.
      s.item.erase("reasonCode");
      if (decision == "approve") {
        s.item["status"] = "RUNNING";
      } else if (decision == "request-changes") {
        s.item["status"] = "RUNNING";
        s.item["reasonCode"] = "CHANGES_REQUESTED";
      } else {
        s.item["status"] = "BLOCKED";
        s.item["reasonCode"] = "GATE_REJECTED";
      }
    }
    prompt_ = decision == "approve" ? "继续 console-views：评审已通过，补齐 gates 抽屉的浏览器测试后提交。"
              : decision == "reject" ? "console-views 被驳回：等待重新规划。"
                                     : "按评审意见修改 console-views，然后重新申请人工门。";
  }

  char command[32];
  // The number is padded to four digits, so 7 gives "cmd-0007", and grows wider past 9999. It
  // advances only for accepted decisions.
  std::snprintf(command, sizeof command, "cmd-%04d", next_command_++);
  return OpOutcome::success({{"accepted", true}, {"commandId", command}});
}

OpOutcome World::update_status() const {
  return OpOutcome::success({{"state", "DISABLED"}, {"downloadPage", kDownloadPage}});
}

OpOutcome World::chat_send(const Json& args) {
  const auto it = args.find("messages");
  // Only the last message is read. The emptiness check has to come before back(), which needs at
  // least one element.
  if (it == args.end() || !it->is_array() || it->empty() || !it->back().is_object()) {
    return OpOutcome::failure("ARGS_INVALID");
  }
  const auto content = it->back().find("content");
  if (content == it->back().end() || !content->is_string()) return OpOutcome::failure("ARGS_INVALID");

  auto not_sent = [](std::string_view reason) {
    return OpOutcome::success({{"state", "NOT_SENT"}, {"reasonCode", reason}});
  };
  // Same order as in sources_status, so a chat is refused for the reason the gateway's status
  // shows. Past these checks the login can only be logged in.
  if (!gateway_reachable()) return not_sent("GATEWAY_UNREACHABLE");
  if (login_ == Login::no_key) return not_sent("NO_KEY");
  if (login_ == Login::refused) return not_sent(login_reason_);

  // Each answered message uses one unit of the quota that memory_status reports, up to its limit
  // of 100. Reaching the limit does not stop the chat.
  if (paired_ && !cloud_down_ && memory_used_ < 100) ++memory_used_;
  std::string reply = "收到：「" + excerpt(content->get_ref<const std::string&>(), 40) +
                      "」。\n这是本机替身运行时的固定回答，没有调用模型。";
  return OpOutcome::success({{"state", "OK"}, {"reply", std::move(reply)}});
}

}  // namespace brindle::sim
