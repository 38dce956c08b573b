// The window shell's portable middle, as both forms use it: the task queue
// onto the user-interface thread (here the test's own thread, draining when
// the case says), the navigation rule, the requests made of the pages'
// addresses and the bridge that takes them to the handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/eventually.h"
#include "shell/shell_platform.h"

namespace orvix::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;

template <class Case>
std::string named(const ::testing::TestParamInfo<Case>& c) {
  return c.param.name;
}

// The test's loop: a wake only marks that the queue asked to be drained;
// the first failing ones fail, as a post to a full message queue does.
class MarkedWake : public Wake {
 public:
  explicit MarkedWake(std::shared_ptr<std::atomic<int>> woken, int failing = 0)
      : woken_(std::move(woken)), failing_(failing) {}
  bool wake(UiLoop&) override {
    ++*woken_;
    return failing_-- <= 0;
  }

 private:
  std::shared_ptr<std::atomic<int>> woken_;
  int failing_;
};

class Queue : public ::testing::Test {
 protected:
  std::shared_ptr<std::atomic<int>> woken = std::make_shared<std::atomic<int>>(0);
  UiLoop ui{std::make_unique<MarkedWake>(woken)};  // this thread is its user-interface thread
};

bool ready(const std::future<int>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

// When the loop ends, as seen from the work asked of it.
enum class End { never, before, whileWaiting };

struct AskCase {
  const char* name;
  bool elsewhere;  // asked from another thread, not the user-interface thread
  End end;
  int answer;  // the work's 1, or the failure value -1
};

void PrintTo(const AskCase& c, std::ostream* out) {
  *out << c.name;
}

const AskCase asks[] = {
    {"HereIsAnsweredAtOnce", false, End::never, 1},
    {"HereAfterTheEndGivesTheFailureValue", false, End::before, -1},
    {"ElsewhereIsAnsweredOnceTheLoopDrains", true, End::never, 1},
    {"ElsewhereDroppedByTheEndGivesTheFailureValue", true, End::whileWaiting, -1},
    {"ElsewhereAfterTheEndGivesTheFailureValue", true, End::before, -1},
};

class Asks : public Queue, public ::testing::WithParamInterface<AskCase> {};

TEST_P(Asks, RunTheWorkOnTheUserInterfaceThreadOrGiveTheFailureValue) {
  const AskCase& c = GetParam();
  if (c.end == End::before) ui.close();
  std::atomic<bool> ran = false;
  std::function<int()> work = [&ran] {
    ran = true;
    return 1;
  };
  std::future<int> answer;
  if (!c.elsewhere) {
    std::promise<int> here;
    here.set_value(ui.ask<int>(work, -1));
    answer = here.get_future();
  } else {
    answer = std::async(std::launch::async, [&] { return ui.ask<int>(work, -1); });
    if (c.end != End::before) {
      ASSERT_TRUE(eventually([&] { return *woken == 1; })) << "the loop was never woken";
      EXPECT_FALSE(ready(answer)) << "answered before the loop drained";
      if (c.end == End::never) ui.drain();
      if (c.end == End::whileWaiting) ui.close();
    }
  }
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << "the ask still waits";
  EXPECT_EQ(answer.get(), c.answer);
  EXPECT_EQ(ran, c.answer == 1);
  EXPECT_EQ(*woken, c.elsewhere && c.end != End::before ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Asks, ::testing::ValuesIn(asks), named<AskCase>);

struct PostCase {
  const char* name;
  bool elsewhere;
  End end;
  bool runs;
};

void PrintTo(const PostCase& c, std::ostream* out) {
  *out << c.name;
}

const PostCase posts[] = {
    {"HereRunsAtOnce", false, End::never, true},
    {"HereAfterTheEndIsDropped", false, End::before, false},
    {"ElsewhereRunsWhenTheLoopDrains", true, End::never, true},
    {"ElsewhereStillWaitingAtTheEndIsDropped", true, End::whileWaiting, false},
    {"ElsewhereAfterTheEndIsDropped", true, End::before, false},
};

class Posts : public Queue, public ::testing::WithParamInterface<PostCase> {};

TEST_P(Posts, RunOnTheUserInterfaceThreadOnlyWhileTheLoopLives) {
  const PostCase& c = GetParam();
  if (c.end == End::before) ui.close();
  std::atomic<int> ran = 0;
  auto twice = [&] {
    for (int i = 0; i < 2; ++i) ui.post([&ran] { ++ran; });
  };
  if (c.elsewhere)
    std::async(std::launch::async, twice).get();
  else
    twice();
  if (c.elsewhere) {
    EXPECT_EQ(ran, 0) << "ran on the thread that posted";
    // Two posts before a drain wake the loop once.
    EXPECT_EQ(*woken, c.end == End::before ? 0 : 1);
  }
  if (c.end == End::whileWaiting) ui.close();
  ui.drain();  // as a wake that comes late would
  EXPECT_EQ(ran, c.runs ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Posts, ::testing::ValuesIn(posts), named<PostCase>);

// How the dialog that choose() shows goes, and what the wait gets of it.
enum class Dialog { chosen, leftOpenAtTheEnd, droppedByTheEnd, afterTheEnd };

struct ChooseCase {
  const char* name;
  Dialog dialog;
  std::string answer;  // a folder, or an error's text
};

void PrintTo(const ChooseCase& c, std::ostream* out) {
  *out << c.name;
}

const ChooseCase chooses[] = {
    {"GivesTheChosenFolder", Dialog::chosen, "/srv/orvix"},
    {"AnOpenDialogIsCancelledByTheEnd", Dialog::leftOpenAtTheEnd, "cancelled by user"},
    {"ADialogNotYetShownIsCancelledByTheEnd", Dialog::droppedByTheEnd, "cancelled by user"},
    {"AfterTheEndIsCancelled", Dialog::afterTheEnd, "cancelled by user"},
};

class Chooses : public Queue, public ::testing::WithParamInterface<ChooseCase> {};

TEST_P(Chooses, WaitForTheDialogOrTheEnd) {
  const ChooseCase& c = GetParam();
  if (c.dialog == Dialog::afterTheEnd) ui.close();
  std::shared_ptr<Choice> open;  // the dialog's hold on its choice while it is open
  std::atomic<bool> shown = false;
  auto answer = std::async(std::launch::async, [&] {
    auto got = ui.choose([&](const std::shared_ptr<Choice>& choice) {
      shown = true;
      if (c.dialog == Dialog::chosen) return choice->give(std::string("/srv/orvix"));
      open = choice;
    });
    return got.ok() ? got.value() : got.error().text;
  });
  if (c.dialog != Dialog::afterTheEnd) {
    ASSERT_TRUE(eventually([&] { return *woken == 1; })) << "the loop was never woken";
    if (c.dialog != Dialog::droppedByTheEnd) ui.drain();
    if (c.dialog != Dialog::chosen) ui.close();
  }
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << "the choice still waits";
  EXPECT_EQ(answer.get(), c.answer);
  EXPECT_EQ(shown, c.dialog == Dialog::chosen || c.dialog == Dialog::leftOpenAtTheEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, Chooses, ::testing::ValuesIn(chooses), named<ChooseCase>);

// A wake that did not go out must not leave the queue believing one is on
// its way: every later post would then wait for good.
TEST(QueueWake, AFailedWakeIsTriedAgainByTheNextPost) {
  auto woken = std::make_shared<std::atomic<int>>(0);
  UiLoop ui{std::make_unique<MarkedWake>(woken, 1)};
  std::atomic<int> ran = 0;
  auto postElsewhere = [&] { std::thread([&] { ui.post([&] { ++ran; }); }).join(); };
  postElsewhere();
  EXPECT_EQ(*woken, 1);
  postElsewhere();
  EXPECT_EQ(*woken, 2) << "the queue stopped after the failed wake";
  ui.drain();
  EXPECT_EQ(ran, 2);
}

// Work drained from the toolkit's loop runs below the system's frames, which
// an exception must not cross: it is logged in one line and the rest runs.
TEST_F(Queue, WorkThatThrowsIsLoggedAndTheRestRuns) {
  std::atomic<int> ran = 0;
  std::thread([&] {
    ui.post([] { throw std::runtime_error("no such window"); });
    ui.post([] { throw 7; });
    ui.post([&] { ++ran; });
  }).join();
  ::testing::internal::CaptureStderr();
  ui.drain();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 1);
  EXPECT_NE(log.find("a task of the window failed: no such window\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(Queue, AFolderDialogIsNotForTheUserInterfaceThread) {
  bool shown = false;
  auto got = ui.choose([&](const std::shared_ptr<Choice>&) { shown = true; });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "the folder dialog is not for the window's own thread");
  EXPECT_FALSE(shown);
  EXPECT_EQ(*woken, 0);
}

struct NavigationCase {
  const char* name;
  std::string uri;  // "{own}" at its start stands for the origin of the pages
  Way way;
};

void PrintTo(const NavigationCase& c, std::ostream* out) {
  *out << c.name;
}

const NavigationCase navigations[] = {
    {"OwnPage", "{own}/", Way::show},
    {"OwnPageWithQueryAndFragment", "{own}/setup.html?x=1#top", Way::show},
    {"OwnOriginAlone", "{own}", Way::show},
    {"OwnPageNamedLikeTheApi", "{own}/apiary.html", Way::show},
    {"OwnPageWithTheApiInItsQuery", "{own}/?next=/api/settings", Way::show},
    {"OwnApi", "{own}/api/settings", Way::refuse},
    {"OwnApiItself", "{own}/api", Way::refuse},
    {"OwnApiWithQuery", "{own}/api?x=1", Way::refuse},
    {"OwnApiEscaped", "{own}/%61pi/settings", Way::refuse},
    {"OwnAddressThatDoesNotDecode", "{own}/%zz", Way::refuse},
    {"ForeignHttps", "https://example.com/a?b=c", Way::browser},
    {"ForeignHttp", "http://example.com/", Way::browser},
    {"WebAddressInCapitals", "HTTPS://EXAMPLE.COM/", Way::browser},
    {"LookalikeWebHost", "https://orvix.invalid.example.com/", Way::browser},
    {"OtherWebPort", "https://orvix.invalid:8443/", Way::browser},
    {"LookalikeSchemeHost", "orvix://app.example.com/", Way::refuse},
    {"OtherSchemePort", "orvix://app:8443/", Way::refuse},
    {"LookalikeScheme", "httpx://example.com/", Way::refuse},
    {"File", "file:///C:/windows/win.ini", Way::refuse},
    {"Blank", "about:blank", Way::refuse},
    {"Mail", "mailto:someone@example.com", Way::refuse},
    {"Script", "javascript:alert(1)", Way::refuse},
    {"NoScheme", "example.com/http:", Way::refuse},
};

// Each case under each form's origin: GTK's scheme of its own and the web
// view's https origin, where an own address is a web address too.
const auto bothOrigins = ::testing::Values("orvix://app", "https://orvix.invalid");

template <class Case>
std::string namedWithOrigin(const ::testing::TestParamInfo<std::tuple<Case, const char*>>& each) {
  std::string origin = std::get<1>(each.param);
  return std::string(std::get<0>(each.param).name) +
         (origin.starts_with("https") ? "_Https" : "_Scheme");
}

class Navigations : public ::testing::TestWithParam<std::tuple<NavigationCase, const char*>> {};

TEST_P(Navigations, ShowOnlyTheOwnPagesAndSendOnlyTheWebToTheBrowser) {
  const auto& [c, origin] = GetParam();
  std::string uri = c.uri;
  if (uri.starts_with("{own}")) uri.replace(0, 5, origin);
  EXPECT_EQ(navigation(uri, origin), c.way) << uri;
}

INSTANTIATE_TEST_SUITE_P(Cases, Navigations,
                         ::testing::Combine(::testing::ValuesIn(navigations), bothOrigins),
                         namedWithOrigin<NavigationCase>);

struct RequestCase {
  const char* name;
  std::string uri;  // "{own}" at its start stands for the origin of the pages
  bool taken;
  std::string path;
  std::string query;
};

void PrintTo(const RequestCase& c, std::ostream* out) {
  *out << c.name;
}

const RequestCase requests[] = {
    {"Page", "{own}/setup.html", true, "/setup.html", ""},
    {"OriginAlone", "{own}", true, "/", ""},
    {"QueryKeptAsItCame", "{own}/api/history?span=24h&x=%41", true, "/api/history",
     "span=24h&x=%41"},
    {"QueryOnTheOriginAlone", "{own}?x=1", true, "/", "x=1"},
    {"FragmentDropped", "{own}/a?b=c#d?e", true, "/a", "b=c"},
    {"PathDecoded", "{own}/%61pi/settings", true, "/api/settings", ""},
    {"PathThatDoesNotDecode", "{own}/%zz", false, "", ""},
    {"OtherHost", "https://example.com/api/settings", false, "", ""},
    {"LookalikeHost", "{own}.example.com/api/settings", false, "", ""},
    {"OtherPort", "{own}:8443/api/settings", false, "", ""},
};

// Each case under each form's origin, as the navigation rule's are.
class Requests : public ::testing::TestWithParam<std::tuple<RequestCase, const char*>> {};

TEST_P(Requests, AreMadeOnlyOfTheOwnPagesAddresses) {
  const auto& [c, origin] = GetParam();
  std::string uri = c.uri;
  if (uri.starts_with("{own}")) uri.replace(0, 5, origin);
  auto req = requestAt(uri, origin);
  ASSERT_EQ(req.has_value(), c.taken) << uri;
  if (!req) return;
  EXPECT_EQ(req->path, c.path);
  EXPECT_EQ(req->query, c.query);
}

INSTANTIATE_TEST_SUITE_P(Cases, Requests,
                         ::testing::Combine(::testing::ValuesIn(requests), bothOrigins),
                         namedWithOrigin<RequestCase>);

TEST(PageAddress, IsAPathInThisFormsOrigin) {
  EXPECT_EQ(pageAddress("/"), std::string(pageOrigin) + "/");
  EXPECT_EQ(pageAddress("setup.html"), std::string(pageOrigin) + "/setup.html");
  auto back = requestAt(pageAddress("/remove.html"), pageOrigin);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, "/remove.html");
}

// A handler that holds each request until it is cancelled, counting.
class Held : public ::testing::Test {
 protected:
  std::atomic<int> entered = 0, cancelled = 0;
  PageBridge bridge{[this](http::Request& req, http::Response& res) {
    ++entered;
    while (!req.cancel.stop_requested()) std::this_thread::sleep_for(5ms);
    ++cancelled;
    res.writeHeader(503);
  }};

  // Submits a request of the held handler; its cancellation.
  std::shared_ptr<std::stop_source> submit() {
    auto stop = std::make_shared<std::stop_source>();
    auto req = std::make_shared<http::Request>();
    req->cancel = stop->get_token();
    bool taken = bridge.submit(stop, [req](const http::Handler& handler) {
      http::RecordedResponse res;
      handler(*req, res);
    });
    return taken ? stop : nullptr;
  }
};

TEST_F(Held, RequestsBeyondThePoolWaitAndTheEndCancelsOrDropsThemAll) {
  std::vector<std::shared_ptr<std::stop_source>> stops;
  for (size_t i = 0; i < pageWorkers + 3; ++i) stops.push_back(submit());
  ASSERT_TRUE(eventually([&] { return entered == int(pageWorkers); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(entered, int(pageWorkers)) << "more at once than the pool's workers";
  // The page lets one go: its worker takes the next.
  stops.front()->request_stop();
  ASSERT_TRUE(eventually([&] { return entered == int(pageWorkers) + 1; }));

  bridge.close();  // returns once every handler has
  EXPECT_EQ(cancelled, int(pageWorkers) + 1);
  EXPECT_EQ(entered, int(pageWorkers) + 1) << "a waiting request ran after the end";
  for (auto& stop : stops) EXPECT_TRUE(stop->stop_requested());
  EXPECT_FALSE(submit()) << "taken after the end";
}

TEST_F(Held, ARequestCancelledWhileItWaitsNeverReachesTheHandler) {
  std::vector<std::shared_ptr<std::stop_source>> stops;
  for (size_t i = 0; i < pageWorkers + 1; ++i) stops.push_back(submit());
  ASSERT_TRUE(eventually([&] { return entered == int(pageWorkers); }));
  stops.back()->request_stop();  // the one waiting
  stops.front()->request_stop();
  ASSERT_TRUE(eventually([&] { return cancelled == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(entered, int(pageWorkers));
  bridge.close();
}

TEST(OpenWeb, RefusesWhatIsNoWebAddressWithoutStartingABrowser) {
  for (const char* url : {"file:///etc/passwd", "orvix://app/", "mailto:a@example.com", ""}) {
    auto err = openWeb(url);
    ASSERT_FALSE(err.ok()) << url;
    EXPECT_EQ(err.error().text, std::string("not a web address: ") + url);
  }
}

}  // namespace
}  // namespace orvix::shell
