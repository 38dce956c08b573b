// The window shell's portable middle: the task queue onto the user-interface
// thread, the end's answer to open dialogs, and the one navigation rule.
#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/log.h"
#include "shell/shell_platform.h"

namespace orvix::shell {

// ---- the task queue ----

namespace {

void runCaught(const std::function<void()>& work) {
  // Drained from the toolkit's loop, work runs below the system's own frames
  // (a window procedure, a C callback): an exception crossing them would end
  // the process. The task is lost; the loop and the rest go on.
  try {
    work();
  } catch (const std::exception& e) {
    log::print(std::string("a task of the window failed: ") + e.what());
  } catch (...) {
    log::print("a task of the window failed");
  }
}

}  // namespace

UiLoop::UiLoop(std::unique_ptr<Wake> wake)
    : thread_(std::this_thread::get_id()), wake_(std::move(wake)) {}

UiLoop::~UiLoop() = default;

void UiLoop::post(std::function<void()> work) {
  if (here()) {
    if (!closed_) work();
    return;
  }
  std::lock_guard lock(mu_);
  if (closed_) return;
  queue_.push_back(std::move(work));
  // One wake for all that is queued until the loop drains. One that failed
  // leaves the flag clear, or the queue would wait for good.
  if (!std::exchange(woken_, true) && !wake_->wake(*this)) woken_ = false;
}

void UiLoop::drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mu_);
    work.swap(queue_);
    woken_ = false;
  }
  // Work may run a loop of its own (a modal dialog's), in which the end can come.
  for (auto& w : work) {
    if (closed_) return;
    runCaught(w);
  }
}

void UiLoop::close() {
  {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    wake_.reset();
  }
  for (auto& weak : choices_) {
    if (auto c = weak.lock()) c->give(Error{cancelled});
  }
  choices_.clear();
}

Result<std::string> UiLoop::choose(std::function<void(const std::shared_ptr<Choice>&)> show) {
  if (here()) return Error{"the folder dialog is not for the window's own thread"};
  auto choice = std::make_shared<Choice>();
  auto answer = choice->answer.get_future();
  // Only the work and the dialog hold the choice: work dropped at the end
  // breaks its promise, which reads as a cancel.
  post([this, choice = std::move(choice), show = std::move(show)] {
    std::erase_if(choices_, [](const auto& weak) { return weak.expired(); });
    choices_.push_back(choice);
    show(choice);
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Error{cancelled};
  }
}

// ---- windows ----

void WindowHooks::sizedTo(Size now) {
  if (now == last) return;
  last = now;
  if (resized) resized(now);
}

// ---- navigation ----

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The path of an address at the program's origin, as a request reads it:
// "/%61pi/" reaches the API too. None when it does not decode.
std::optional<std::string> pathAt(std::string_view uri, std::string_view origin) {
  std::string_view rest = uri.substr(origin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return http::unescape(rest.empty() ? "/" : rest, false);
}

}  // namespace

bool atOrigin(std::string_view uri, std::string_view origin) {
  // The scheme and the host are the same in any case; what follows them
  // must not make another host or port of them.
  if (uri.size() < origin.size() || !sameLetters(uri.substr(0, origin.size()), origin))
    return false;
  return uri.size() == origin.size() ||
         std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos;
}

bool webAddress(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = text.substr(0, colon);
  return sameLetters(scheme, "http") || sameLetters(scheme, "https");
}

Way navigation(std::string_view uri, std::string_view origin) {
  if (atOrigin(uri, origin)) {
    auto path = pathAt(uri, origin);
    bool api = !path || *path == "/api" || path->starts_with("/api/");
    return api ? Way::refuse : Way::show;
  }
  return webAddress(uri) ? Way::browser : Way::refuse;
}

Status openWeb(const std::string& url) {
  if (!webAddress(url)) return Error{"not a web address: " + url};
  return launchBrowser(url);
}

void follow(const std::string& url) {
  if (auto err = openWeb(url); !err.ok()) log::print(err.error().text);
}

}  // namespace orvix::shell
