#include "bridge/launch_probe.h"
#include "shell/process_end.h"

#include <gtest/gtest.h>

#include <string>

namespace brindle {
namespace {

struct VerdictCase {
  std::string reply;
  bool refuse;
  std::string code;
};

TEST(ProbeVerdict, RefusesOnlyOnFalseOkWithAnExactIntegrityCode) {
  const VerdictCase cases[] = {
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"BOUND_URL_MISMATCH"})", true, "BOUND_URL_MISMATCH"},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"MANIFEST_FIELD_TAMPERED"})", true, "MANIFEST_FIELD_TAMPERED"},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"ARTIFACT_DIGEST_MISMATCH"})", true, "ARTIFACT_DIGEST_MISMATCH"},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"MANIFEST_SIGNATURE_INVALID"})", true, "MANIFEST_SIGNATURE_INVALID"},
      // Member order and extra members do not matter; a trailing CR is white space.
      {R"({"reasonCode":"ARTIFACT_DIGEST_MISMATCH","result":{},"ok":false,"id":"__launch_probe"})", true, "ARTIFACT_DIGEST_MISMATCH"},
      // Valid JSON of any kind around the verdict refuses all the same.
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"ARTIFACT_DIGEST_MISMATCH","size":123456789012345678901234567890})",
       true, "ARTIFACT_DIGEST_MISMATCH"},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"BOUND_URL_MISMATCH","result":{"x":1e400,"t":"\ud800"}})",
       true, "BOUND_URL_MISMATCH"},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"MANIFEST_\u0046IELD_TAMPERED"})", true, "MANIFEST_FIELD_TAMPERED"},
      // A member named twice gives no clear verdict.
      {R"({"id":"__launch_probe","ok":false,"ok":true,"reasonCode":"ARTIFACT_DIGEST_MISMATCH"})", false, ""},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"ARTIFACT_DIGEST_MISMATCH","reasonCode":"X"})", false, ""},
      {"{\"id\":\"__launch_probe\",\"ok\":false,\"reasonCode\":\"BOUND_URL_MISMATCH\"}\r", true, "BOUND_URL_MISMATCH"},
      {R"({"ok":false,"reasonCode":"MANIFEST_SIGNATURE_INVALID"})", true, "MANIFEST_SIGNATURE_INVALID"},
      // Go on.
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"RUNTIME_NOT_READY"})", false, ""},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"SOMETHING_ELSE"})", false, ""},
      {R"({"id":"__launch_probe","ok":true,"reasonCode":"ARTIFACT_DIGEST_MISMATCH"})", false, ""},
      {R"({"id":"__launch_probe","ok":true,"result":{"version":"0.3.1"}})", false, ""},
      {R"({"id":"__launch_probe","ok":"false","reasonCode":"ARTIFACT_DIGEST_MISMATCH"})", false, ""},
      {R"({"id":"__launch_probe","ok":0,"reasonCode":"ARTIFACT_DIGEST_MISMATCH"})", false, ""},
      {R"({"id":"__launch_probe","ok":null,"reasonCode":"ARTIFACT_DIGEST_MISMATCH"})", false, ""},
      {R"({"id":"__launch_probe","reasonCode":"ARTIFACT_DIGEST_MISMATCH"})", false, ""},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"artifact_digest_mismatch"})", false, ""},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":" ARTIFACT_DIGEST_MISMATCH"})", false, ""},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"ARTIFACT_DIGEST_MISMATCH "})", false, ""},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":["ARTIFACT_DIGEST_MISMATCH"]})", false, ""},
      {R"({"id":"__launch_probe","ok":false})", false, ""},
      {R"({"id":"__launch_probe","ok":false,"reasonCode":"ARTIFACT_DIGEST_MISMATCH")", false, ""},
      {R"([{"ok":false,"reasonCode":"ARTIFACT_DIGEST_MISMATCH"}])", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    const ProbeVerdict verdict = probe_verdict(c.reply);
    EXPECT_EQ(verdict.refuse, c.refuse) << c.reply;
    EXPECT_EQ(verdict.reason_code, c.code) << c.reply;
  }
}

TEST(RefuseStart, WritesTheRefusalLineAndExitsWith78) {
  EXPECT_EXIT(refuse_start("ARTIFACT_DIGEST_MISMATCH"), testing::ExitedWithCode(78),
              "^startup integrity check failed: ARTIFACT_DIGEST_MISMATCH; refusing to start\n$");
}

}  // namespace
}  // namespace brindle
