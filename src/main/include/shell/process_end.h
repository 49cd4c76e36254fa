#pragma once
// How the program ends: its exit statuses and its last lines on standard
// error. Only the program's own code ends the process; the libraries below
// report what happened and leave the ending to it. Nothing is torn down on
// the way out: the bridge's threads are detached (runtime_bridge.h), so the
// end skips exit handlers, and the runtime sees the end of its input when
// the process is gone.

#include <string_view>

namespace brindle {

// The exit statuses: a normal close, the launch probe's refusal, any other
// failed start.
inline constexpr int kClosedStatus = 0;
inline constexpr int kRefusalStatus = 78;
inline constexpr int kStartupFailureStatus = 101;

// The last window has closed (or the session ends): status 0.
[[noreturn]] void end_after_close();

// A failed start: "<context>: <error>" and a line feed on standard error,
// then status 101.
[[noreturn]] void end_start_up(std::string_view context, std::string_view error);

// The launch probe refused: "startup integrity check failed: <code>;
// refusing to start" and a line feed on standard error, then status 78.
[[noreturn]] void refuse_start(std::string_view code);

}  // namespace brindle
