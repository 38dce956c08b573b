/*
 * Checks the zone text that gives offsets in minutes and the moments they change, and the local
 * midnights worked out from it. Parsing is tried with good and malformed text first; the later
 * cases use parsed zones to find day starts and offsets around a change.
 */
#include "core/zone.h"

#include <gtest/gtest.h>

namespace orvix {
namespace {

// 2026-03-08 10:00 UTC: Los Angeles goes from -08:00 to -07:00 (02:00 local).
constexpr int64_t springForward = 1772964000;
// The first offset holds until the first change; each later pair is a Unix time in seconds and the
// offset from then on.
constexpr const char* losAngeles = "-480,1772964000:-420,1793523600:-480";

TEST(Zone, ReadsThePagesWordsAndNothingElse) {
  struct Case {
    const char* text;
    bool read;
  };
  const Case cases[] = {
      {"0", true},
      {"-480", true},
      {"330", true},
      {"-480,1772964000:-420", true},
      {losAngeles, true},
      {"", false},
      {"UTC", false},
      {"+", false},
      {"60x", false},
      {"1081", false},                         // past any zone's offset
      {"-480,1772964000", false},              // a change without its offset
      {"-480,1772964000:-420,1:-480", false},  // changes out of order
      {"-480,:-420", false},
      {"-480,1772964000:-420,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Zone::parse(c.text).has_value(), c.read) << c.text;
  std::string many = "0";
  // The changes are in order and their offsets valid, so their number is the one reason to refuse
  // the text.
  for (int i = 1; i <= 17; ++i) many += "," + std::to_string(i * 1000) + ":60";
  EXPECT_FALSE(Zone::parse(many)) << "more changes than a span meets";
}

TEST(Zone, ADayBeginsAtLocalMidnightEvenAcrossAChange) {
  struct Case {
    const char* zone;
    int64_t t;
    int64_t start;
  };
  const int64_t day = 86400;
  const int64_t march8 = 1772928000;  // 2026-03-08 00:00 UTC
  // At springForward + 3600 it is 04:00 at -07:00, but that day began at -08:00, so its start is
  // 08:00 UTC; taking the present offset back to midnight would give 07:00. The next day starts at
  // 07:00 UTC, which makes this one 23 hours long.
  const Case cases[] = {
      {"0", march8 + 5, march8},
      {"540", march8 + 15 * 3600, march8 + day - 9 * 3600},  // 15:00 UTC is the next day in Tokyo
      {"540", march8 + 15 * 3600 - 1, march8 - 9 * 3600},
      {"330", march8 + 18 * 3600 + 30 * 60, march8 + day - 330 * 60},  // 00:00 in Kolkata
      {"330", march8 + 18 * 3600 + 29 * 60, march8 - 330 * 60},
      // The day of the change began at -08:00; the next at -07:00.
      {losAngeles, springForward + 3600, march8 + 8 * 3600},
      {losAngeles, springForward - 3600, march8 + 8 * 3600},
      {losAngeles, march8 + day + 7 * 3600, march8 + day + 7 * 3600},
      {losAngeles, march8 + day + 7 * 3600 - 1, march8 + 8 * 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.t));
    EXPECT_EQ(Zone::parse(c.zone)->dayStart(c.t), c.start);
  }
  // A default zone is UTC. Offsets come back in seconds though the text has minutes, and a change
  // takes effect at its very second: the one before still has the old offset.
  EXPECT_EQ(Zone{}.offset(springForward), 0);
  EXPECT_EQ(Zone::parse(losAngeles)->offset(springForward - 1), -480 * 60);
  EXPECT_EQ(Zone::parse(losAngeles)->offset(springForward), -420 * 60);
}

}  // namespace
}  // namespace orvix
