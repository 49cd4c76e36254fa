#pragma once
// The product's start, shared by each platform's entry.

namespace brindle {

// Runs the shell as the product does. Never returns (see run_shell).
[[noreturn]] void run_product();

}  // namespace brindle
