// Test entry for binaries whose bridges leave detached threads behind.
//
// A bridge's threads are never joined: they end on their own once the
// runtime's pipes close, which may be after the last test has returned. The
// shell never runs static destructors (it ends with _exit), so these tests do
// not either: otherwise a finishing reader thread can touch library state that
// exit() is already tearing down (under Wine, exit() then hangs now and
// again). The leak check that exit() would run is done here first.

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#ifndef _WIN32
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
#ifndef _WIN32
  if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) status = 1;
#endif
  std::fflush(nullptr);
  std::_Exit(status);
}
