#include "core/tray_look.h"

namespace orvix {
namespace {

bool noHelper(const std::optional<TrayStatus>& s) {
  return !s;
}
bool notSetUp(const std::optional<TrayStatus>& s) {
  return !s->hasNode;
}
bool updating(const std::optional<TrayStatus>& s) {
  return !s->updating.empty();
}
bool failed(const std::optional<TrayStatus>& s) {
  return s->state == "failed";
}
bool stopped(const std::optional<TrayStatus>& s) {
  return s->state != "active";
}
bool waiting(const std::optional<TrayStatus>& s) {
  return !s->inAccount;
}
bool offline(const std::optional<TrayStatus>& s) {
  return !s->online;
}
bool problems(const std::optional<TrayStatus>& s) {
  return !s->problems.empty();
}

// The first row that holds gives the look; each row may take for granted
// that the rows above it did not hold. The README shows the same table.
struct Row {
  bool (*holds)(const std::optional<TrayStatus>&);
  Look look;
};
constexpr Row looks[] = {
    {noHelper, Look::bad},   // no helper, or no usable status from it
    {notSetUp, Look::warn},  // the helper runs, no node is set up
    {updating, Look::warn},  // the helper updates the node
    {failed, Look::bad},     // the node failed
    {stopped, Look::warn},   // the node is stopped (or on its way)
    {waiting, Look::warn},   // the node waits to be added to an account
    {offline, Look::bad},    // in an account and running, but offline
    {problems, Look::warn},  // the helper lists problems
};

}  // namespace

Look lookOf(const std::optional<TrayStatus>& status) {
  for (const Row& row : looks) {
    if (row.holds(status)) return row.look;
  }
  return Look::plain;
}

std::string_view lookImage(Look look) {
  switch (look) {
    case Look::warn:
      return "tray-warn.png";
    case Look::bad:
      return "tray-bad.png";
    case Look::plain:
      break;
  }
  return "tray.png";
}

}  // namespace orvix
