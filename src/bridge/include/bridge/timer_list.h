#pragma once
// Deadlines of waiting items under a few distinct wait limits. Items under
// one limit expire in the order they were added, so each limit keeps a plain
// intrusive list and adding, removing and expiring cost O(1) per item (plus
// a walk over the few distinct limits). Not guarded: the owner holds its own
// lock around every call.

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace brindle {

using TimerClock = std::chrono::steady_clock;

// The bookkeeping an item carries to be listed; `Item` has a member `timer`
// of this type.
template <typename Item>
struct TimerLink {
  TimerClock::time_point deadline;
  void* queue = nullptr;  // the queue it is listed in, or nothing
  Item* prev = nullptr;
  Item* next = nullptr;
  std::shared_ptr<Item> hold;  // keeps a listed item alive
};

template <typename Item>
class TimerList {
 public:
  // Lists `item` to expire `limit` after `now`; gives its deadline.
  TimerClock::time_point add(const std::shared_ptr<Item>& item, std::chrono::milliseconds limit,
                             TimerClock::time_point now) {
    Queue* queue = nullptr;
    for (auto& candidate : queues_) {
      if (candidate->limit == limit) queue = candidate.get();
    }
    if (queue == nullptr) {
      queues_.push_back(std::make_unique<Queue>());
      queue = queues_.back().get();
      queue->limit = limit;
    }
    TimerLink<Item>& link = item->timer;
    link.deadline = now + limit;
    link.queue = queue;
    link.prev = queue->tail;
    link.next = nullptr;
    if (queue->tail != nullptr) queue->tail->timer.next = item.get();
    else queue->head = item.get();
    queue->tail = item.get();
    link.hold = item;
    return link.deadline;
  }

  // Takes `item` off its list, when listed; gives back the list's hold on it,
  // which the caller releases outside its lock.
  std::shared_ptr<Item> remove(Item& item) {
    TimerLink<Item>& link = item.timer;
    if (link.queue == nullptr) return nullptr;
    auto* queue = static_cast<Queue*>(link.queue);
    if (link.prev != nullptr) link.prev->timer.next = link.next;
    else queue->head = link.next;
    if (link.next != nullptr) link.next->timer.prev = link.prev;
    else queue->tail = link.prev;
    link.queue = nullptr;
    link.prev = link.next = nullptr;
    return std::move(link.hold);
  }

  // Moves every item whose deadline is at or before `now` to `expired`, in
  // deadline order per limit; gives the earliest deadline left (max when
  // nothing is listed).
  TimerClock::time_point take_expired(TimerClock::time_point now, std::vector<std::shared_ptr<Item>>& expired) {
    TimerClock::time_point next = TimerClock::time_point::max();
    for (auto& queue : queues_) {
      while (queue->head != nullptr && queue->head->timer.deadline <= now) expired.push_back(remove(*queue->head));
      if (queue->head != nullptr) next = std::min(next, queue->head->timer.deadline);
    }
    return next;
  }

  // Moves every listed item to `out`.
  void take_all(std::vector<std::shared_ptr<Item>>& out) {
    for (auto& queue : queues_) {
      while (queue->head != nullptr) out.push_back(remove(*queue->head));
    }
  }

 private:
  struct Queue {
    std::chrono::milliseconds limit{};
    Item* head = nullptr;
    Item* tail = nullptr;
  };
  std::vector<std::unique_ptr<Queue>> queues_;
};

}  // namespace brindle
