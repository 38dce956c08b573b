// The GTK shell's carrier of work to the user-interface thread, with no
// loop running: work asked from another thread waits in its queue until the
// test ends the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "fixtures/eventually.h"
#include "shell/gtk/shell_gtk.h"

namespace orvix::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The answer of an ask from a thread of its own. The thread is left to
// itself, so that an ask that never returns fails the test instead of
// holding it.
std::future<int> askElsewhere(std::shared_ptr<UiLoop> ui) {
  auto answer = std::make_shared<std::promise<int>>();
  auto future = answer->get_future();
  std::thread([ui, answer] { answer->set_value(ui->ask<int>([] { return 1; }, -1)); }).detach();
  return future;
}

TEST(UiLoop, AnAskWhoseWorkTheEndDropsGivesItsFailureValue) {
  // This thread is its user-interface thread.
  auto ui = std::make_shared<UiLoop>(std::make_unique<IdleWake>());
  auto waiting = askElsewhere(ui);
  // The loop has something to run once the work is in its queue.
  ASSERT_TRUE(eventually([] { return g_main_context_pending(nullptr) == TRUE; }));
  ui->close();
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready) << "the ask still waits";
  EXPECT_EQ(waiting.get(), -1);
}

TEST(UiLoop, AnAskOnceTheLoopHasEndedGivesItsFailureValue) {
  auto ui = std::make_shared<UiLoop>(std::make_unique<IdleWake>());
  ui->close();
  auto late = askElsewhere(ui);
  ASSERT_EQ(late.wait_for(60s), std::future_status::ready) << "the ask still waits";
  EXPECT_EQ(late.get(), -1);
  EXPECT_FALSE(g_main_context_pending(nullptr)) << "work queued for a loop that has ended";
}

TEST(UiLoop, AnAskWhileTheLoopRunsGetsTheWorksAnswer) {
  auto ui = std::make_shared<UiLoop>(std::make_unique<IdleWake>());
  auto answered = askElsewhere(ui);
  ASSERT_TRUE(eventually([&] {
    g_main_context_iteration(nullptr, FALSE);
    return answered.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_EQ(answered.get(), 1);
  ui->close();
}

}  // namespace
}  // namespace orvix::shell
