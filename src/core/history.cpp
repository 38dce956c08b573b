#include "core/history.h"

#include <chrono>

#include "base/json.h"
#include "base/log.h"
#include "os/os.h"

namespace orvix {

namespace {

// The status document nests a few levels; as deep as the tray reads it.
constexpr size_t statusDepth = 64;

const json::Record* member(const json::Record* obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() || it->is_null() ? nullptr : &*it;
}

std::optional<int64_t> whole(const json::Record* v) {
  if (v && v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<double> share(const json::Record* v) {
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

}  // namespace

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string historyFile() {
  std::string folder = os::appDataFolder();
  return folder.empty() ? folder : os::pathText(os::filePath(folder) / "history.db");
}

Sample sampleOf(const StatusRead& read, int64_t at) {
  Sample s;
  s.at = at;
  s.why = read.why;
  if (!s.why.empty()) return s;
  auto doc = read.doc ? json::decodeFirst(*read.doc, statusDepth) : std::nullopt;
  // A document that does not read as one came in pieces, as far as the
  // picture can tell.
  if (!doc || !doc->is_object()) {
    s.why = "cut";
    return s;
  }
  const json::Record* node = member(&*doc, "node");
  if (const json::Record* state = member(node, "state"); state && state->is_string())
    s.state = state->get<std::string>();
  s.free = whole(member(node, "free"));
  s.total = whole(member(node, "total"));
  const json::Record* relay = member(&*doc, "relay");
  if (const json::Record* v = member(relay, "answered"); v && v->is_boolean())
    s.answered = v->get<bool>();
  if (const json::Record* v = member(relay, "online"); v && v->is_boolean())
    s.online = v->get<bool>();
  const json::Record* stats = member(relay, "stats");
  s.used = whole(member(stats, "used"));
  s.down = whole(member(stats, "down"));
  s.up = whole(member(stats, "up"));
  s.shards = whole(member(stats, "shards"));
  if (const json::Record* windows = member(stats, "windows"); windows && windows->is_array()) {
    for (size_t i = 0; i < s.windows.size() && i < windows->size(); ++i)
      s.windows[i] = share(&(*windows)[i]);
  }
  return s;
}

History::History(Options options)
    : opts_(std::move(options)), task_([this](std::stop_token stop) { work(stop); }) {
  if (!opts_.say) opts_.say = log::print;
}

History::~History() {
  task_.request_stop();
  wake_.notify_one();
}

void History::take(const StatusRead& read) {
  add(sampleOf(read, opts_.clock()));
}

void History::add(Sample s) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= opts_.queue) {
      // The writer is stuck on the disk: the newest sample goes, and the
      // log hears of it once until the queue empties.
      if (!std::exchange(behind_, true))
        opts_.say("history: the writer is behind, samples dropped");
      return;
    }
    queue_.push_back(std::move(s));
  }
  wake_.notify_one();
}

Result<Series> History::series(const Span& span) const {
  return readHistory(opts_.path, span, opts_.clock());
}

void History::work(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return !queue_.empty(); });
    // At the end, what is queued is still written.
    if (queue_.empty()) return;
    Sample s = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) behind_ = false;
    lock.unlock();
    write(s);
    lock.lock();
  }
}

void History::write(const Sample& s) {
  if (opts_.path.empty()) return;
  Status done;
  if (!store_) {
    std::string aside;
    auto opened = HistoryStore::open(opts_.path, aside);
    if (!aside.empty())
      opts_.say("history: " + opts_.path + " was no history file of this app, kept as " + aside);
    if (opened.ok()) {
      store_ = std::move(opened.value());
    } else {
      done = opened.error();
    }
  }
  if (store_) done = store_->add(s);
  if (done.ok()) {
    failing_ = false;
  } else if (!std::exchange(failing_, true)) {
    opts_.say(done.error().text + "; samples are dropped until writes work again");
  }
}

}  // namespace orvix
