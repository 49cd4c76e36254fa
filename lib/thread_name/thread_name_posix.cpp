#include "thread_name/thread_name.h"

#include <pthread.h>

#include <string>

namespace brindle {

void name_this_thread(const char* name) {
  if (name == nullptr) return;
  (void)pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
}

}  // namespace brindle
