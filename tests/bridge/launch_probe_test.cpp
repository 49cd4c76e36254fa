/*
 * Checks how launch_probe turns the runtime's answer, or the lack of one, into a verdict. Each
 * case lays out a temporary resource folder, builds a bridge on its runtime path and probes before
 * any other call. The test runtime reads its setting once, at its start, so the folder must be
 * complete before the launch.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>

#include "bridge/launch_probe.h"
#include "bridge_test_support.h"

namespace brindle::testing {
namespace {

// A resource folder whose runtime is the test runtime, answering the probe
// with `answer` (a raw line, or "silent"; none: it echoes).
struct ProbeFolder {
  std::filesystem::path path;
  explicit ProbeFolder(std::optional<std::string> answer) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brindle-probe-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(path / "runtime");
    // The test runtime looks for its setting at argv[0] plus ".probe", so a link in each folder
    // lets one shared program answer differently per case.
    std::filesystem::create_symlink(test_runtime(), runtime_path(path));
    if (answer) std::ofstream(runtime_path(path).string() + ".probe") << *answer << "\n";
  }
  // remove_all deletes the link without following it, so the test runtime itself stays.
  ~ProbeFolder() { std::filesystem::remove_all(path); }
};

TEST(LaunchProbe, VerdictFollowsTheRuntimesAnswer) {
  struct Case {
    std::optional<std::string> answer;
    bool refuse;
    std::string code;
  };
  // An `ok` of false does not refuse by itself: RUNTIME_NOT_READY goes on with an empty code. The
  // second answer ends in CRLF once the constructor adds its line feed.
  const Case cases[] = {
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"MANIFEST_SIGNATURE_INVALID"})", true,
       "MANIFEST_SIGNATURE_INVALID"},
      {"{\"id\":\"__launch_probe\",\"ok\":false,\"reasonCode\":\"ARTIFACT_DIGEST_MISMATCH\"}\r", true,
       "ARTIFACT_DIGEST_MISMATCH"},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"RUNTIME_NOT_READY"})", false, ""},
      {R"({"id":"__launch_probe","ok":true,"result":{"version":"0.3.1"}})", false, ""},
      {std::nullopt, false, ""},  // the echo of the probe has no `ok`
  };
  for (const auto& c : cases) {
    ProbeFolder folder(c.answer);
    auto bridge = launch_test_bridge(runtime_path(folder.path));
    const ProbeVerdict verdict = launch_probe(*bridge, 5s);
    EXPECT_EQ(verdict.refuse, c.refuse) << c.answer.value_or("echo");
    EXPECT_EQ(verdict.reason_code, c.code);
  }
}

TEST(LaunchProbe, SendsExactlyTheProbeLineFirst) {
  ProbeFolder folder(R"({"id":"__launch_probe","ok":true,"result":{}})");
  auto bridge = launch_test_bridge(runtime_path(folder.path));
  (void)launch_probe(*bridge, 5s);
  // The op "first" returns the first line the runtime read, as an escaped string, so the probe is
  // compared byte for byte, key order included.
  EXPECT_EQ(call(*bridge, R"({"id":"f","op":"first","args":{}})").value(),
            R"({"id":"f","ok":true,"result":"{\"args\":{},\"id\":\"__launch_probe\",\"op\":\"app.info\"}"})");
}

TEST(LaunchProbe, GoesOnAtTheLimitWhenSilentAndAtOnceWithoutRuntimeOrWithAnotherId) {
  {
    ProbeFolder folder("silent");
    auto bridge = launch_test_bridge(runtime_path(folder.path));
    const auto start = Clock::now();
    EXPECT_FALSE(launch_probe(*bridge, 300ms).refuse);
    EXPECT_GE(Clock::now() - start, 300ms);
  }
  {
    ProbeFolder folder(R"({"id":"other","ok":false,"reasonCode":"BOUND_URL_MISMATCH"})");
    auto bridge = launch_test_bridge(runtime_path(folder.path));
    const auto start = Clock::now();
    EXPECT_FALSE(launch_probe(*bridge, 300ms).refuse);
    EXPECT_GE(Clock::now() - start, 300ms);
  }
  {
    ProbeFolder folder(std::nullopt);
    // With the link gone launch_runtime gives nothing, and launch_test_bridge would fail its own
    // expectation, so the bridge is built directly.
    std::filesystem::remove(runtime_path(folder.path));
    auto bridge = RuntimeBridge::build(launch_runtime(runtime_path(folder.path)));
    const auto start = Clock::now();
    EXPECT_FALSE(launch_probe(*bridge).refuse);  // the production limit, unused
    EXPECT_LT(Clock::now() - start, 1s);
  }
}

}  // namespace
}  // namespace brindle::testing
