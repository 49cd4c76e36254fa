// The shell's entry on Windows: a windowed program. Started from the desktop
// it has no standard streams; started from a console with them redirected,
// its start-up failure lines go there.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "product.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Binary mode, so lines end with a bare line feed as on every platform.
  // Started from the desktop there is no standard error at all, and the
  // newer C runtime ends a program that sets the mode of a descriptor that
  // is not open: only a stream with a handle behind it is touched.
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (const int descriptor = _fileno(stderr);
      error != nullptr && error != INVALID_HANDLE_VALUE && descriptor >= 0) {
    (void)_setmode(descriptor, _O_BINARY);
  }
  brindle::run_product();
}
