// The web view glue against the stand-in WebView2 runtime: the program's
// pages served to it, navigation kept among them, recovery and the window's
// visibility, bounds and focus, as the runtime sees them.
#include <windows.h>
// After <windows.h>, whose types these take.
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/assets.h"
#include "base/build.h"
#include "core/helper.h"
#include "fixtures/captured_log.h"
#include "fixtures/scratch.h"
#include "fixtures/stand_in_runtime.h"
#include "shell/win32/shell_win32_webview.h"

namespace orvix::shell {
namespace {

// A parameterised case's name in the test list.
template <class Case>
std::string named(const ::testing::TestParamInfo<Case>& c) {
  // GoogleTest accepts only letters, digits and underscores in such a name and wants it unique
  // within its suite, so the name fields of the tables below must keep to that.
  return c.param.name;
}

using nlohmann::json;
using test::askOwnStandIn;
using test::askStandIn;
using test::pumpMessages;
using test::Scratch;
using namespace std::chrono_literals;

// WM_APP opens the range that Windows leaves to applications. The message carries no work itself;
// it only says that the queue may hold some.
constexpr UINT drainPosted = WM_APP;

// The user-interface thread's side of the test: a window that runs the work
// posted to it, as the window shell's loop does.
struct Loop {
  // Guards posted alone. The window handle goes without, because SetUp stores it before it makes
  // the pages that post.
  std::mutex mu;
  std::deque<std::function<void()>> posted;
  HWND window = nullptr;

  // May be called from any thread. The work is queued before the message is sent, so the message
  // never arrives ahead of its work, and the lock is released in between.
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mu);
      posted.push_back(std::move(work));
    }
    ::PostMessageW(window, drainPosted, 0, 0);
  }
  // Runs all that is queued, not one item for each message. After two quick posts the first
  // message may run both, and the second then finds an empty queue and does nothing.
  void drain() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mu);
      work.swap(posted);
    }
    // Runs with the lock released, since work may itself call post, which takes the same
    // non-recursive mutex. What it adds goes into posted and waits for its own message.
    for (auto& w : work) w();
  }
};

LRESULT CALLBACK loopProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == drainPosted) {
    // The pointer is stored only after CreateWindowExW returns. That is early enough: the messages
    // sent during creation go to DefWindowProcW, and drainPosted comes from post alone, which
    // needs the finished window.
    reinterpret_cast<Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA))->drain();
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

HWND makeWindow(Loop* loop) {
  WNDCLASSW c{};
  c.lpfnWndProc = loopProc;
  c.hInstance = ::GetModuleHandleW(nullptr);
  // Each test registers this class again in the same process. When it already exists the
  // registration fails, which does no harm: the window is then made from the earlier one, which
  // names the same loopProc.
  c.lpszClassName = L"OrvixWebViewTest";
  ::RegisterClassW(&c);
  // Made without WS_VISIBLE, so it stays hidden; the visibility checks and noticeIn count on that.
  // 640 by 480 is the outer size, and the client area the view fills is smaller.
  HWND window = ::CreateWindowExW(0, c.lpszClassName, L"web view test", WS_OVERLAPPEDWINDOW, 0, 0,
                                  640, 480, nullptr, nullptr, c.hInstance, nullptr);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop));
  return window;
}

// Pages of the test's own beside the dashboard's: answers that the
// dashboard gives only when its helper misbehaves.
struct Probes {
  // Both flags are atomic because the handler sets them while the test's own thread polls them.
  std::atomic<bool> slowEntered{false};
  std::atomic<bool> slowCancelled{false};

  void serve(http::Request& req, http::Response& res) {
    if (req.path == "/test/echo") {
      // Reads at most 1 << 20 bytes, 1 MiB, far more than the echo cases send.
      auto body = http::readBody(*req.body, 1 << 20);
      res.setHeader("Content-Type", "text/plain");
      // The separators are written even around empty parts, so a GET without query or body answers
      // "GET /test/echo" followed by two spaces, as the EscapedPath case expects.
      res.write(req.method + " " + req.path + " " + req.query + " " + body.data);
    } else if (req.path == "/test/cut") {
      res.setHeader("Content-Type", "text/plain");
      res.writeHeader(200);
      res.write("partial");
      // Fails after the head and some text have gone out: status 200 and "partial" stand, and only
      // the reading of the body can still show the failure.
      res.fail();
    } else if (req.path == "/test/headless") {
      // Fails before any head is written, which the NoAnswer case expects to see as a 502 without
      // a body or content type.
      res.fail();
    } else if (req.path == "/test/large") {
      std::string piece(64 << 10, 'x');
      res.writeHeader(200);
      // Offers 80 pieces of 64 KiB, 5 MiB in all, where the OverTheCap case expects 4 MiB, the
      // first 64 pieces, to arrive. A write that returns false ends the loop early.
      for (int i = 0; i < 80 && res.write(piece); ++i) {
      }
    } else if (req.path == "/test/slow") {
      slowEntered = true;
      // Waits for the cancellation, but no longer than 2000 naps of 10 ms, some 20 seconds, so a
      // cancellation that never comes fails the test instead of hanging it.
      for (int i = 0; i < 2000 && !req.cancel.stop_requested(); ++i)
        std::this_thread::sleep_for(10ms);
      // Asked again after the loop, which also ends when the time has run out; the flag then stays
      // false.
      slowCancelled = req.cancel.stop_requested();
    }
  }
};

class WebViewTest : public ::testing::Test {
 protected:
  // Built from the bottom up: the window, the runtime, the helper's routes, the bridge over them,
  // the pages over the bridge and last the view. Each step uses what the earlier ones made. A
  // failed ASSERT in here makes GoogleTest skip the test's body but still run TearDown.
  void SetUp() override {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    loop.window = makeWindow(&loop);
    auto found = findRuntime();
    ASSERT_TRUE(found.ok()) << found.error().text;
    runtime = found.value();
    // No helper listens at this path, which the NoHelper case relies on for its 502.
    helper = newHelper("C:\\nowhere\\api.sock", nullptr);
    helper->conf = scratch / "settings.json";
    helper->fit = [this](int over) { fitted.push_back(over); };
    http::Handler dashboard = helper->routes(http::fileServer(assets()));
    bridge =
        std::make_unique<PageBridge>([this, dashboard](http::Request& req, http::Response& res) {
          // The test's own paths are taken out before the dashboard sees the request; everything
          // else goes to the helper's routes, with the program's assets behind them.
          if (req.path.starts_with("/test/")) return probes.serve(req, res);
          dashboard(req, res);
        });
    // The pages get a reference to the bridge and a way to run work on the window's thread, so
    // both the bridge and the loop must outlive them.
    pages = std::make_shared<WebPages>(
        *bridge, [this](std::function<void()> work) { loop.post(std::move(work)); });
    view = WebView::create(loop.window, runtime, pages, "/",
                           [this](const std::string& url) { opened.push_back(url); });
    // Every test body thus begins with one load already counted, which is why later checks expect
    // 1 plus the number of reloads.
    ASSERT_TRUE(loaded(1)) << "the dashboard page never came";
  }

  // Takes things down in the reverse order of their use, and by hand: the members' own destructors
  // would run only after the window was destroyed and COM shut down.
  void TearDown() override {
    view.reset();
    pages.reset();
    bridge.reset();
    runtime.reset();
    ::DestroyWindow(loop.window);
    ::CoUninitialize();
  }

  // Waits, pumping, until the latest view has loaded its page n times.
  bool loaded(int n) {
    // Gives up after 300 rounds of 20 ms, about 6 seconds. Pumping rather than sleeping matters,
    // because work posted to the window runs on this very thread and the page couldn't load
    // without it.
    for (int i = 0; i < 300; ++i) {
      auto seen = askOwnStandIn("state");
      if (seen.contains("view") && seen["view"]["loads"].get<int>() >= n) return true;
      pumpMessages(20);
    }
    return false;
  }

  Loop loop;
  Scratch scratch;
  Probes probes;
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<Helper> helper;
  std::vector<int> fitted;
  std::vector<std::string> opened;
  std::unique_ptr<PageBridge> bridge;
  std::shared_ptr<WebPages> pages;
  std::unique_ptr<WebView> view;
};

TEST_F(WebViewTest, ShowsTheDashboardFromAnOriginOfItsOwnAsAPageNotABrowser) {
  json seen = askOwnStandIn("state")["view"];
  // Whole JSON values are compared here and below, so an extra filter, navigation or setting fails
  // as surely as a wrong one.
  EXPECT_EQ(seen["filters"], json::parse(R"([["https://orvix.invalid/*", 0]])"));
  EXPECT_EQ(seen["navigations"], json::parse(R"([{"uri": "https://orvix.invalid/",
                                                  "cancelled": false}])"));
  EXPECT_EQ(seen["page"]["status"], 200);
  EXPECT_EQ(test::unhex(seen["page"]["body"]), assets().at("index.html"));
  EXPECT_TRUE(seen["page"]["onUiThread"]);
  EXPECT_EQ(seen["settings"], json::parse(R"({"zoomControl": false, "contextMenus": true,
                                              "devTools": false, "statusBar": false})"));
}

// One request and the answer it must get. The initializers in asks are positional, so a new field
// has to be added to each row.
struct Ask {
  const char* name;
  const char* method;
  const char* path;
  std::string body;
  int status;
  std::string contentType;  // empty: none
  // A check rather than a fixed text, since some answers are known only at run time, such as the
  // build's serial or the contents of an asset.
  std::function<bool(const std::string&)> answered;
  // Whether reading the body must end in an error instead of a normal end.
  bool cut;
};

bool is(const std::string& asset, const std::string& body) {
  return body == assets().at(asset);
}

// The path is given as it stands in the address. In PostBodyAndQuery the query keeps its escape,
// a=b%20c, while EscapedPath shows the path decoded before it is matched: %65 is "e", so
// /test/%65cho reaches the echo page.
const Ask asks[] = {
    {"Page", "GET", "/index.html", "", 200, "text/html; charset=utf-8",
     [](const std::string& b) { return is("index.html", b); }, false},
    {"Style", "GET", "/app.css", "", 200, "text/css; charset=utf-8",
     [](const std::string& b) { return is("app.css", b); }, false},
    {"Image", "GET", "/tray.png", "", 200, "image/png",
     [](const std::string& b) { return is("tray.png", b); }, false},
    {"AppRoute", "GET", "/api/app", "", 200, "application/json",
     [](const std::string& b) {
       return json::parse(b)["serial"] == build::serial() && json::parse(b)["update"] == false;
     },
     false},
    {"NoHelper", "GET", "/api/status", "", 502, "application/json",
     [](const std::string& b) { return json::parse(b)["why"] == "no_helper"; }, false},
    {"Missing", "GET", "/nothing.js", "", 404, "text/plain; charset=utf-8",
     [](const std::string& b) { return b == "404 page not found\n"; }, false},
    {"PostBodyAndQuery", "POST", "/test/echo?a=b%20c", "x y\n{\"z\":1}", 200, "text/plain",
     [](const std::string& b) { return b == "POST /test/echo a=b%20c x y\n{\"z\":1}"; }, false},
    {"EscapedPath", "GET", "/test/%65cho", "", 200, "text/plain",
     [](const std::string& b) { return b == "GET /test/echo  "; }, false},
    {"CutAnswer", "GET", "/test/cut", "", 200, "text/plain",
     [](const std::string& b) { return b == "partial"; }, true},
    {"NoAnswer", "GET", "/test/headless", "", 502, "",
     [](const std::string& b) { return b.empty(); }, true},
    {"OverTheCap", "GET", "/test/large", "", 200, "",
     [](const std::string& b) { return b == std::string(4 << 20, 'x'); }, true},
};

// GoogleTest finds this through the argument's namespace, so it must stay beside Ask. Without it a
// failing case would be printed as the raw bytes of the struct.
void PrintTo(const Ask& c, std::ostream* out) {
  *out << c.name;
}

class WebViewRequests : public WebViewTest, public ::testing::WithParamInterface<Ask> {};

TEST_P(WebViewRequests, AreAnsweredWholeOnTheUserInterfaceThread) {
  const Ask& a = GetParam();
  // The body is sent as hexadecimal digits, so spaces, quotes and line breaks in it can't upset
  // the command, whose parts are divided by spaces.
  json got = askOwnStandIn(std::string("request ") + a.method + " https://orvix.invalid" + a.path +
                           " " + test::hex(a.body));
  // Asserted first: for a request that the filter doesn't match, the later fields would say
  // nothing about the program.
  ASSERT_TRUE(got["matched"]) << "the request would have left the machine";
  EXPECT_TRUE(got["deferred"]);
  ASSERT_TRUE(got["completed"]) << got.dump();
  EXPECT_TRUE(got["onUiThread"]);
  ASSERT_TRUE(got["responded"]);
  EXPECT_EQ(got["status"], a.status);
  std::string headers = got["headers"];
  if (a.contentType.empty())
    EXPECT_EQ(headers.find("Content-Type:"), std::string::npos) << headers;
  else
    EXPECT_NE(headers.find("Content-Type: " + a.contentType + "\r\n"), std::string::npos)
        << headers;
  std::string body = test::unhex(got["body"]);
  // Prints no more than 200 characters on failure, since the body of OverTheCap is 4 MiB long.
  EXPECT_TRUE(a.answered(body)) << body.substr(0, 200);
  EXPECT_EQ(got["bodyFailed"], a.cut) << "a cut answer must not read as a whole one";
  EXPECT_EQ(got["contentKeptByOthers"], 0) << "the program holds on to what it handed over";
  EXPECT_TRUE(got["agile"]) << "the answer is tied to the user-interface thread";
  EXPECT_TRUE(got["readDirectly"]) << "the answer was read through the user-interface thread";
}

INSTANTIATE_TEST_SUITE_P(Cases, WebViewRequests, ::testing::ValuesIn(asks), named<Ask>);

TEST_F(WebViewTest, APostsBodyReachesTheDashboardsRoute) {
  json got =
      askOwnStandIn("request POST https://orvix.invalid/api/fit " + test::hex(R"({"over":60})"));
  EXPECT_EQ(got["status"], 204);
  // The number has gone from the posted JSON through the route to helper->fit, which SetUp made
  // append to fitted. Comparing the whole vector also shows that it was called just once.
  EXPECT_EQ(fitted, std::vector<int>{60});
}

struct Navigation {
  const char* name;
  const char* command;  // navigate or newwindow
  const char* uri;
  bool refused;  // cancelled, or a new window handled without one
  bool browser;  // handed to the default browser
};

// Refusing and opening the browser are separate answers: a file, about:blank or mailto address is
// refused and opened nowhere. LookalikeHost begins with the same text as the program's origin, so
// a plain prefix comparison would let it through. OwnApiEscaped spells /api/ with %61 for "a" and
// must be refused like OwnApi.
const Navigation navigations[] = {
    {"OwnPage", "navigate", "https://orvix.invalid/setup.html?x=1", false, false},
    {"OwnApi", "navigate", "https://orvix.invalid/api/settings", true, false},
    {"OwnApiEscaped", "navigate", "https://orvix.invalid/%61pi/settings", true, false},
    {"WebAddressInCapitals", "navigate", "HTTPS://EXAMPLE.COM/", true, true},
    {"ForeignHttps", "navigate", "https://example.com/a?b=c", true, true},
    {"ForeignHttp", "navigate", "http://example.com/", true, true},
    {"LookalikeHost", "navigate", "https://orvix.invalid.example.com/", true, true},
    {"OtherPort", "navigate", "https://orvix.invalid:8443/", true, true},
    {"File", "navigate", "file:///C:/windows/win.ini", true, false},
    {"Blank", "navigate", "about:blank", true, false},
    {"NewWindowForeign", "newwindow", "https://example.com/", true, true},
    {"NewWindowOwn", "newwindow", "https://orvix.invalid/", true, false},
    {"NewWindowMail", "newwindow", "mailto:someone@example.com", true, false},
};

void PrintTo(const Navigation& c, std::ostream* out) {
  *out << c.name;
}

class WebViewNavigations : public WebViewTest, public ::testing::WithParamInterface<Navigation> {};

TEST_P(WebViewNavigations, StayAmongTheProgramsPagesAndSendTheWebToTheBrowser) {
  const Navigation& n = GetParam();
  json got = askOwnStandIn(std::string(n.command) + " " + n.uri);
  // The result of a navigation and that of a new window are read alike: whichever of the two
  // fields is absent counts as false.
  bool refused = got.value("cancelled", false) || got.value("handled", false);
  EXPECT_EQ(refused, n.refused) << got.dump();
  // The address must reach the browser once and unchanged, capitals included.
  EXPECT_EQ(opened, n.browser ? std::vector<std::string>{n.uri} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, WebViewNavigations, ::testing::ValuesIn(navigations),
                         named<Navigation>);

struct ProcessFailure {
  const char* name;
  int kind;
  int reports;  // in a row
  int reloads;
};

void PrintTo(const ProcessFailure& c, std::ostream* out) {
  *out << c.name;
}

class WebViewProcessFailures : public WebViewTest,
                               public ::testing::WithParamInterface<ProcessFailure> {};

// Reports of kind 2 are counted before they lead to anything: three give no reload, four give one
// and eight give two, so a reload comes with every fourth.
TEST_P(WebViewProcessFailures, ReloadThePageOnlyWhenItIsGone) {
  const ProcessFailure& f = GetParam();
  askOwnStandIn("fail " + std::to_string(f.kind) + " " + std::to_string(f.reports));
  if (f.reloads > 0) {
    EXPECT_TRUE(loaded(1 + f.reloads)) << "the page did not come again";
  }
  // Leaves time for a reload too many to show itself; without the wait, the cases that expect none
  // would pass before one could happen.
  pumpMessages(200);
  json seen = askOwnStandIn("state")["view"];
  EXPECT_EQ(seen["reloads"], f.reloads);
  EXPECT_EQ(seen["loads"], 1 + f.reloads);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebViewProcessFailures,
                         ::testing::Values(ProcessFailure{"RendererExited", 1, 1, 1},
                                           ProcessFailure{"RendererSlowAWhile", 2, 3, 0},
                                           ProcessFailure{"RendererStaysHung", 2, 4, 1},
                                           ProcessFailure{"RendererHungTwiceOver", 2, 8, 2},
                                           ProcessFailure{"UtilityExited", 4, 1, 0}),
                         named<ProcessFailure>);

// The window's words in the page's place: the text of its child window
// that says the page keeps stopping; empty when none is shown.
std::wstring noticeIn(HWND window) {
  // Passing the last child found makes the search go on after it, and a null result ends the loop.
  for (HWND child = ::FindWindowExW(window, nullptr, L"STATIC", nullptr); child;
       child = ::FindWindowExW(window, child, L"STATIC", nullptr)) {
    wchar_t text[512] = {};
    ::GetWindowTextW(child, text, 512);
    // Shown, in a window that the test keeps hidden.
    bool shown = ::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE;
    // The style bit belongs to the child alone. IsWindowVisible would ask the parents as well and
    // say no for every child of this hidden window.
    if (shown && std::wstring(text).starts_with(L"The page keeps stopping")) return text;
  }
  return L"";
}

// Security software that ends each renderer as it starts: the first end
// reloads at once, the next only after a pause, while the window says what
// happened; each end is logged once, with its reason and exit code.
TEST_F(WebViewTest, ARendererThatKeepsEndingComesBackAtAGrowingPace) {
  test::CapturedLog log;
  // 0xC0000005 read as a signed 32-bit number is 3221225477 - 4294967296 = -1073741819, the exit
  // code that the notice and the log must show.
  const std::string crashed = "fail 1 1 3 0xC0000005";
  askOwnStandIn(crashed);
  ASSERT_TRUE(loaded(2)) << "not reloaded at once";
  EXPECT_EQ(noticeIn(loop.window), L"");

  askOwnStandIn(crashed);
  // One second is shorter than the two-second pause, so the page must still be waiting and the
  // notice still be up when they are looked at.
  pumpMessages(1000);
  EXPECT_EQ(askOwnStandIn("state")["view"]["reloads"], 1) << "reloaded at once again";
  std::wstring notice = noticeIn(loop.window);
  EXPECT_TRUE(notice.starts_with(L"The page keeps stopping (crashed, exit code -1073741819)"))
      << std::string(notice.begin(), notice.end());
  EXPECT_TRUE(notice.ends_with(L"It is loaded again in 2 seconds.")) << notice.size();

  EXPECT_TRUE(loaded(3)) << "not reloaded after its pause";
  EXPECT_EQ(noticeIn(loop.window), L"");
  std::string text = log.text();
  EXPECT_NE(text.find(" the page's renderer ended (crashed, exit code -1073741819); loading the "
                      "page again\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" the page's renderer ended again (crashed, exit code -1073741819); "
                      "loading the page again in 2 seconds\n"),
            std::string::npos)
      << text;
  // Each message ends in a line break, so two of them mean two messages: one for each end and none
  // for the reloads.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// The new browser is started once the runtime's event has returned, and a
// start that fails is tried again after a pause.
struct Renewal {
  const char* name;
  int refusals;  // of the new browser's starts
};

void PrintTo(const Renewal& c, std::ostream* out) {
  *out << c.name;
}

class WebViewRenewal : public WebViewTest, public ::testing::WithParamInterface<Renewal> {};

TEST_P(WebViewRenewal, MakesItselfAnewInANewBrowserWhenTheBrowserIsGone) {
  const Renewal& r = GetParam();
  test::CapturedLog log;
  // The refusals have to be set up before the browser is made to fail, or the first new start
  // could get through.
  if (r.refusals > 0) askOwnStandIn("refuse 0x80004005 " + std::to_string(r.refusals));
  askOwnStandIn("fail 0");
  json seen;
  // Up to 1500 rounds of 20 ms, about 30 seconds, because the case with four refusals has to sit
  // through the 10-second pause as well.
  for (int i = 0; i < 1500; ++i) {
    seen = askOwnStandIn("state");
    if (seen["controllers"] == 2 && seen["view"]["loads"] == 1) break;
    pumpMessages(20);
  }
  // The entries are SetUp's start, the refused ones and the one that works: with four refusals, 2
  // + 4 = 6.
  ASSERT_EQ(seen["entries"].size(), 2u + r.refusals) << "no new browser was started";
  // Begins at 1 to pass over SetUp's own start, which belongs to no failure.
  for (size_t i = 1; i < seen["entries"].size(); ++i)
    EXPECT_FALSE(seen["entries"][i]["duringEvent"]) << "started from within the runtime's event";
  EXPECT_FALSE(seen["closedDuringEvent"]) << "closed from within the runtime's event";
  EXPECT_EQ(seen["controllers"], 2);
  EXPECT_EQ(seen["closedViews"], 1) << "the dead controller was kept";
  EXPECT_EQ(seen["view"]["page"]["status"], 200);
  EXPECT_FALSE(seen["view"]["visible"]) << "the window is hidden";
  std::string text = log.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), r.refusals) << text;
  // Stops at three because the fourth message is checked more closely below, with its cause and
  // the longer pause.
  for (int i = 1; i <= std::min(r.refusals, 3); ++i)
    EXPECT_NE(text.find("the web view's browser, started anew (" + std::to_string(i) + " of 4): "),
              std::string::npos)
        << text;
  // After four fast tries the starts go on, more slowly, until one works.
  if (r.refusals >= 4) {
    EXPECT_NE(text.find("the web view's browser, started anew (4 of 4): the Microsoft Edge "
                        "WebView2 Runtime did not start"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("; trying again in 10 s\n"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WebViewRenewal,
                         ::testing::Values(Renewal{"AtOnce", 0}, Renewal{"AfterAFailedStart", 1},
                                           Renewal{"AfterTwoFailedStarts", 2},
                                           Renewal{"AfterFourFailedStartsOnASlowerPace", 4}),
                         named<Renewal>);

TEST_F(WebViewTest, FollowsTheWindowsVisibilityBoundsAndFocus) {
  RECT client;
  ::GetClientRect(loop.window, &client);
  json seen = askOwnStandIn("state")["view"];
  EXPECT_FALSE(seen["visible"]) << "made in a hidden window";
  // The view must fill the client area from the start, before any call of setBounds.
  EXPECT_EQ(seen["bounds"], json({client.left, client.top, client.right, client.bottom}));

  view->setVisible(true);
  view->setBounds(RECT{10, 20, 300, 400});
  view->focus();
  view->parentMoved();
  seen = askOwnStandIn("state")["view"];
  EXPECT_TRUE(seen["visible"]);
  EXPECT_EQ(seen["bounds"], json({10, 20, 300, 400}));
  // A count and not a flag, so a focus or move passed on twice would fail.
  EXPECT_EQ(seen["focus"], 1);
  EXPECT_EQ(seen["moved"], 1);

  view->setVisible(false);
  EXPECT_FALSE(askOwnStandIn("state")["view"]["visible"]);
  view.reset();
  EXPECT_TRUE(askOwnStandIn("state")["view"]["closed"]);
}

struct Ending {
  const char* name;
  bool pages;  // the pages' bridge ends, not only the view
};

void PrintTo(const Ending& c, std::ostream* out) {
  *out << c.name;
}

class WebViewEnding : public WebViewTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(WebViewEnding, CancelsTheRequestsInProgress) {
  auto got = std::async(std::launch::async, [] {
    return askStandIn(::GetCurrentProcessId(), "request GET https://orvix.invalid/test/slow");
  });
  // The view may go only once the handler is inside the request; ended earlier, there would be
  // nothing in progress to cancel.
  for (int i = 0; i < 500 && !probes.slowEntered; ++i) pumpMessages(10);
  ASSERT_TRUE(probes.slowEntered);
  // In the ThePages case the bridge closes while the view still exists, so the view is then taken
  // down over pages that have already ended.
  if (GetParam().pages) bridge->close();
  view.reset();
  while (got.wait_for(0ms) != std::future_status::ready) pumpMessages(10);
  json answer = got.get();
  // Settled but not completed: the runtime is let go without the request having been answered.
  EXPECT_TRUE(answer["settled"]) << "the runtime still waits for an answer";
  EXPECT_FALSE(answer["completed"]);
  // The handler notices the stop only at its next 10 ms check, on its own time, so the flag is
  // waited for rather than read at once.
  for (int i = 0; i < 500 && !probes.slowCancelled; ++i) pumpMessages(10);
  EXPECT_TRUE(probes.slowCancelled) << "the handler was not told";
}

INSTANTIATE_TEST_SUITE_P(Cases, WebViewEnding,
                         ::testing::Values(Ending{"TheView", false}, Ending{"ThePages", true}),
                         named<Ending>);

}  // namespace
}  // namespace orvix::shell
