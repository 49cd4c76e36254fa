// The simulated product, driven operation by operation with a clock of the
// test's own, so the timed host operations are checked without waiting.
#include <gtest/gtest.h>

#include <string>

#include "fingerprint.h"
#include "world.h"

namespace brindle::sim {
namespace {

using namespace std::chrono_literals;

// One hour past the clock's epoch. Tests name moments as t0 plus an offset, so the results do not
// depend on real time.
const Clock::time_point t0 = Clock::time_point{} + 1h;

// The last argument is the wall-clock time in seconds that belongs to t0; reported timestamps are
// worked out from it.
World make(Scenario scenario, HostTiming timing = {}) {
  return World(scenario, timing, "UNSIGNED", t0, 1'765'850'000);
}

// For operations that must be accepted. A refusal by the product, such as KEY_EMPTY, still arrives
// here as an ok outcome with a reasonCode in the result; tests of malformed arguments or unknown
// operations call handle() directly, because there `ok` is false.
Json call(World& w, std::string_view op, const Json& args = Json::object(), Clock::time_point now = t0) {
  const OpOutcome out = w.handle(op, args, now);
  EXPECT_TRUE(out.ok) << op << " failed with " << out.reason_code;
  return out.result;
}

Json host(World& w, std::string_view key, Clock::time_point now) {
  // Kept in a named variable: looping straight over call(...)["hosts"] would leave the loop with a
  // reference into a destroyed temporary before C++23.
  const Json list = call(w, "plugin.hosts", Json::object(), now);
  for (const auto& h : list["hosts"]) {
    if (h["host"] == key) return h;
  }
  // ASSERT cannot be used in a function that returns a value, so a missing host is recorded as a
  // failure and null is returned.
  ADD_FAILURE() << "no host " << key;
  return nullptr;
}

TEST(Fingerprint, Sha256MatchesKnownDigests) {
  struct Case {
    std::string input;
    std::string first_bytes_hex;
  };
  // FIPS 180-4 examples, plus a message that needs a second padding block.
  const Case cases[] = {
      {"", "e3b0c442"},
      {"abc", "ba7816bf"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61"},
      {std::string(1'000'000, 'a'), "cdc76e5c"},
  };
  // A failure prints the input's size, because the last input is a million characters long.
  for (const auto& c : cases) EXPECT_EQ(key_fingerprint(c.input), c.first_bytes_hex) << c.input.size();
}

TEST(Login, KeyVerdictsFollowTheDocumentedTable) {
  struct Case {
    std::string key;
    std::string state;
    std::string reason;
    std::string gateway_state;
  };
  // Words inside the key choose the verdict whatever their letter case. The last three keys fail
  // on form: too short, wrong prefix, and a space inside. An unreachable gateway leaves the key
  // unverifiable, which is kept apart from a rejected one.
  const Case cases[] = {
      {"tv-0123456789abcdefGHIJ", "LOGGED_IN", "", "AVAILABLE"},
      {"tv-thisKeyIsOFFLINE-xyz", "UNVERIFIABLE", "GATEWAY_UNREACHABLE", "UNAVAILABLE"},
      {"tv-gateway-unreachable-1", "UNVERIFIABLE", "GATEWAY_UNREACHABLE", "UNAVAILABLE"},
      {"tv-a-Bad-key-0123456789", "NOT_LOGGED_IN", "KEY_REJECTED", "NOT_LOGGED_IN"},
      {"tv-nocredit-0123456789ab", "NOT_LOGGED_IN", "CREDIT_EXHAUSTED", "NOT_LOGGED_IN"},
      {"tv-short", "NOT_LOGGED_IN", "KEY_FORMAT_INVALID", "NOT_LOGGED_IN"},
      {"sk-0123456789abcdefGHIJ", "NOT_LOGGED_IN", "KEY_FORMAT_INVALID", "NOT_LOGGED_IN"},
      {"tv-0123456789abcdef GHIJ", "NOT_LOGGED_IN", "KEY_FORMAT_INVALID", "NOT_LOGGED_IN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    World w = make(Scenario::fresh);
    // The JSON library reads a braced list of string-first pairs as an object, so this argument is
    // {"key": ...}.
    const Json set = call(w, "login.setKey", {{"key", c.key}});
    EXPECT_EQ(set["state"], c.state);
    // value() supplies an empty string when the member is absent, so accepted keys can share this
    // check.
    EXPECT_EQ(set.value("reasonCode", ""), c.reason);

    const Json status = call(w, "login.status");
    EXPECT_EQ(status["state"], c.state);
    // The fingerprint is reported for rejected and malformed keys too, not just for accepted ones.
    EXPECT_EQ(status["keyFingerprint"], key_fingerprint(c.key));
    EXPECT_EQ(call(w, "sources.status")["gateway"]["state"], c.gateway_state);

    // The key is in no reply, whole or as the part after its prefix.
    for (const auto op : {"login.status", "sources.status", "plugin.hosts", "memory.status"}) {
      const std::string text = call(w, op).dump();
      EXPECT_EQ(text.find(c.key), std::string::npos) << op;
      // substr(3) drops the three-character prefix, so a reply that shows the key without it is
      // still caught.
      EXPECT_EQ(text.find(c.key.substr(3)), std::string::npos) << op;
    }
    EXPECT_EQ(set.dump().find(c.key.substr(3)), std::string::npos);
  }
}

TEST(Login, EmptyKeyChangesNothingAndDeleteForgets) {
  World w = make(Scenario::fresh);
  (void)call(w, "login.setKey", {{"key", "tv-0123456789abcdefGHIJ"}});
  const Json empty = call(w, "login.setKey", {{"key", ""}});
  // The state in this reply describes the empty key just offered. The stored key is untouched, as
  // the LOGGED_IN status below shows.
  EXPECT_EQ(empty["state"], "NO_KEY");
  EXPECT_EQ(empty["reasonCode"], "KEY_EMPTY");
  EXPECT_EQ(call(w, "login.status")["state"], "LOGGED_IN");

  (void)call(w, "login.deleteKey");
  const Json after = call(w, "login.status");
  EXPECT_EQ(after["state"], "NO_KEY");
  // After deletion the member has to be absent, not empty.
  EXPECT_FALSE(after.contains("keyFingerprint"));
  EXPECT_EQ(call(w, "sources.status")["gateway"]["state"], "NO_KEY");
  // The extra brace level makes `messages` an array holding one message object.
  EXPECT_EQ(call(w, "chat.send", {{"messages", {{{"role", "user"}, {"content", "hi"}}}}})["reasonCode"], "NO_KEY");

  // A key that is not a string fails the operation itself, unlike an empty one, which is answered
  // with a state.
  EXPECT_EQ(w.handle("login.setKey", {{"key", 5}}, t0).reason_code, "ARGS_INVALID");
}

TEST(Scenarios, SourcesAndSignInStartAsDocumented) {
  struct Case {
    Scenario scenario;
    std::string login, gateway, cloud, conductor;
    bool conductor_stale;
    std::string route;  // empty: no gate list at all
  };
  // degraded and conductor_down both report NOT_RUNNING, but only degraded is marked stale and
  // still names a decision route. refused has a key the gateway turned down, whereas fresh has
  // none at all.
  const Case cases[] = {
      {Scenario::fresh, "NO_KEY", "NO_KEY", "DISABLED", "RUNNING", false, "AVAILABLE"},
      {Scenario::ready, "LOGGED_IN", "AVAILABLE", "AVAILABLE", "RUNNING", false, "AVAILABLE"},
      {Scenario::degraded, "UNVERIFIABLE", "UNAVAILABLE", "UNAVAILABLE", "NOT_RUNNING", true, "UNAVAILABLE"},
      {Scenario::refused, "NOT_LOGGED_IN", "NOT_LOGGED_IN", "DISABLED", "RUNNING", false, "AVAILABLE"},
      {Scenario::quiet, "LOGGED_IN", "AVAILABLE", "AVAILABLE", "RUNNING", false, "AVAILABLE"},
      {Scenario::conductor_down, "LOGGED_IN", "AVAILABLE", "AVAILABLE", "NOT_RUNNING", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scenario));
    World w = make(c.scenario);
    EXPECT_EQ(call(w, "login.status")["state"], c.login);
    const Json sources = call(w, "sources.status");
    EXPECT_EQ(sources["gateway"]["state"], c.gateway);
    EXPECT_EQ(sources["cloud"]["state"], c.cloud);
    EXPECT_EQ(sources["conductor"]["state"], c.conductor);
    EXPECT_EQ(sources["conductor"]["stale"], c.conductor_stale);

    const Json overview = call(w, "conductor.overview");
    EXPECT_EQ(overview["state"], c.conductor);
    EXPECT_EQ(overview["stale"], c.conductor_stale);
    const Json gates = call(w, "conductor.gates");
    if (c.route.empty()) {
      // The member must be missing altogether; an empty list would mean a running conductor with
      // nothing to decide, as in the quiet scenario.
      EXPECT_FALSE(gates.contains("gates"));
      EXPECT_EQ(gates["reasonCode"], "CONDUCTOR_NOT_RUNNING");
      EXPECT_FALSE(call(w, "conductor.stages").contains("stages"));
    } else {
      EXPECT_EQ(gates["decisionRoute"], c.route);
    }
  }
}

TEST(Scenarios, EachSourceCanFailAlone) {
  struct Case {
    std::string settings;
    std::string login, gateway, cloud, conductor, route;
  };
  // A source setting is laid over the scenario, and dependent states follow it. With the gateway
  // down a stored key turns UNVERIFIABLE, but fresh has no key and stays at NO_KEY. Bringing the
  // gateway up in degraded makes its key count as LOGGED_IN, while the cloud and the conductor
  // stay down.
  const Case cases[] = {
      {"scenario=ready\ngateway=down", "UNVERIFIABLE", "UNAVAILABLE", "AVAILABLE", "RUNNING", "AVAILABLE"},
      {"scenario=fresh\ngateway=down", "NO_KEY", "UNAVAILABLE", "DISABLED", "RUNNING", "AVAILABLE"},
      {"scenario=degraded\ngateway=up", "LOGGED_IN", "AVAILABLE", "UNAVAILABLE", "NOT_RUNNING", "UNAVAILABLE"},
      {"scenario=ready\ncloud=down", "LOGGED_IN", "AVAILABLE", "UNAVAILABLE", "RUNNING", "AVAILABLE"},
      {"scenario=ready\nconductor=stale", "LOGGED_IN", "AVAILABLE", "AVAILABLE", "NOT_RUNNING", "AVAILABLE"},
      {"scenario=ready\ndecision_route=unavailable", "LOGGED_IN", "AVAILABLE", "AVAILABLE", "RUNNING", "UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const Settings settings = parse_settings(c.settings);
    // Built directly and not through make(), because the source overrides have to be passed in. No
    // timestamp is checked here, so the wall-clock start can be 0.
    World w(settings.scenario, settings.hosts, "UNSIGNED", t0, 0, settings.sources);
    EXPECT_EQ(call(w, "login.status")["state"], c.login);
    const Json sources = call(w, "sources.status");
    EXPECT_EQ(sources["gateway"]["state"], c.gateway);
    EXPECT_EQ(sources["cloud"]["state"], c.cloud);
    EXPECT_EQ(sources["conductor"]["state"], c.conductor);
    EXPECT_EQ(call(w, "conductor.gates")["decisionRoute"], c.route);
  }
}

TEST(Conductor, QuietScenarioRunsWithoutOverviewStagesOrGates) {
  World w = make(Scenario::quiet);
  const Json overview = call(w, "conductor.overview");
  EXPECT_EQ(overview["state"], "RUNNING");
  // The overview is left out when there is none, while stages and gates are present as empty
  // arrays.
  EXPECT_FALSE(overview.contains("overview"));
  EXPECT_EQ(call(w, "conductor.stages")["stages"], Json::array());
  EXPECT_EQ(call(w, "conductor.gates")["gates"], Json::array());
}

TEST(Conductor, DecisionsLeaveTheListAndMoveTheStage) {
  struct Case {
    std::string decision;
    std::string stage_status;
    std::string stage_reason;
  };
  // request-changes keeps the stage running but leaves a reason on it; only reject blocks it.
  const Case cases[] = {
      {"approve", "RUNNING", ""},
      {"request-changes", "RUNNING", "CHANGES_REQUESTED"},
      {"reject", "BLOCKED", "GATE_REJECTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    // A new world for each decision, so the gate is there again and the command numbers restart at
    // cmd-0001.
    World w = make(Scenario::ready);
    const std::string gate = "review/console-views.v2";
    const Json accepted = call(w, "conductor.decide", {{"gateId", gate}, {"decision", c.decision}});
    EXPECT_EQ(accepted["accepted"], true);
    EXPECT_EQ(accepted["commandId"], "cmd-0001");

    const Json gates = call(w, "conductor.gates");
    // Some gates carry their id in a member other than gateId, so a default stands in where it is
    // absent.
    for (const auto& g : gates["gates"]) EXPECT_NE(g.value("gateId", ""), gate);
    bool seen = false;
    const Json stages = call(w, "conductor.stages");
    for (const auto& s : stages["stages"]) {
      // The gate review/console-views.v2 belongs to the stage named console-views.
      if (s.value("stage", "") != "console-views") continue;
      seen = true;
      EXPECT_EQ(s["status"], c.stage_status);
      EXPECT_EQ(s.value("reasonCode", ""), c.stage_reason);
    }
    // Without this, a list lacking the stage would pass with none of its checks run.
    EXPECT_TRUE(seen);

    // Deciding it again finds no gate; the next accepted decision gets the next command.
    EXPECT_EQ(call(w, "conductor.decide", {{"gateId", gate}, {"decision", "approve"}})["reasonCode"],
              "GATE_NOT_FOUND");
    // The failed repeat above must not use up a number, so this is cmd-0002 and not cmd-0003.
    EXPECT_EQ(call(w, "conductor.decide", {{"gateId", "merge/bridge.core"}, {"decision", c.decision}})["commandId"],
              "cmd-0002");
  }
}

TEST(Conductor, LastUpdatedAtIsTheLastChangeNotTheLastQuestion) {
  World w = make(Scenario::ready);
  // Asks for the overview at a chosen moment; the answer must not move with `now`.
  const auto updated = [&](Clock::time_point now) {
    return call(w, "conductor.overview", Json::object(), now)["lastUpdatedAt"];
  };
  // wall_start 1'765'850'000 is 2025-12-16T01:53:20Z at t0.
  EXPECT_EQ(updated(t0), "2025-12-16T01:53:20Z");
  EXPECT_EQ(updated(t0 + 5s), "2025-12-16T01:53:20Z");
  EXPECT_EQ(updated(t0 + 10min), "2025-12-16T01:53:20Z");
  // A refused decision changes nothing; an accepted one is a change.
  call(w, "conductor.decide", {{"gateId", "no/such.gate"}, {"decision", "approve"}}, t0 + 11min);
  EXPECT_EQ(updated(t0 + 12min), "2025-12-16T01:53:20Z");
  call(w, "conductor.decide", {{"gateId", "release/0.3.1-rc.1"}, {"decision", "approve"}}, t0 + 13min);
  // The decision fell at t0 + 13min: 01:53:20 plus 13 minutes is 02:06:20. The question one minute
  // later does not count.
  EXPECT_EQ(updated(t0 + 14min), "2025-12-16T02:06:20Z");
  EXPECT_EQ(updated(t0 + 20min), "2025-12-16T02:06:20Z");
}

TEST(Conductor, RenamedGatesAreListedAndDecidedByTheirNewIds) {
  World w = make(Scenario::ready);
  // New ids replace the old ones by position. a/b and a.b differ in one punctuation mark, so
  // treating the two as the same id would show up below.
  w.rename_gates({"review/console-views.v2", "a/b", "a.b"});
  const Json gates = call(w, "conductor.gates")["gates"];
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(gates.size(), 3u);
  // Each item keeps the member that carried its id.
  EXPECT_EQ(gates[1]["gateId"], "a/b");
  EXPECT_EQ(gates[2]["id"], "a.b");
  EXPECT_FALSE(gates[2].contains("gateId"));
  // The id this gate had before the renaming must no longer find it.
  EXPECT_EQ(call(w, "conductor.decide", {{"gateId", "release/0.3.1-rc.1"}, {"decision", "approve"}})["reasonCode"],
            "GATE_NOT_FOUND");
  // Decisions name the gate through gateId even when its list entry carries the id under another
  // member.
  EXPECT_EQ(call(w, "conductor.decide", {{"gateId", "a.b"}, {"decision", "approve"}})["accepted"], true);
  const Json left = call(w, "conductor.gates")["gates"];
  ASSERT_EQ(left.size(), 2u);
  // Removing the last gate leaves the others in their places.
  EXPECT_EQ(left[1]["gateId"], "a/b");
}

TEST(Conductor, RefusedDecisionsKeepTheGate) {
  struct Case {
    Scenario scenario;
    Json args;
    std::string reason;
  };
  // A missing decision is treated like an unknown one. Where the conductor is not running, that
  // reason is given even though the arguments are well formed.
  const Case cases[] = {
      {Scenario::ready, {{"gateId", "release/0.3.1-rc.1"}, {"decision", "merge"}}, "DECISION_INVALID"},
      {Scenario::ready, {{"gateId", "release/0.3.1-rc.1"}}, "DECISION_INVALID"},
      {Scenario::ready, {{"gateId", "release/0.3.1-rc.2"}, {"decision", "approve"}}, "GATE_NOT_FOUND"},
      {Scenario::degraded, {{"gateId", "release/0.3.1-rc.1"}, {"decision", "approve"}}, "CONDUCTOR_NOT_RUNNING"},
      {Scenario::conductor_down, {{"gateId", "release/0.3.1-rc.1"}, {"decision", "approve"}}, "CONDUCTOR_NOT_RUNNING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    World w = make(c.scenario);
    // The whole reply is compared before and after, so a refusal may alter neither the gates nor
    // anything reported next to them. This also holds for conductor_down, which has no list.
    const Json before = call(w, "conductor.gates");
    const Json r = call(w, "conductor.decide", c.args);
    EXPECT_EQ(r["accepted"], false);
    EXPECT_EQ(r["reasonCode"], c.reason);
    EXPECT_FALSE(r.contains("commandId"));
    EXPECT_EQ(call(w, "conductor.gates"), before);
  }
}

TEST(Plugins, InstallMovesThroughInstallingOverTime) {
  // Install time, removal time and reply delay, in that order. They all differ, so a mix-up of two
  // of them shows in the steps below.
  const HostTiming timing{3000ms, 2000ms, 800ms};
  World w = make(Scenario::ready, timing);
  const OpOutcome out =
      w.handle("plugin.install", {{"hosts", {"codex", "loom-cli", "quill-agent", "nobody", "claude-code"}}}, t0);
  ASSERT_TRUE(out.ok);
  // handle() does not wait: it returns the reply at once, together with how long the caller should
  // hold it back.
  EXPECT_EQ(out.delay, timing.reply);
  // One result per requested host, in the order of the request; a failing host does not stop those
  // after it. The reply already reports codex as ok although the host list shows it installing for
  // 3 s.
  const Json expected_results = Json::parse(R"([
    {"host":"codex","ok":true,"installedVersion":"0.3.1"},
    {"host":"loom-cli","ok":false,"reason":"HOST_COMMAND_TIMEOUT"},
    {"host":"quill-agent","ok":false,"reason":"HOST_NOT_FOUND"},
    {"host":"nobody","ok":false,"reason":"HOST_NOT_FOUND"},
    {"host":"claude-code","ok":true,"installedVersion":"0.3.1"}])");
  EXPECT_EQ(out.result["results"], Json(expected_results));

  struct Step {
    Clock::time_point at;
    std::string codex, loom;
  };
  // The steps sit on both sides of each boundary. loom-cli fails at 800 ms, when the reply is due,
  // and codex finishes at 3000 ms; the moment itself already counts as done.
  const Step steps[] = {
      {t0, "installing", "installing"},
      {t0 + 799ms, "installing", "installing"},
      {t0 + 800ms, "installing", "failed"},
      {t0 + 2999ms, "installing", "failed"},
      {t0 + 3000ms, "installed", "failed"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE((s.at - t0).count());
    EXPECT_EQ(host(w, "codex", s.at)["state"], s.codex);
    EXPECT_EQ(host(w, "loom-cli", s.at)["state"], s.loom);
  }
  const Json codex = host(w, "codex", t0 + 3s);
  EXPECT_EQ(codex["installedVersion"], "0.3.1");
  EXPECT_EQ(codex["limitation"], "CODEX_WRITE_TOOLS_UNAVAILABLE");
  EXPECT_EQ(host(w, "loom-cli", t0 + 3s)["reason"], "HOST_COMMAND_TIMEOUT");

  // A host that is busy refuses a second command; loom-cli's retry succeeds.
  World busy = make(Scenario::fresh, timing);
  (void)call(busy, "login.setKey", {{"key", "tv-0123456789abcdefGHIJ"}});
  (void)call(busy, "plugin.install", {{"hosts", {"claude-code"}}});
  // One second into a 3 s install the host is still busy.
  EXPECT_EQ(call(busy, "plugin.install", {{"hosts", {"claude-code"}}}, t0 + 1s)["results"][0]["reason"], "HOST_BUSY");
  (void)call(w, "plugin.install", {{"hosts", {"loom-cli"}}}, t0 + 4s);
  // The retry began at t0 + 4s and takes 3 s, so it is complete at exactly t0 + 7s.
  EXPECT_EQ(host(w, "loom-cli", t0 + 7s)["state"], "installed");
  // Success must also clear the reason left by the failed first attempt.
  EXPECT_FALSE(host(w, "loom-cli", t0 + 7s).contains("reason"));
}

TEST(Plugins, InstallNeedsAValidatedKeyButRemovalDoesNot) {
  World fresh = make(Scenario::fresh);
  const Json r = call(fresh, "plugin.install", {{"hosts", {"claude-code"}}});
  // The refusal is given per host inside an ok reply, and the host list keeps it as the last
  // reason.
  EXPECT_EQ(r["results"][0]["reason"], "KEY_NOT_VALIDATED");
  EXPECT_EQ(host(fresh, "claude-code", t0 + 10s)["state"], "not-installed");
  EXPECT_EQ(host(fresh, "claude-code", t0 + 10s)["reason"], "KEY_NOT_VALIDATED");

  // claude-code starts out installed in the ready scenario, so there is something to remove once
  // the key is gone.
  World w = make(Scenario::ready, {3000ms, 2000ms, 500ms});
  (void)call(w, "login.deleteKey");
  const OpOutcome removal = w.handle("plugin.uninstall", {{"host", "claude-code"}}, t0);
  EXPECT_EQ(removal.result, Json({{"ok", true}}));
  // The reply is due after 500 ms, but the removal runs for 2000 ms: at 1999 ms the host is still
  // removing, at 2000 ms it is gone.
  EXPECT_EQ(removal.delay, 500ms);
  EXPECT_EQ(host(w, "claude-code", t0 + 1999ms)["state"], "removing");
  const Json gone = host(w, "claude-code", t0 + 2s);
  EXPECT_EQ(gone["state"], "not-installed");
  EXPECT_FALSE(gone.contains("installedVersion"));

  struct Case {
    std::string host;
    std::string reason;
  };
  // Asked at t0 + 3s, after the removal above has finished, so claude-code counts as not installed
  // and not as busy.
  const Case refusals[] = {{"claude-code", "PLUGIN_NOT_INSTALLED"}, {"quill-agent", "HOST_NOT_FOUND"}, {"x", "HOST_NOT_FOUND"}};
  for (const auto& c : refusals) {
    EXPECT_EQ(call(w, "plugin.uninstall", {{"host", c.host}}, t0 + 3s)["reason"], c.reason) << c.host;
  }
  // A missing host or a host name that is not a string fails the operation, whereas an unknown
  // name gets an ordinary refusal.
  EXPECT_EQ(w.handle("plugin.uninstall", Json::object(), t0).reason_code, "ARGS_INVALID");
  EXPECT_EQ(w.handle("plugin.install", {{"hosts", {1}}}, t0).reason_code, "ARGS_INVALID");
}

TEST(Pairing, CodesGiveTheDocumentedOutcome) {
  struct Case {
    std::string code;
    std::string state;
    std::string reason;
  };
  // An ordinary code needs its dash: ABCD1234 is invalid. Special codes match in either letter
  // case and with dashes or underscores, so pairing-code-expired yields PAIRING_CODE_EXPIRED.
  const Case cases[] = {
      {"ABCD-1234", "PAIRED", ""},
      {"abcd-12x4", "PAIRED", ""},
      {"IN-DOUBT", "IN_DOUBT", "CLOUD_CONNECTION_RESET"},
      {"unavailable", "UNAVAILABLE", "CLOUD_HTTP_503"},
      {"MYSTERY", "FAILED", "CLOUD_REASON_UNLISTED"},
      {"pairing-code-expired", "FAILED", "PAIRING_CODE_EXPIRED"},
      {"KEY_ALREADY_BOUND", "FAILED", "KEY_ALREADY_BOUND"},
      {"TRANSPORT-PENDING-GATE", "FAILED", "TRANSPORT_PENDING_GATE"},
      {"ABCD1234", "FAILED", "PAIRING_CODE_INVALID"},
      {"", "FAILED", "PAIRING_CODE_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case starts unpaired and signs in first; without a key every code would be refused with
    // NOT_LOGGED_IN.
    World w = make(Scenario::fresh);
    (void)call(w, "login.setKey", {{"key", "tv-0123456789abcdefGHIJ"}});
    const Json r = call(w, "memory.redeemPairing", {{"pairingCode", c.code}});
    EXPECT_EQ(r["state"], c.state);
    EXPECT_EQ(r.value("reasonCode", ""), c.reason);

    const Json memory = call(w, "memory.status");
    const bool paired = c.state == "PAIRED";
    // Only PAIRED changes the stored pairing. Even an outcome in doubt is stored as NOT_PAIRED,
    // with its reason kept for later status calls.
    EXPECT_EQ(memory["pairing"]["state"], paired ? "PAIRED" : "NOT_PAIRED");
    EXPECT_EQ(memory["pairing"].value("reasonCode", ""), c.reason);
    EXPECT_EQ(call(w, "sources.status")["cloud"]["state"], paired ? "AVAILABLE" : "DISABLED");
    // The quota appears only once paired.
    EXPECT_EQ(memory.contains("quota"), paired);
  }
}

TEST(Pairing, NeedsSignInAndSurvivesKeyDeletion) {
  World w = make(Scenario::fresh);
  EXPECT_EQ(call(w, "memory.redeemPairing", {{"pairingCode", "ABCD-1234"}})["reasonCode"], "NOT_LOGGED_IN");
  (void)call(w, "login.setKey", {{"key", "tv-0123456789abcdefGHIJ"}});
  EXPECT_EQ(call(w, "memory.redeemPairing", {{"pairingCode", "ABCD-1234"}})["state"], "PAIRED");
  (void)call(w, "login.deleteKey");
  // The pairing is stored apart from the key: signing in is needed to redeem a code, not to keep
  // the result.
  EXPECT_EQ(call(w, "memory.status")["pairing"]["state"], "PAIRED");
}

TEST(Chat, RepliesQuoteTheLastMessageOnlyWhenSignedIn) {
  World w = make(Scenario::ready);
  const Json quota_before = call(w, "memory.status")["quota"];
  const Json r = call(w, "chat.send", {{"messages", {{{"role", "user"}, {"content", "第一条"}},
                                                     {{"role", "user"}, {"content", "  最后一条  "}}}}});
  EXPECT_EQ(r["state"], "OK");
  // The quotation keeps the message's surrounding spaces, and the first message is not the one
  // quoted.
  EXPECT_NE(r["reply"].get<std::string>().find("「  最后一条  」"), std::string::npos);
  // One accepted message uses one unit of the quota, however many messages the request carries.
  EXPECT_EQ(call(w, "memory.status")["quota"]["used"], quota_before["used"].get<int>() + 1);

  // A long message is quoted in part, cut between characters, never inside one.
  std::string fifty;
  // This character takes three bytes in UTF-8, so the text is 150 bytes long.
  for (int i = 0; i < 50; ++i) fifty += "字";
  const std::string quoted = call(w, "chat.send", {{"messages", {{{"content", fifty}}}}})["reply"];
  // The quote stops after 40 characters, which is 40 * 3 = 120 bytes, and an ellipsis marks the
  // cut.
  EXPECT_NE(quoted.find("「" + fifty.substr(0, 40 * 3) + "…」"), std::string::npos);
  EXPECT_NO_THROW((void)Json(quoted).dump());  // strict UTF-8 check

  World refused = make(Scenario::refused);
  // Chat repeats the reason sign-in gave, so a rejected key and an unreachable gateway stay
  // distinguishable.
  EXPECT_EQ(call(refused, "chat.send", {{"messages", {{{"content", "x"}}}}})["reasonCode"], "KEY_REJECTED");
  World degraded = make(Scenario::degraded);
  EXPECT_EQ(call(degraded, "chat.send", {{"messages", {{{"content", "x"}}}}})["reasonCode"], "GATEWAY_UNREACHABLE");
  // An empty message list leaves nothing to answer and counts as bad arguments, not as a refusal.
  EXPECT_EQ(w.handle("chat.send", {{"messages", Json::array()}}, t0).reason_code, "ARGS_INVALID");
  EXPECT_EQ(w.handle("no.such", Json::object(), t0).reason_code, "UNKNOWN_OP");
}

}  // namespace
}  // namespace brindle::sim
