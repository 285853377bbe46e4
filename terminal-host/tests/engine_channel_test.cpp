// The channels between the reader threads and the loop: order, disconnection, the byte bound
// of the output channel and the one wake-up shared by both channels.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "main/channel.hpp"
#include "main/pty_reader.hpp"

namespace host {
namespace {

using namespace std::chrono_literals;

TEST(EngineChannel, DeliversInOrderThenReportsDisconnection) {
  auto wakeup = std::make_shared<Wakeup>();
  auto [tx, rx] = make_channel<int>(wakeup);
  {
    auto sender = std::move(tx);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(i));
    std::optional<int> item;
    ASSERT_EQ(rx.try_recv(item), RecvStatus::Item);
    EXPECT_EQ(*item, 0);
  }
  // The sender is gone; what it queued still comes first.
  for (int i = 1; i < 5; ++i) {
    std::optional<int> item;
    ASSERT_EQ(rx.try_recv(item), RecvStatus::Item);
    EXPECT_EQ(*item, i);
  }
  std::optional<int> item;
  EXPECT_EQ(rx.try_recv(item), RecvStatus::Disconnected);
}

TEST(EngineChannel, EmptyIsNotDisconnected) {
  auto [tx, rx] = make_channel<int>(std::make_shared<Wakeup>());
  std::optional<int> item;
  EXPECT_EQ(rx.try_recv(item), RecvStatus::Empty);
}

TEST(EngineChannel, SendFailsOnceTheReceiverIsReleased) {
  auto [tx, rx] = make_channel<int>(std::make_shared<Wakeup>());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

PtyMessage chunk(std::size_t n, char fill) {
  return PtyMessage{PtyMessage::Output{std::string(n, fill)}};
}

TEST(EngineChannel, OutputChannelWaitsWhenFullAndLosesNothing) {
  auto [tx, rx] = make_output_channel(std::make_shared<Wakeup>());
  const std::size_t per_full = kOutputChannelBytes / kPtyChunkSize;
  std::atomic<std::size_t> sent{0};
  std::thread producer([&, sender = std::move(tx)]() mutable {
    for (std::size_t i = 0; i < per_full + 10; ++i) {
      ASSERT_TRUE(sender.send(chunk(kPtyChunkSize, static_cast<char>('a' + i % 26))));
      ++sent;
    }
  });
  // The producer stops at the bound; nothing is taken yet, so it cannot get past it.
  while (sent.load() < per_full) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), per_full);

  std::deque<PtyMessage> taken;
  std::size_t received = 0;
  while (received < per_full + 10) {
    rx.take_all(taken);
    while (!taken.empty()) {
      auto& out = std::get<PtyMessage::Output>(taken.front().value);
      ASSERT_EQ(out.bytes, std::string(kPtyChunkSize, static_cast<char>('a' + received % 26)));
      ++received;
      taken.pop_front();
    }
    std::this_thread::sleep_for(1ms);
  }
  producer.join();
  std::optional<PtyMessage> item;
  EXPECT_EQ(rx.try_recv(item), RecvStatus::Disconnected);
}

TEST(EngineChannel, ReleasingTheReceiverFreesAWaitingSender) {
  auto [tx, rx] = make_output_channel(std::make_shared<Wakeup>());
  std::atomic<bool> refused{false};
  std::thread producer([&, sender = std::move(tx)]() mutable {
    for (;;) {
      if (!sender.send(chunk(kPtyChunkSize, 'x'))) {
        refused = true;
        return;
      }
    }
  });
  std::this_thread::sleep_for(50ms);
  { auto gone = std::move(rx); }
  producer.join();  // would hang if the waiting sender were not woken
  EXPECT_TRUE(refused.load());
}

TEST(EngineChannel, OneWaitCoversBothChannels) {
  auto wakeup = std::make_shared<Wakeup>();
  auto [ctx, crx] = make_channel<int>(wakeup);
  auto [otx, orx] = make_output_channel(wakeup);
  std::thread producer([sender = std::move(otx)]() mutable {
    std::this_thread::sleep_for(20ms);
    sender.send(chunk(3, 'o'));
  });
  // With a distant deadline: only a send on the output channel can end this wait in time.
  wakeup->wait([&] { return crx.has_items_locked() || orx.has_items_locked(); }, {},
               std::chrono::steady_clock::now() + 1h);
  std::optional<PtyMessage> item;
  EXPECT_EQ(orx.try_recv(item), RecvStatus::Item);
  std::optional<int> command;
  EXPECT_EQ(crx.try_recv(command), RecvStatus::Empty);
  producer.join();
}

TEST(EngineChannel, TheWaitEndsOnAWatchedDescriptorOrASignalsWakeUp) {
  auto wakeup = std::make_shared<Wakeup>();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
  });
  pollfd watched[1] = {{fds[0], POLLIN, 0}};
  wakeup->wait([] { return false; }, watched, std::chrono::steady_clock::now() + 1h);
  EXPECT_TRUE(watched[0].revents & POLLIN);
  writer.join();

  // A wake-up that comes before the wait ends it at once; it is used up by that wait.
  wakeup->notify_from_signal();
  watched[0] = {fds[1], 0, 0};
  wakeup->wait([] { return false; }, watched, std::chrono::steady_clock::now() + 1h);
  EXPECT_EQ(watched[0].revents, 0);
  const auto began = std::chrono::steady_clock::now();
  wakeup->wait([] { return false; }, {}, began + 30ms);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 30ms);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace host
