#include "core/history.h"

#include <chrono>
#include <cstdlib>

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

// A count of bytes, bits or shards: a whole number from 0 to 2^53, which a
// summary's mean keeps exactly; anything else is absent, never wrapped round.
std::optional<int64_t> whole(const json::Record* v) {
  constexpr uint64_t most = uint64_t{1} << 53;
  if (v && v->is_number_unsigned() && v->get<uint64_t>() <= most)
    return static_cast<int64_t>(v->get<uint64_t>());
  if (v && v->is_number_integer() && v->get<int64_t>() >= 0 &&
      static_cast<uint64_t>(v->get<int64_t>()) <= most)
    return v->get<int64_t>();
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

int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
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
    queue_.push_back({std::move(s), opts_.steady()});
  }
  wake_.notify_one();
}

Result<Series> History::series(const Span& span, const Zone& zone) const {
  return readHistory(opts_.path, span, opts_.clock(), zone);
}

void History::work(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return !queue_.empty(); });
    // At the end, what is queued is still written.
    if (queue_.empty()) return;
    Taken t = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) behind_ = false;
    lock.unlock();
    write(t);
    lock.lock();
  }
}

// One sample's wall clock decides nothing: a clock that jumped ahead (a year
// by a wrong date, hours by a hardware clock in local time that NTP puts right
// after boot) would summarise the future and drop everything kept. A clock
// near or behind the one followed is followed at once (going back drops
// nothing, and the summaries are made again from there); a new one, the
// run's first or a leap ahead, only once it has held for a while by the
// steady clock, which a wall clock's jump does not move. Until then its
// samples are kept, and summarised when a believed time passes them.
bool History::settles(const Taken& t) {
  int64_t offset = t.s.at - t.steady;
  if (followed_ && offset <= *followed_ + leap) {
    followed_ = offset;
    doubt_.reset();
    return true;
  }
  if (!doubt_ || std::abs(offset - doubt_->offset) > leap) doubt_ = Doubt{offset, t.steady};
  if (t.steady - doubt_->since < settle) return false;
  followed_ = offset;
  doubt_.reset();
  return true;
}

void History::write(const Taken& t) {
  if (opts_.path.empty()) return;
  bool settled = settles(t);
  Status done = here();
  if (done.ok()) done = store_->add(t.s, settled);
  if (!done.ok() && store_ && store_->damaged()) {
    // Writing on would fail for good: the file is kept aside, and a new one
    // takes this sample.
    store_.reset();
    auto moved = setAside(opts_.path);
    if (moved.ok()) {
      opts_.say("history: " + opts_.path + " is damaged (" + done.error().text + "), kept as " +
                moved.value() + "; a new one is begun");
      done = here();
      if (done.ok()) done = store_->add(t.s, settled);
    } else {
      done = moved.error();
    }
  }
  if (done.ok()) {
    failing_ = false;
  } else if (!std::exchange(failing_, true)) {
    opts_.say(done.error().text + "; samples are dropped until writes work again");
  }
}

// The store, open on the file that is at the path now: a file deleted, or its
// folder, while the app runs would take every sample to a file no one can
// read, so a new one is begun.
Status History::here() {
  if (store_) {
    auto id = os::fileId(opts_.path);
    if (id.ok() && id.value() == storeId_) return {};
    store_.reset();
    opts_.say("history: " + opts_.path + " is gone; a new one is begun");
  }
  std::string aside;
  auto opened = HistoryStore::open(opts_.path, aside);
  if (!aside.empty())
    opts_.say("history: " + opts_.path + " was damaged or no history file of this app, kept as " +
              aside);
  if (!opened.ok()) return opened.error();
  auto id = os::fileId(opts_.path);
  if (!id.ok()) return id.error();
  store_ = std::move(opened.value());
  storeId_ = id.value();
  return {};
}

}  // namespace orvix
