// The parts the Linux files share: the system's words for an error, the
// descriptor holder, the wake-up and the wait for a descriptor.
#include "os/sys_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stop_token>

namespace orvix::sys {
namespace {

using namespace std::chrono_literals;

struct WordsCase {
  int err;
  const char* text;
};

TEST(SysError, SaysTheSystemsWordsAndKeepsTheNumber) {
  for (const auto& c : {WordsCase{ENOENT, "open /x: No such file or directory"},
                        WordsCase{EACCES, "open /x: Permission denied"},
                        WordsCase{99999, "open /x: Unknown error 99999"}}) {
    Error e = error("open /x", c.err);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.sys, c.err);
  }
}

// F_GETFD changes nothing and fails with EBADF on a closed number, so -1 means closed.
bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesWhatItHoldsOnceAndGivesUpWhatItReleases) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  {
    Fd first(fds[0]);
    // The move must leave -1 behind. If both objects kept the number, the end of the block would
    // close it twice.
    Fd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), fds[0]);
    EXPECT_TRUE(isOpen(fds[0]));
  }
  EXPECT_FALSE(isOpen(fds[0]));
  Fd held(fds[1]);
  EXPECT_EQ(held.release(), fds[1]);
  // After release() the holder owns nothing, so reset() must leave fds[1] open, and the test
  // closes it by hand.
  held.reset();
  EXPECT_TRUE(isOpen(fds[1]));
  ::close(fds[1]);
}

TEST(ReadableBy, TellsWhetherTheDescriptorTurnedReadableByTheDeadline) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd in(fds[0]), out(fds[1]);
  EXPECT_FALSE(readableBy(in.get(), Deadline::in(20ms))) << "nothing was written";
  ASSERT_EQ(::write(out.get(), "x", 1), 1);
  // The byte is never read, so the pipe stays readable for the checks below. Deadline() never
  // comes, so this call relies on that byte to return.
  EXPECT_TRUE(readableBy(in.get(), Deadline()));
  EXPECT_TRUE(readableBy(in.get(), Deadline::in(60s)));
  // False although the byte is still waiting: a deadline already reached outweighs readiness.
  EXPECT_FALSE(readableBy(in.get(), Deadline::in(0ms))) << "a deadline that has passed";
}

TEST(Wake, AsAStopCallbackMakesTheEventDescriptorReadable) {
  Fd event(::eventfd(0, EFD_CLOEXEC));
  ASSERT_GE(event.get(), 0);
  std::stop_source stop;
  // request_stop() runs the callback on the calling thread before it returns, so the event is
  // already signalled when the last check waits.
  std::stop_callback<Waker> onStop(stop.get_token(), Waker{event.get()});
  EXPECT_FALSE(readableBy(event.get(), Deadline::in(20ms)));
  stop.request_stop();
  EXPECT_TRUE(readableBy(event.get(), Deadline::in(60s)));
}

TEST(PollTimeout, IsTheTimeLeftAndNoneForADeadlineThatNeverComes) {
  EXPECT_EQ(pollTimeout(Deadline()), -1);
  // Five seconds overdue gives 0, not a negative number, which poll would take as no limit.
  EXPECT_EQ(pollTimeout(Deadline::in(-5s)), 0);
  int left = pollTimeout(Deadline::in(60s));
  EXPECT_GT(left, 50000);
  EXPECT_LE(left, 60000);
}

}  // namespace
}  // namespace orvix::sys
