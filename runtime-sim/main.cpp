// The stand-in runtime: answers the shell's requests from a simulated
// product, one JSON object per line on standard input and output. It takes
// no arguments; its behaviour is set by "brindle-runtime.settings" in the
// folder of its executable (see README.md).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform.h"
#include "session.h"
#include "settings.h"

int main(int argc, char** argv) {
  using namespace brindle::sim;
  // A copy started by sim.orphan: holds the inherited streams, then ends.
  if (argc == 3 && argv[1] == kHoldArgument) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    return 0;
  }
  const auto folder = executable_path(argc > 0 ? argv[0] : nullptr).parent_path();
  std::string text;
  if (std::ifstream file(folder / kSettingsFileName, std::ios::binary); file) {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const auto wall_start = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  Session session(parse_settings(text), wall_start);
  return session.run();
}
