/*
 * Compares each tick's status with what was kept from earlier ones and turns the differences into
 * at most one notice. next gathers problems first, then the link, then the data move, and together
 * merges them, so the earliest gathered gives the id and title. The first status only fills the
 * kept state.
 */
#include "core/notices.h"

#include <vector>

#include "core/words.h"

namespace orvix {
namespace {

bool running(const TrayStatus& s) {
  return s.hasNode && s.state == "active" && s.updating.empty();
}

bool ended(const std::optional<MoveState>& move) {
  return move && (move->phase == "done" || move->phase == "failed");
}

bool sameMove(const std::optional<MoveState>& a, const std::optional<MoveState>& b) {
  return a && b && a->phase == b->phase && a->to == b->to;
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : between) + p;
  return out;
}

Notice problemNotice(const Problem& p) {
  auto word = problemWords.find(p.code);
  return {"problem-" + p.code, word == problemWords.end() ? p.code : word->second, p.detail};
}

Notice moveNotice(const MoveState& m) {
  if (m.phase == "failed") return {"move", "Data move failed", "The last move stopped: " + m.error};
  std::string body = "The data is now in " + m.to + ".";
  if (!m.left.empty()) body += " Left in the old folder: " + joined(m.left, "; ");
  return {"move", "Data move finished", body};
}

// Several changes in one tick make one notice that names the first and
// lists them all.
Notice together(const std::vector<Notice>& all) {
  // Needs at least one notice; three changes give the first title followed by "and 2 more".
  if (all.size() == 1) return all[0];
  std::vector<std::string> lines;
  for (const auto& n : all) lines.push_back(n.body.empty() ? n.title : n.title + ": " + n.body);
  return {all[0].id, all[0].title + " and " + std::to_string(all.size() - 1) + " more",
          joined(lines, "\n")};
}

}  // namespace

std::optional<Notice> Notices::next(const std::optional<TrayStatus>& status) {
  if (!status) return std::nullopt;
  const TrayStatus& s = *status;
  std::vector<Notice> told;

  std::set<std::string> now;
  for (const auto& p : s.problems) {
    // The insert comes first so that the code is recorded even at the first status; its result
    // drops a code listed twice.
    if (now.insert(p.code).second && seen_ && !problems_.contains(p.code))
      told.push_back(problemNotice(p));
  }
  // Replacing the whole set lets a problem that cleared and came back be told again.
  problems_ = std::move(now);

  if (s.online) {
    wasOnline_ = true;
    offline_ = 0;
    if (std::exchange(toldOffline_, false))
      told.push_back({"online", "Node back online", "The node is online in the network again."});
  } else if (running(s) && wasOnline_) {
    // Counts 1 and 2 stay silent and 3 tells. toldOffline_ outlives a reset of the count, so a
    // node that stops and runs again without getting online is not told twice.
    if (++offline_ == offlineTicks && !toldOffline_) {
      toldOffline_ = true;
      told.push_back({"online", "Node offline", "The node has lost its link to the network."});
    }
  } else {
    // A stopped, failed or updating node is offline for a reason of its
    // own, which its problems tell.
    offline_ = 0;
  }

  // Must run before move_ is overwritten. Only phase and target are compared, so a move that stays
  // "done" is told once.
  if (seen_ && ended(s.move) && !sameMove(s.move, move_)) told.push_back(moveNotice(*s.move));
  move_ = s.move;

  seen_ = true;
  if (told.empty()) return std::nullopt;
  return together(told);
}

}  // namespace orvix
