"use strict";

// The Overview: the node at a glance, with what wants doing first.

function tile(label, value, sub) {
  return h(
    "div",
    { class: "tile" },
    h("div", { class: "label" }, label),
    h("div", { class: "value" }, value),
    h("div", { class: "muted small" }, sub || NBSP),
  );
}

function windowLabels(epoch) {
  const now = new Date();
  return [
    "Last 24 h",
    numberOf(epoch) === null ? "Epoch" : "Epoch " + epoch,
    now.toLocaleString(undefined, { month: "long", timeZone: "UTC" }),
    String(now.getUTCFullYear()),
  ];
}

function box(label, value, kind) {
  return h("div", { class: "box" }, h("div", { class: "label" }, label), h("div", { class: "value " + kind }, value));
}

function statusCard(s) {
  const r = relayOf(s);
  const state = nodeOf(s).state;
  let content;
  if (updatingOf(s)) content = pill("Updating " + updatingOf(s) + "...", "warn");
  else if (r.online === true)
    content = [pill("Online", "ok"), h("span", { class: "muted" }, " since " + onlineFor(r.since))];
  else if (state !== "active") content = pill(state === "inactive" ? "Stopped" : "Not running", "bad");
  else content = pill(inAccount(s) ? "Connecting" : "Waiting to be added", "warn");
  return h("div", { class: "card status" }, h("div", { class: "pills" }, content));
}

function uptimeCard(stats) {
  const labels = windowLabels(stats.epoch);
  return card(
    "Uptime",
    h(
      "div",
      { class: "boxes" },
      stats.windows.map((w, i) =>
        numberOf(w) === null ? box(labels[i], "-", "muted") : box(labels[i], pct(w), uptimeKind(w)),
      ),
    ),
  );
}

function weekTile(daily) {
  const days = listOf(daily)
    .filter((day) => numberOf(day) !== null)
    .slice(-7);
  const label = days.length === 7 ? "Uptime 7 days" : "Uptime " + days.length + (days.length === 1 ? " day" : " days");
  const mean = days.length ? days.reduce((a, b) => a + b, 0) / days.length : 0;
  return tile(label, pct(mean), days.length ? "today " + pct(days[days.length - 1]) : "");
}

function tierText(tier) {
  return typeof tier === "string" || numberOf(tier) !== null ? String(tier) : "-";
}

function shardsText(shards) {
  const n = numberOf(shards);
  if (n === null) return "- shards";
  return count(n) + (n === 1 ? " shard" : " shards");
}

function checksTile(stats) {
  const asked = numberOf(stats.asked);
  if (!asked) return tile("Health Checks 24 h", "-", "none yet");
  const passed = numberOf(stats.passed);
  return tile(
    "Health Checks 24 h",
    passed === null ? "-" : pct(passed / asked),
    (passed === null ? "-" : count(passed)) + " of " + count(asked) + " passed",
  );
}

function statsCards(s) {
  const n = nodeOf(s);
  const stats = statsOf(s);
  const capacity = numberOf(n.capacity);
  const diskFree = () => tile("Disk free", bytes(n.free), "of " + bytes(n.total));
  if (!stats || stats.state === "pending") {
    return [h("div", { class: "tiles" }, tile("Offering", capacity ? size(capacity) : "-", "once added"), diskFree())];
  }
  const windows = Array.isArray(stats.windows) && stats.windows.length === 4;
  const tier = tile(
    "Tier",
    tierText(stats.tier),
    numberOf(stats.down) ? megabits(stats.down) + " / " + megabits(stats.up) + " Mbit/s" : "not tested yet",
  );
  const stored = tile(
    "Stored",
    bytes(stats.used),
    (capacity ? "of " + size(capacity) + ", " : "") + shardsText(stats.shards),
  );
  const checks = checksTile(stats);
  return [
    windows && uptimeCard(stats),
    h("div", { class: "tiles" }, tier, stored, checks, windows ? diskFree() : weekTile(stats.uptime)),
  ];
}

// Before the first status, the Overview's frame with no figures in it.
function overviewSkeleton(word) {
  return [
    h("div", { class: "card status" }, h("div", { class: "row spread" }, h("div", { class: "pills" }, pill(word, "warn")))),
    card("Uptime", h("div", { class: "boxes" }, windowLabels(null).map((label) => box(label, "-", "muted")))),
    h(
      "div",
      { class: "tiles" },
      ["Tier", "Stored", "Health Checks 24 h", "Disk free"].map((label) => tile(label, "-", "")),
    ),
  ];
}

function overviewCards(s) {
  return [addCard(s), moving(s) && moveCard(s), statusCard(s), problemsCard(s), ...statsCards(s)];
}

const overviewView = {
  name: "overview",
  label: "Overview",
  needsNode: true,
  cards: overviewCards,
  skeleton: overviewSkeleton,
};
