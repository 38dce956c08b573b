#include "core/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/zone.h"
#include "os/os.h"

namespace orvix {

namespace {

// The schema, one step per version: a file of version N is brought up by
// the steps after its N-th. A step is never changed once it has shipped.
constexpr std::array<std::string_view, HistoryStore::version> migrations{{
    // 1: the samples, the summaries of both resolutions, and how far each
    // resolution has been summarised.
    R"(CREATE TABLE sample(
         at INTEGER NOT NULL, why TEXT NOT NULL, state TEXT NOT NULL,
         answered INTEGER NOT NULL, online INTEGER NOT NULL,
         used INTEGER, down INTEGER, up INTEGER, shards INTEGER, free INTEGER, total INTEGER,
         w_day REAL, w_epoch REAL, w_month REAL, w_year REAL);
       CREATE INDEX sample_at ON sample(at);
       CREATE TABLE summary(
         res INTEGER NOT NULL, at INTEGER NOT NULL, n INTEGER NOT NULL, ok INTEGER NOT NULL,
         why TEXT NOT NULL, online REAL NOT NULL, active REAL NOT NULL,
         used_min INTEGER, used_max INTEGER, used_mean REAL,
         down_min INTEGER, down_max INTEGER, down_mean REAL,
         up_min INTEGER, up_max INTEGER, up_mean REAL,
         shards_min INTEGER, shards_max INTEGER, shards_mean REAL,
         free_min INTEGER, free_max INTEGER, free_mean REAL, total_max INTEGER,
         w_day REAL, w_epoch REAL, w_month REAL, w_year REAL,
         PRIMARY KEY(res, at)) WITHOUT ROWID;
       CREATE TABLE mark(res INTEGER PRIMARY KEY, upto INTEGER NOT NULL);)",
}};

// A summary of the samples in [from, to) per bucket of ?1 seconds. The
// shares count every read, failed ones as neither online nor active; the
// figures are over the whole reads only (a failed read has none).
constexpr const char* summarise = R"(
  INSERT OR REPLACE INTO summary
  SELECT ?1, at / ?1 * ?1, COUNT(*), SUM(why = ''),
         CASE WHEN SUM(why = '') > 0 THEN '' ELSE MAX(why) END,
         AVG(online), AVG(state = 'active'),
         MIN(used), MAX(used), AVG(used), MIN(down), MAX(down), AVG(down),
         MIN(up), MAX(up), AVG(up), MIN(shards), MAX(shards), AVG(shards),
         MIN(free), MAX(free), AVG(free), MAX(total),
         AVG(w_day), AVG(w_epoch), AVG(w_month), AVG(w_year)
  FROM sample WHERE at >= ?2 AND at < ?3 GROUP BY at / ?1)";

// A span's rows, oldest first, each with what a point made of several needs:
// its reads, the whole ones among them, its reason, the means of its
// figures over the whole reads and its shares over all reads. From the
// samples themselves (each a point of its own) or from one resolution's
// summaries.
constexpr const char* rawRows = R"(
  SELECT at, 1, why = '', why, used, down, up, online, state = 'active'
  FROM sample WHERE at > ?1 AND at <= ?2 ORDER BY at)";
constexpr const char* summaryRows = R"(
  SELECT at, n, ok, why, used_mean, down_mean, up_mean, online, active
  FROM summary WHERE res = ?3 AND at >= ?1 AND at <= ?2 ORDER BY at)";

// The reads of each moment from ?1 to ?2 at the finest resolution kept: the
// hourly summaries before the first hour the five-minute ones hold whole
// (?3), those up to where they reach (?4), and the samples after that.
constexpr const char* dayRows = R"(
  SELECT at, n, online, active FROM summary WHERE res = 3600 AND at >= ?1 AND at < ?3
  UNION ALL
  SELECT at, n, online, active FROM summary WHERE res = 300 AND at >= MAX(?1, ?3) AND at < ?4
  UNION ALL
  SELECT at, 1, online, state = 'active' FROM sample WHERE at >= MAX(?1, ?4) AND at <= ?2
  ORDER BY at)";

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct EndStatement {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Connection = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, EndStatement>;

Error failure(sqlite3* db, std::string_view doing) {
  return Error{std::string(doing) + ": " + sqlite3_errmsg(db)};
}

Result<Statement> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
    return failure(db, "history");
  return Statement(st);
}

Status exec(sqlite3* db, std::string_view sql) {
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return failure(db, "history");
  return {};
}

void bind(sqlite3_stmt* st, int at, const std::optional<int64_t>& v) {
  if (v) {
    sqlite3_bind_int64(st, at, *v);
  } else {
    sqlite3_bind_null(st, at);
  }
}

void bind(sqlite3_stmt* st, int at, const std::optional<double>& v) {
  if (v) {
    sqlite3_bind_double(st, at, *v);
  } else {
    sqlite3_bind_null(st, at);
  }
}

// A sample's words (the node's state, why a read failed) are short; only
// "active" is ever read back. A status document that makes one long must
// not make the file grow with it: the text is cut to its first bytes, at a
// character's start.
void bind(sqlite3_stmt* st, int at, std::string_view text) {
  constexpr size_t most = 32;
  if (text.size() > most) {
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Runs a statement that gives no rows, ready to run again.
Status run(sqlite3* db, sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return failure(db, "history");
  return {};
}

Result<int64_t> single(sqlite3* db, std::string_view sql) {
  auto st = prepare(db, sql);
  if (!st.ok()) return st.error();
  int rc = sqlite3_step(st.value().get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(st.value().get(), 0);
  return failure(db, "history");
}

Result<std::string> firstText(sqlite3* db, std::string_view sql) {
  auto st = prepare(db, sql);
  if (!st.ok()) return st.error();
  if (sqlite3_step(st.value().get()) != SQLITE_ROW) return failure(db, "history");
  auto text = sqlite3_column_text(st.value().get(), 0);
  return std::string(text ? reinterpret_cast<const char*>(text) : "");
}

// SQLite's answers for a file that is no database, or one whose pages are
// damaged: nothing in it can be trusted, nor mended by writing on.
bool damagedAnswer(sqlite3* db) {
  int code = sqlite3_errcode(db) & 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// A read that failed, said for the page; a file another program keeps
// locked past the wait is told apart (EBUSY), as it passes by itself.
Error unread(sqlite3* db, Error e) {
  int code = db ? sqlite3_errcode(db) & 0xff : SQLITE_CANTOPEN;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
    return Error{"the history file is in use by another program", EBUSY};
  return e;
}

Result<Connection> connect(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return failure(db.get(), "history " + path);
  // A reader and the writer meet on the file; a short wait covers the
  // writer's transaction instead of failing the page's request.
  sqlite3_busy_timeout(db.get(), 2000);
  return db;
}

enum class Fit { ours, older, foreign };

// What the file at the connection holds, brought to WAL when it is ours. A
// version this program does not know (below 0, or past its own) and a file
// whose pages fail the check are not: the check at the first open finds a
// damaged file at start, not months of failed writes later.
Result<Fit> fitOf(sqlite3* db) {
  auto version = single(db, "PRAGMA user_version");
  if (!version.ok()) {
    if (damagedAnswer(db)) return Fit::foreign;
    return version.error();
  }
  if (version.value() < 0 || version.value() > HistoryStore::version) return Fit::foreign;
  if (auto wal = exec(db, "PRAGMA journal_mode=WAL"); !wal.ok()) {
    if (damagedAnswer(db)) return Fit::foreign;
    return wal.error();
  }
  auto check = firstText(db, "PRAGMA quick_check");
  if (!check.ok()) {
    if (damagedAnswer(db)) return Fit::foreign;
    return check.error();
  }
  if (check.value() != "ok") return Fit::foreign;
  return version.value() == HistoryStore::version ? Fit::ours : Fit::older;
}

Status migrate(sqlite3* db) {
  auto at = single(db, "PRAGMA user_version");
  if (!at.ok()) return at.error();
  if (auto begin = exec(db, "BEGIN IMMEDIATE"); !begin.ok()) return begin;
  for (auto v = static_cast<size_t>(at.value()); v < migrations.size(); ++v) {
    if (auto step = exec(db, migrations[v]); !step.ok()) {
      (void)exec(db, "ROLLBACK");
      return step;
    }
  }
  std::string mark = "PRAGMA user_version=" + std::to_string(HistoryStore::version);
  if (auto done = exec(db, mark); !done.ok()) {
    (void)exec(db, "ROLLBACK");
    return done;
  }
  return exec(db, "COMMIT");
}

// A -shm or -wal file is made with the database's permissions: after a run
// against a read-only file they stay read-only when the file is writable
// again, and every write fails on them. They follow the file's own.
void matchShared(const std::string& path) {
  std::error_code ec;
  auto own = std::filesystem::status(os::filePath(path), ec).permissions();
  if (ec) return;
  for (const char* part : {"-wal", "-shm"}) {
    auto side = os::filePath(path + part);
    auto perms = std::filesystem::status(side, ec).permissions();
    if (!ec && perms != own) std::filesystem::permissions(side, own, ec);
  }
}

// Whether something is at path that is not a regular file (a FIFO, a
// device, a folder): opening it could block, or read what is no file.
bool oddFile(const std::string& path) {
  std::error_code ec;
  auto kind = std::filesystem::status(os::filePath(path), ec).type();
  return !ec && kind != std::filesystem::file_type::regular &&
         kind != std::filesystem::file_type::not_found;
}

}  // namespace

Result<std::string> setAside(const std::string& path) {
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string to = path + ".aside-" + std::to_string(stamp);
  std::error_code ec;
  std::filesystem::rename(os::filePath(path), os::filePath(to), ec);
  if (ec) return Error{"history: cannot move " + path + " aside: " + ec.message()};
  for (const char* part : {"-wal", "-shm"}) {
    std::filesystem::rename(os::filePath(path + part), os::filePath(to + part), ec);
  }
  return to;
}

const Span* findSpan(std::string_view name) {
  auto it = std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.name == name; });
  return it == spans.end() ? nullptr : &*it;
}

struct HistoryStore::Db {
  Connection conn;
  Statement insert, summarise, markOf, setMark, firstAt, dropRaw, dropSummary;
  bool damaged = false;
};

bool HistoryStore::damaged() const {
  return db_->damaged;
}

HistoryStore::HistoryStore(std::unique_ptr<Db> db) : db_(std::move(db)) {}
HistoryStore::~HistoryStore() = default;

Result<std::unique_ptr<HistoryStore>> HistoryStore::open(const std::string& path,
                                                         std::string& aside) {
  std::error_code ec;
  std::filesystem::create_directories(os::filePath(path).parent_path(), ec);
  if (oddFile(path)) {
    auto moved = setAside(path);
    if (!moved.ok()) return moved.error();
    aside = moved.value();
  }
  matchShared(path);
  Connection conn;
  for (int attempt = 0;; ++attempt) {
    auto made = connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!made.ok()) return made.error();
    conn = std::move(made.value());
    auto fit = fitOf(conn.get());
    if (!fit.ok()) return fit.error();
    if (fit.value() != Fit::foreign) break;
    if (attempt > 0) return Error{"history: " + path + " is not a history file"};
    conn.reset();
    auto moved = setAside(path);
    if (!moved.ok()) return moved.error();
    aside = moved.value();
  }
  if (auto up = migrate(conn.get()); !up.ok()) return up.error();
  // A lost last sample on a power cut costs less than a sync per sample.
  (void)exec(conn.get(), "PRAGMA synchronous=NORMAL");

  auto db = std::make_unique<Db>();
  struct Wanted {
    Statement& into;
    const char* sql;
  };
  for (auto [into, sql] : std::initializer_list<Wanted>{
           {db->insert, "INSERT INTO sample VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"},
           {db->summarise, summarise},
           {db->markOf, "SELECT upto FROM mark WHERE res = ?"},
           {db->setMark, "INSERT OR REPLACE INTO mark VALUES(?, ?)"},
           {db->firstAt, "SELECT MIN(at) FROM sample"},
           {db->dropRaw, "DELETE FROM sample WHERE at < ?"},
           {db->dropSummary, "DELETE FROM summary WHERE res = ? AND at < ?"},
       }) {
    auto st = prepare(conn.get(), sql);
    if (!st.ok()) return st.error();
    into = std::move(st.value());
  }
  db->conn = std::move(conn);
  return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(db)));
}

Status HistoryStore::add(const Sample& s, bool settled) {
  sqlite3* db = db_->conn.get();
  if (auto begin = exec(db, "BEGIN IMMEDIATE"); !begin.ok()) {
    db_->damaged = damagedAnswer(db);
    return begin;
  }
  sqlite3_stmt* st = db_->insert.get();
  sqlite3_bind_int64(st, 1, s.at);
  bind(st, 2, s.why);
  bind(st, 3, s.state);
  sqlite3_bind_int(st, 4, s.answered);
  sqlite3_bind_int(st, 5, s.online);
  int column = 6;
  for (const auto* figure : {&s.used, &s.down, &s.up, &s.shards, &s.free, &s.total})
    bind(st, column++, *figure);
  for (const auto& share : s.windows) bind(st, column++, share);
  Status done = run(db, st);
  if (done.ok() && settled) done = tidy(s.at);
  if (done.ok()) done = exec(db, "COMMIT");
  if (!done.ok()) {
    db_->damaged = damagedAnswer(db);
    (void)exec(db, "ROLLBACK");
  }
  return done;
}

Status HistoryStore::tidy(int64_t now) {
  sqlite3* db = db_->conn.get();
  for (const Tier& tier : {fineTier, coarseTier}) {
    std::optional<int64_t> upto = markOf(tier);
    if (!upto) {
      upto = firstSample();
      if (!upto) continue;
      *upto = *upto / tier.step * tier.step;
    }
    // Only a bucket whose time has passed is summarised, and only once.
    int64_t end = now / tier.step * tier.step;
    if (end < *upto) {
      // The clock went back: the buckets from now on are made again, with
      // what comes, from the samples still kept. A bucket whose first
      // samples have been dropped keeps the summary it has.
      auto first = firstSample();
      int64_t whole = first ? (*first + tier.step - 1) / tier.step * tier.step : end;
      int64_t back = std::min(*upto, std::max(end, whole));
      if (auto done = setMark(tier, back); !done.ok()) return done;
      continue;
    }
    if (end == *upto) continue;
    sqlite3_stmt* st = db_->summarise.get();
    sqlite3_bind_int64(st, 1, tier.step);
    sqlite3_bind_int64(st, 2, *upto);
    sqlite3_bind_int64(st, 3, end);
    if (auto done = run(db, st); !done.ok()) return done;
    if (auto done = setMark(tier, end); !done.ok()) return done;
  }
  sqlite3_stmt* raw = db_->dropRaw.get();
  sqlite3_bind_int64(raw, 1, now - rawTier.keep);
  if (auto done = run(db, raw); !done.ok()) return done;
  for (const Tier& tier : {fineTier, coarseTier}) {
    sqlite3_stmt* st = db_->dropSummary.get();
    sqlite3_bind_int64(st, 1, tier.step);
    sqlite3_bind_int64(st, 2, now - tier.keep);
    if (auto done = run(db, st); !done.ok()) return done;
  }
  return {};
}

std::optional<int64_t> HistoryStore::markOf(const Tier& tier) {
  sqlite3_stmt* st = db_->markOf.get();
  sqlite3_bind_int64(st, 1, tier.step);
  std::optional<int64_t> upto;
  if (sqlite3_step(st) == SQLITE_ROW) upto = sqlite3_column_int64(st, 0);
  sqlite3_reset(st);
  return upto;
}

std::optional<int64_t> HistoryStore::firstSample() {
  sqlite3_stmt* st = db_->firstAt.get();
  std::optional<int64_t> at;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
    at = sqlite3_column_int64(st, 0);
  sqlite3_reset(st);
  return at;
}

Status HistoryStore::setMark(const Tier& tier, int64_t upto) {
  sqlite3_stmt* st = db_->setMark.get();
  sqlite3_bind_int64(st, 1, tier.step);
  sqlite3_bind_int64(st, 2, upto);
  return run(db_->conn.get(), st);
}

namespace {

// A point in the making: the rows that fall in it, summed.
struct Point {
  int64_t at = 0, n = 0, ok = 0;
  std::string why;
  std::array<double, 3> sum{}, weight{};  // used, down, up, over the whole reads
  double online = 0, active = 0;          // shares times reads

  void take(sqlite3_stmt* q) {
    int64_t reads = sqlite3_column_int64(q, 1);
    int64_t whole = sqlite3_column_int64(q, 2);
    n += reads;
    ok += whole;
    auto text = sqlite3_column_text(q, 3);
    std::string reason = text ? reinterpret_cast<const char*>(text) : "";
    why = std::max(why, reason);
    for (int i = 0; i < 3; ++i) {
      if (sqlite3_column_type(q, 4 + i) == SQLITE_NULL) continue;
      sum[i] += sqlite3_column_double(q, 4 + i) * static_cast<double>(whole);
      weight[i] += static_cast<double>(whole);
    }
    online += sqlite3_column_double(q, 7) * static_cast<double>(reads);
    active += sqlite3_column_double(q, 8) * static_cast<double>(reads);
  }

  void into(Series& out) const {
    out.at.push_back(at);
    out.n.push_back(n);
    out.why.push_back(ok > 0 ? "" : why);
    std::array<std::vector<std::optional<double>>*, 3> figures{&out.used, &out.down, &out.up};
    for (size_t i = 0; i < 3; ++i)
      figures[i]->push_back(weight[i] > 0 ? std::optional(sum[i] / weight[i]) : std::nullopt);
    out.online.push_back(n ? std::optional(online / static_cast<double>(n)) : std::nullopt);
    out.active.push_back(n ? std::optional(active / static_cast<double>(n)) : std::nullopt);
  }
};

// The span's points: every sample, or the summaries in buckets of the
// span's step; a year's are the user's days.
Status readPoints(sqlite3* db, const Span& span, int64_t from, int64_t now, const Zone& zone,
                  Series& out) {
  bool raw = span.tier.step == 0;
  auto st = prepare(db, raw ? rawRows : summaryRows);
  if (!st.ok()) return st.error();
  sqlite3_stmt* q = st.value().get();
  auto bucket = [&](int64_t at) {
    if (raw) return at;
    if (span.step == 86400) return zone.dayStart(at);
    return at / span.step * span.step;
  };
  sqlite3_bind_int64(q, 1, raw ? from : bucket(from));
  sqlite3_bind_int64(q, 2, now);
  if (!raw) sqlite3_bind_int64(q, 3, span.tier.step);
  std::optional<Point> p;
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    int64_t at = bucket(sqlite3_column_int64(q, 0));
    // Every sample is a point, even two of the same second.
    bool next = !p || raw || p->at != at;
    if (p && next) p->into(out);
    if (next) {
      p.emplace();
      p->at = at;
    }
    p->take(q);
  }
  if (rc != SQLITE_DONE) return failure(db, "history");
  if (p) p->into(out);
  return {};
}

Result<std::optional<int64_t>> firstOf(sqlite3* db, std::string_view sql) {
  auto st = prepare(db, sql);
  if (!st.ok()) return st.error();
  int rc = sqlite3_step(st.value().get());
  if (rc == SQLITE_DONE) return std::optional<int64_t>();
  if (rc != SQLITE_ROW) return failure(db, "history");
  if (sqlite3_column_type(st.value().get(), 0) == SQLITE_NULL) return std::optional<int64_t>();
  return std::optional<int64_t>(sqlite3_column_int64(st.value().get(), 0));
}

// The shares online and running of each of the user's days from from to now
// that has reads, from the finest resolution kept for it: every span that
// shows a day says the same of it.
Status readDays(sqlite3* db, int64_t from, int64_t now, const Zone& zone, Days& out) {
  auto mark = firstOf(db, "SELECT upto FROM mark WHERE res = 300");
  if (!mark.ok()) return mark.error();
  auto fine = firstOf(db, "SELECT MIN(at) FROM summary WHERE res = 300");
  if (!fine.ok()) return fine.error();
  // Before any summary every sample is still there.
  int64_t samplesFrom = mark.value().value_or(from);
  int64_t fineFrom = fine.value() ? (*fine.value() + 3599) / 3600 * 3600 : samplesFrom;
  auto st = prepare(db, dayRows);
  if (!st.ok()) return st.error();
  sqlite3_stmt* q = st.value().get();
  sqlite3_bind_int64(q, 1, from);
  sqlite3_bind_int64(q, 2, now);
  sqlite3_bind_int64(q, 3, fineFrom);
  sqlite3_bind_int64(q, 4, samplesFrom);
  struct Day {
    int64_t at, n = 0;
    double online = 0, active = 0;
  };
  std::optional<Day> d;
  auto close = [&] {
    if (!d) return;
    auto reads = static_cast<double>(d->n);
    out.at.push_back(d->at);
    out.n.push_back(d->n);
    out.online.push_back(d->online / reads);
    out.active.push_back(d->active / reads);
  };
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    int64_t at = zone.dayStart(sqlite3_column_int64(q, 0));
    int64_t reads = sqlite3_column_int64(q, 1);
    if (reads <= 0) continue;
    if (d && d->at != at) close();
    if (!d || d->at != at) d = Day{at};
    d->n += reads;
    d->online += sqlite3_column_double(q, 2) * static_cast<double>(reads);
    d->active += sqlite3_column_double(q, 3) * static_cast<double>(reads);
  }
  if (rc != SQLITE_DONE) return failure(db, "history");
  close();
  return {};
}

}  // namespace

Result<Series> readHistory(const std::string& path, const Span& span, int64_t now,
                           const Zone& zone) {
  Series out;
  out.to = now;
  out.from = now - span.length;
  out.step = span.step;
  std::error_code ec;
  if (!std::filesystem::exists(os::filePath(path), ec) && !ec) return out;
  if (oddFile(path)) return Error{"history: " + path + " is not a regular file"};
  auto conn = connect(path, SQLITE_OPEN_READONLY);
  if (!conn.ok()) return unread(nullptr, conn.error());
  sqlite3* db = conn.value().get();
  auto v = single(db, "PRAGMA user_version");
  if (!v.ok()) {
    // No database at all: the writer sets it aside at its next sample.
    if ((sqlite3_errcode(db) & 0xff) == SQLITE_NOTADB) return out;
    return unread(db, v.error());
  }
  // A file the writer has not brought to this version yet has nothing to
  // show, nor has one it is about to set aside.
  if (v.value() != HistoryStore::version) return out;
  auto points = readPoints(db, span, out.from, now, zone, out);
  if (!points.ok()) return unread(db, points.error());
  auto days = readDays(db, zone.dayStart(out.from), now, zone, out.days);
  if (!days.ok()) return unread(db, days.error());
  return out;
}

}  // namespace orvix
