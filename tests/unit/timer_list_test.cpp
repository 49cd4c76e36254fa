#include "bridge/timer_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindle {
namespace {

using namespace std::chrono_literals;

struct Item {
  std::string name;
  TimerLink<Item> timer;
};

std::vector<std::string> names(const std::vector<std::shared_ptr<Item>>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item->name);
  return out;
}

TEST(TimerList, ExpiresEachLimitInOrderAndHoldsOnlyWhatIsListed) {
  TimerList<Item> timers;
  const TimerClock::time_point t0{};
  auto a = std::make_shared<Item>(Item{"a", {}});
  auto b = std::make_shared<Item>(Item{"b", {}});
  auto c = std::make_shared<Item>(Item{"c", {}});
  auto d = std::make_shared<Item>(Item{"d", {}});
  EXPECT_EQ(timers.add(a, 30s, t0), t0 + 30s);
  timers.add(b, 15s, t0 + 1s);
  timers.add(c, 30s, t0 + 2s);
  timers.add(d, 30s, t0 + 3s);
  EXPECT_EQ(a.use_count(), 2);  // the list's hold

  // Taking one out of the middle of a list keeps the others linked.
  EXPECT_EQ(timers.remove(*c), c);
  EXPECT_EQ(c.use_count(), 1);
  EXPECT_EQ(timers.remove(*c), nullptr);  // not listed any more

  std::vector<std::shared_ptr<Item>> expired;
  EXPECT_EQ(timers.take_expired(t0 + 10s, expired), t0 + 16s);
  EXPECT_TRUE(expired.empty());
  EXPECT_EQ(timers.take_expired(t0 + 31s, expired), t0 + 33s);
  EXPECT_EQ(names(expired), (std::vector<std::string>{"a", "b"}));
  expired.clear();
  EXPECT_EQ(a.use_count(), 1);

  timers.add(c, 15s, t0 + 40s);
  timers.take_all(expired);
  EXPECT_EQ(names(expired), (std::vector<std::string>{"d", "c"}));
  expired.clear();
  EXPECT_EQ(timers.take_expired(t0 + 100s, expired), TimerClock::time_point::max());
  EXPECT_TRUE(expired.empty());
  EXPECT_EQ(d.use_count(), 1);
}

}  // namespace
}  // namespace brindle
