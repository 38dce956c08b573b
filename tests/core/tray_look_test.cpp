/*
 * Checks how a tray status, or the lack of one, becomes one of three looks, and that each look has
 * a distinct image. The status cases start from a node that is running and online and change a few
 * fields, so a row shows which condition decides when several hold at once.
 */
#include "core/tray_look.h"

#include <gtest/gtest.h>

#include "base/assets.h"
#include "fixtures/tray_status.h"

namespace orvix {
namespace {

using test::runningOnline;

TEST(Look, TheFirstRowThatHoldsGivesTheLook) {
  struct Case {
    const char* name;
    std::optional<TrayStatus> status;
    Look look;
  };
  // Changes a fresh copy of the running status, so no row affects another.
  auto with = [](auto change) {
    TrayStatus s = runningOnline();
    change(s);
    return std::optional(s);
  };
  // Rows with two conditions pin the order of the rules. An update outranks a failed state and
  // gives warn, while a failed or offline node gives bad even when it also has problems, which
  // alone give warn. Being offline gives only warn when the node is inactive, activating, updating
  // or not yet in the account.
  const Case cases[] = {
      {"no helper", std::nullopt, Look::bad},
      {"running, online", runningOnline(), Look::plain},
      {"moving the data", with([](TrayStatus& s) {
         s.move = MoveState{"copy", "/mnt/big", "", {}};
       }),
       Look::plain},
      {"problems", with([](TrayStatus& s) {
         s.problems = {{"disk_full", ""}};
       }),
       Look::warn},
      {"stopped", with([](TrayStatus& s) { s.state = "inactive", s.online = false; }), Look::warn},
      {"starting up", with([](TrayStatus& s) { s.state = "activating", s.online = false; }),
       Look::warn},
      {"updating", with([](TrayStatus& s) { s.updating = "node", s.online = false; }), Look::warn},
      {"updating a failed node",
       with([](TrayStatus& s) { s.updating = "node", s.state = "failed"; }), Look::warn},
      {"waiting to be added", with([](TrayStatus& s) { s.online = s.inAccount = false; }),
       Look::warn},
      {"not set up", with([](TrayStatus& s) { s = TrayStatus{}, s.line = "not set up"; }),
       Look::warn},
      {"failed", with([](TrayStatus& s) { s.state = "failed", s.online = false; }), Look::bad},
      {"failed with problems", with([](TrayStatus& s) {
         s.state = "failed", s.online = false, s.problems = {{"node_failed", ""}};
       }),
       Look::bad},
      {"offline", with([](TrayStatus& s) { s.online = false; }), Look::bad},
      {"offline with problems", with([](TrayStatus& s) {
         s.online = false, s.problems = {{"clock_off", ""}};
       }),
       Look::bad},
  };
  for (const auto& c : cases) EXPECT_EQ(lookOf(c.status), c.look) << c.name;
}

// Three comparisons are needed, since two images that differ from the plain one could still equal
// each other. Sizes are held against the plain image's, so no fixed width or height is written
// here.
TEST(Look, EachLookHasItsOwnImageOfTheMarksSize) {
  auto plain = assets().at(std::string(lookImage(Look::plain)));
  auto warn = assets().at(std::string(lookImage(Look::warn)));
  auto bad = assets().at(std::string(lookImage(Look::bad)));
  EXPECT_NE(plain, warn);
  EXPECT_NE(plain, bad);
  EXPECT_NE(warn, bad);
  // A PNG's header gives its width and height at bytes 16 to 23.
  for (auto png : {warn, bad}) EXPECT_EQ(png.substr(16, 8), plain.substr(16, 8));
}

}  // namespace
}  // namespace orvix
