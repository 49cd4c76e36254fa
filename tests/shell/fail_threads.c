/* Preloaded into the shell to make thread creation fail as it does under a
 * low thread limit (EAGAIN), for the threads the shell starts itself: those
 * started through the C++ library (std::thread). The first
 * BRINDLE_FAIL_THREADS_AFTER of them start; every later one fails. Threads of
 * the toolkit and the web engine start as usual. Root ignores RLIMIT_NPROC,
 * so a real limit cannot make this happen in a test run as root. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int started_by_cxx;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static create_fn real;
  if (real == NULL) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  const char* limit = getenv("BRINDLE_FAIL_THREADS_AFTER");
  Dl_info info;
  if (limit != NULL && dladdr((void*)start, &info) != 0 && info.dli_fname != NULL &&
      strstr(info.dli_fname, "libstdc++") != NULL && atomic_fetch_add(&started_by_cxx, 1) >= atoi(limit)) {
    return EAGAIN;
  }
  return real(thread, attr, start, arg);
}
