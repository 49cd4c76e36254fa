#pragma once
// Production wait limits of the bridge, kept together so that they are easy to
// find; every operation that waits also takes its limit as a parameter, so
// tests and benchmarks inject short ones.

#include <chrono>

namespace brindle {

// Longest wait of one `bridge` call for its reply.
inline constexpr std::chrono::milliseconds kBridgeLimit{30'000};

// Longest wait of the start-up integrity probe for its reply.
inline constexpr std::chrono::milliseconds kProbeLimit{15'000};

}  // namespace brindle
