// First-in-first-out channels between the reader threads and the main loop: a mutex, a wake-up
// descriptor for the consumer and, on channels bounded by the total weight of the queued
// items, a condition variable for senders waiting for room.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace host {

// The lock and wake-up shared by every channel that one consumer listens to, so that a single
// wait ends as soon as any of those channels has something for it. The wake-up is a
// descriptor, so the same wait also watches other descriptors (a terminal with room for
// input, a signal).
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Guards the state of every channel that wakes through this object.
  std::mutex mutex;

  // Ends the consumer's wait, if there is one. Called with `mutex` held.
  void notify_locked();
  // Ends the current or the next wait. Safe in a signal handler.
  void notify_from_signal();

  // Waits until `ready()` (asked with `mutex` held), `deadline`, a wake-up, or an event on one
  // of `watched` (whose revents it fills in).
  template <typename Ready>
  void wait(Ready ready, std::span<pollfd> watched,
            std::chrono::steady_clock::time_point deadline) {
    {
      std::lock_guard lock(mutex);
      if (ready()) {
        for (pollfd& w : watched) w.revents = 0;
        return;
      }
      waiting_ = true;
    }
    sleep(watched, deadline);
  }

 private:
  void sleep(std::span<pollfd> watched, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;           // an eventfd: readable while a wake-up is pending
  bool waiting_ = false;  // guarded by `mutex`: the consumer sleeps or is about to
};

namespace channel_detail {

template <typename T>
struct Core {
  explicit Core(std::shared_ptr<Wakeup> w) : wakeup(std::move(w)) {}

  std::shared_ptr<Wakeup> wakeup;  // its mutex guards every field below
  std::deque<T> queue;
  std::size_t weight = 0;    // sum of the weights of the queued items
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t (*weigh)(const T&) = nullptr;
  bool sender_open = true;
  bool receiver_open = true;
  std::condition_variable space;  // a bounded sender waits here for room
};

}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!core_) return;
    std::lock_guard lock(core_->wakeup->mutex);
    core_->sender_open = false;
    core_->wakeup->notify_locked();
  }

  // Queues `item`. On a bounded channel, waits while the item would push the queued weight
  // past the capacity (an item always fits into an empty queue). False, and the item
  // discarded, once the receiving end has been released.
  bool send(T item) {
    std::unique_lock lock(core_->wakeup->mutex);
    const std::size_t w = weight_of(item);
    core_->space.wait(lock, [&] { return fits_locked(w); });
    return push_locked(std::move(item), w);
  }

  // Queues `item` only if that needs no wait; false (and `item` untouched) otherwise, or when
  // the receiving end has been released. For callers that must never block, such as a test
  // that plays both ends on one thread.
  bool try_send(T& item) {
    std::lock_guard lock(core_->wakeup->mutex);
    const std::size_t w = weight_of(item);
    if (!fits_locked(w) || !core_->receiver_open) return false;
    return push_locked(std::move(item), w);
  }

 private:
  std::size_t weight_of(const T& item) const { return core_->weigh ? core_->weigh(item) : 0; }

  bool fits_locked(std::size_t w) const {
    const auto& core = *core_;
    return !core.receiver_open || core.capacity == 0 || core.weight == 0 ||
           core.weight + w <= core.capacity;
  }

  bool push_locked(T item, std::size_t w) {
    if (!core_->receiver_open) return false;
    core_->weight += w;
    core_->queue.push_back(std::move(item));
    core_->wakeup->notify_locked();
    return true;
  }

  std::shared_ptr<channel_detail::Core<T>> core_;
};

enum class RecvStatus { Item, Empty, Disconnected };

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->wakeup->mutex);
      core_->receiver_open = false;
      dropped.swap(core_->queue);
      core_->weight = 0;
    }
    // A sender waiting for room must see the release and give up.
    core_->space.notify_all();
  }

  // Takes the oldest item without waiting. Disconnected only once the sender is gone and
  // everything it sent has been taken.
  RecvStatus try_recv(std::optional<T>& out) {
    auto& core = *core_;
    bool was_full = false;
    {
      std::lock_guard lock(core.wakeup->mutex);
      if (core.queue.empty())
        return core.sender_open ? RecvStatus::Empty : RecvStatus::Disconnected;
      was_full = take_front_locked(out);
    }
    if (was_full) core.space.notify_all();
    return RecvStatus::Item;
  }

  // Moves every queued item, oldest first, to the end of `out`; frees the whole capacity.
  // Item when something was taken; Disconnected only once the sender is gone and everything
  // it sent has been taken.
  RecvStatus take_all(std::deque<T>& out) {
    auto& core = *core_;
    {
      std::lock_guard lock(core.wakeup->mutex);
      if (core.queue.empty())
        return core.sender_open ? RecvStatus::Empty : RecvStatus::Disconnected;
      if (out.empty()) {
        out.swap(core.queue);
      } else {
        for (auto& item : core.queue) out.push_back(std::move(item));
        core.queue.clear();
      }
      core.weight = 0;
    }
    core.space.notify_all();
    return RecvStatus::Item;
  }

  // Whether anything is queued (takes the lock).
  bool has_items() const {
    std::lock_guard lock(core_->wakeup->mutex);
    return !core_->queue.empty();
  }

  // For waits under the shared Wakeup mutex, which the caller must hold.
  bool has_items_locked() const { return !core_->queue.empty(); }
  bool disconnected_locked() const { return core_->queue.empty() && !core_->sender_open; }

 private:
  bool take_front_locked(std::optional<T>& out) {
    auto& core = *core_;
    bool bounded = core.capacity != 0;
    std::size_t w = core.weigh ? core.weigh(core.queue.front()) : 0;
    out.emplace(std::move(core.queue.front()));
    core.queue.pop_front();
    core.weight -= w;
    return bounded;
  }

  std::shared_ptr<channel_detail::Core<T>> core_;
};

// An unbounded channel whose receiver is woken through `wakeup`.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::shared_ptr<Wakeup> wakeup) {
  auto core = std::make_shared<channel_detail::Core<T>>(std::move(wakeup));
  return {Sender<T>(core), Receiver<T>(core)};
}

// A channel that holds items of at most `capacity` total weight (as `weigh` measures them);
// a sender waits for room instead of growing the queue further.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::shared_ptr<Wakeup> wakeup,
                                                       std::size_t capacity,
                                                       std::size_t (*weigh)(const T&)) {
  auto core = std::make_shared<channel_detail::Core<T>>(std::move(wakeup));
  core->capacity = capacity;
  core->weigh = weigh;
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace host
