// GET /api/history: a span's points as columns, which the page draws as they
// come: whole numbers for bytes and rates, shares to a thousandth.
#include <cerrno>
#include <cmath>
#include <memory>

#include "base/json.h"
#include "core/error_reply.h"
#include "core/history.h"

namespace orvix {

namespace {

// Figures are sizes, rates and shares: none is negative, and none is past
// 2^53, which the samples never keep; a value out of that range in the file
// is answered as absent rather than rounded into a wrong one.
json::Record column(const std::vector<std::optional<double>>& values, double scale) {
  constexpr double most = 9007199254740992.0;  // 2^53
  json::Record out = json::Record::array();
  for (const auto& v : values) {
    if (!v || !(*v >= 0 && *v <= most)) {
      out.push_back(nullptr);
    } else if (scale == 1) {
      out.push_back(std::llround(*v));
    } else {
      out.push_back(static_cast<double>(std::llround(*v * scale)) / scale);
    }
  }
  return out;
}

json::Record reply(const Span& span, const Series& s) {
  json::Record r;
  r["span"] = std::string(span.name);
  r["from"] = s.from;
  r["to"] = s.to;
  r["step"] = s.step;
  r["at"] = s.at;
  r["n"] = s.n;
  r["why"] = s.why;
  r["used"] = column(s.used, 1);
  r["down"] = column(s.down, 1);
  r["up"] = column(s.up, 1);
  r["online"] = column(s.online, 1000);
  r["active"] = column(s.active, 1000);
  json::Record days;
  days["at"] = s.days.at;
  days["n"] = s.days.n;
  days["online"] = column({s.days.online.begin(), s.days.online.end()}, 1000);
  days["active"] = column({s.days.active.begin(), s.days.active.end()}, 1000);
  r["days"] = std::move(days);
  return r;
}

}  // namespace

http::Handler historyRoutes(const History& history, http::Handler next) {
  auto r = std::make_shared<http::Router>();
  r->handle("GET /api/history", [&history](http::Request& req, http::Response& res) {
    const Span* span = findSpan(req.queryValue("span"));
    if (!span) return plain(res, 400, "", "span: 24h, 7d, 30d or 1y");
    // The page's zone, so that days are the user's; none is UTC.
    std::string zoneText = req.queryValue("zone");
    auto zone = zoneText.empty() ? std::optional<Zone>(Zone{}) : Zone::parse(zoneText);
    if (!zone)
      return plain(res, 400, "", "zone: minutes east of UTC, then each change as TIME:MINUTES");
    auto got = history.series(*span, *zone);
    // Never an empty history for one that could not be read: the user may
    // take it for lost. A file locked by another program passes by itself.
    if (!got.ok()) return plain(res, got.error().sys == EBUSY ? 503 : 500, "", got.error().text);
    json::reply(res, 200, reply(*span, got.value()));
  });
  return [r, next = std::move(next)](http::Request& req, http::Response& res) {
    if (req.path == "/api/history") return (*r)(req, res);
    next(req, res);
  };
}

}  // namespace orvix
