#include "core/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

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

// A span's points from the samples themselves.
constexpr const char* rawPoints = R"(
  SELECT at, 1, why, used, down, up, online, state = 'active'
  FROM sample WHERE at > ?1 AND at <= ?2 ORDER BY at)";

// A span's points from one resolution's summaries, in buckets of ?3
// seconds; a mean of means weighs each by the reads it was made of.
constexpr const char* summaryPoints = R"(
  SELECT at / ?3 * ?3 AS b, SUM(n),
         CASE WHEN SUM(ok) > 0 THEN '' ELSE MAX(why) END,
         SUM(used_mean * ok) / SUM(CASE WHEN used_mean IS NULL THEN 0 ELSE ok END),
         SUM(down_mean * ok) / SUM(CASE WHEN down_mean IS NULL THEN 0 ELSE ok END),
         SUM(up_mean * ok) / SUM(CASE WHEN up_mean IS NULL THEN 0 ELSE ok END),
         SUM(online * n) / SUM(n), SUM(active * n) / SUM(n)
  FROM summary WHERE res = ?4 AND at > ?1 - ?3 AND at <= ?2 GROUP BY b ORDER BY b)";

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

void bind(sqlite3_stmt* st, int at, std::string_view text) {
  sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::optional<double> real(sqlite3_stmt* st, int column) {
  if (sqlite3_column_type(st, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(st, column);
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

// What the file at the connection holds, brought to WAL when it is ours.
Result<Fit> fitOf(sqlite3* db) {
  auto version = single(db, "PRAGMA user_version");
  if (!version.ok()) {
    if (sqlite3_errcode(db) == SQLITE_NOTADB || sqlite3_errcode(db) == SQLITE_CORRUPT)
      return Fit::foreign;
    return version.error();
  }
  if (version.value() > HistoryStore::version) return Fit::foreign;
  if (auto wal = exec(db, "PRAGMA journal_mode=WAL"); !wal.ok()) {
    if (sqlite3_errcode(db) == SQLITE_NOTADB || sqlite3_errcode(db) == SQLITE_CORRUPT)
      return Fit::foreign;
    return wal.error();
  }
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

// Moves the file and its journal aside under one new name, kept for whoever
// wants to look at it; returns that name.
Result<std::string> moveAside(const std::string& path) {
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

}  // namespace

const Span* findSpan(std::string_view name) {
  auto it = std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.name == name; });
  return it == spans.end() ? nullptr : &*it;
}

struct HistoryStore::Db {
  Connection conn;
  Statement insert, summarise, markOf, setMark, firstAt, dropRaw, dropSummary;
};

HistoryStore::HistoryStore(std::unique_ptr<Db> db) : db_(std::move(db)) {}
HistoryStore::~HistoryStore() = default;

Result<std::unique_ptr<HistoryStore>> HistoryStore::open(const std::string& path,
                                                         std::string& aside) {
  std::error_code ec;
  std::filesystem::create_directories(os::filePath(path).parent_path(), ec);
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
    auto moved = moveAside(path);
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

Status HistoryStore::add(const Sample& s) {
  sqlite3* db = db_->conn.get();
  if (auto begin = exec(db, "BEGIN IMMEDIATE"); !begin.ok()) return begin;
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
  if (done.ok()) done = tidy(s.at);
  if (!done.ok()) {
    (void)exec(db, "ROLLBACK");
    return done;
  }
  if (auto commit = exec(db, "COMMIT"); !commit.ok()) {
    (void)exec(db, "ROLLBACK");
    return commit;
  }
  return {};
}

Status HistoryStore::tidy(int64_t now) {
  sqlite3* db = db_->conn.get();
  for (const Tier& tier : {fineTier, coarseTier}) {
    sqlite3_stmt* mark = db_->markOf.get();
    sqlite3_bind_int64(mark, 1, tier.step);
    std::optional<int64_t> upto;
    if (sqlite3_step(mark) == SQLITE_ROW) upto = sqlite3_column_int64(mark, 0);
    sqlite3_reset(mark);
    if (!upto) {
      sqlite3_stmt* first = db_->firstAt.get();
      if (sqlite3_step(first) == SQLITE_ROW && sqlite3_column_type(first, 0) != SQLITE_NULL)
        upto = sqlite3_column_int64(first, 0) / tier.step * tier.step;
      sqlite3_reset(first);
      if (!upto) continue;
    }
    // Only a bucket whose time has passed is summarised, and only once.
    int64_t end = now / tier.step * tier.step;
    if (end <= *upto) continue;
    sqlite3_stmt* st = db_->summarise.get();
    sqlite3_bind_int64(st, 1, tier.step);
    sqlite3_bind_int64(st, 2, *upto);
    sqlite3_bind_int64(st, 3, end);
    if (auto done = run(db, st); !done.ok()) return done;
    sqlite3_stmt* set = db_->setMark.get();
    sqlite3_bind_int64(set, 1, tier.step);
    sqlite3_bind_int64(set, 2, end);
    if (auto done = run(db, set); !done.ok()) return done;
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

Result<Series> readHistory(const std::string& path, const Span& span, int64_t now) {
  Series out;
  out.to = now;
  out.from = now - span.length;
  out.step = span.step;
  std::error_code ec;
  if (!std::filesystem::exists(os::filePath(path), ec)) return out;
  auto conn = connect(path, SQLITE_OPEN_READONLY);
  if (!conn.ok()) return conn.error();
  sqlite3* db = conn.value().get();
  auto v = single(db, "PRAGMA user_version");
  // A file the writer has not brought to this version yet has nothing to show.
  if (!v.ok() || v.value() != HistoryStore::version) return out;
  auto st = prepare(db, span.tier.step == 0 ? rawPoints : summaryPoints);
  if (!st.ok()) return st.error();
  sqlite3_stmt* q = st.value().get();
  sqlite3_bind_int64(q, 1, out.from);
  sqlite3_bind_int64(q, 2, now);
  if (span.tier.step != 0) {
    sqlite3_bind_int64(q, 3, span.step);
    sqlite3_bind_int64(q, 4, span.tier.step);
  }
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    out.at.push_back(sqlite3_column_int64(q, 0));
    out.n.push_back(sqlite3_column_int64(q, 1));
    auto why = sqlite3_column_text(q, 2);
    out.why.emplace_back(why ? reinterpret_cast<const char*>(why) : "");
    int column = 3;
    for (auto* into : {&out.used, &out.down, &out.up, &out.online, &out.active})
      into->push_back(real(q, column++));
  }
  if (rc != SQLITE_DONE) return failure(db, "history");
  return out;
}

}  // namespace orvix
