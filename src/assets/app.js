"use strict";

// Filled in by the build with the host of the migration site address, so that
// no reply of the local API has to carry it.
const MIGRATION_HOST = "__MIGRATION_HOST__";

const NBSP = "\u00a0";

const ICON_COG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="20" height="20" fill="none" ' +
  'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M10.17 4.62L10.36 2.14L13.64 2.14L13.83 4.62L15.92 5.49L17.81 3.86L20.14 6.19L18.51 8.08' +
  "L19.38 10.17L21.86 10.36L21.86 13.64L19.38 13.83L18.51 15.92L20.14 17.81L17.81 20.14L15.92 18.51" +
  "L13.83 19.38L13.64 21.86L10.36 21.86L10.17 19.38L8.08 18.51L6.19 20.14L3.86 17.81L5.49 15.92" +
  'L4.62 13.83L2.14 13.64L2.14 10.36L4.62 10.17L5.49 8.08L3.86 6.19L6.19 3.86L8.08 5.49Z"/>' +
  '<circle cx="12" cy="12" r="3"/></svg>';

const PROBLEMS = {
  node_stopped: ["Stopped", "warn"],
  node_failed: ["Node failed", "bad"],
  crash_loop: ["Restarting repeatedly", "bad"],
  node_restarted: ["Restarted", "warn"],
  oom_killed: ["Out of memory", "bad"],
  disk_full: ["Disk almost full", "bad"],
  disk_missing: ["Data disk missing", "bad"],
  disk_readonly: ["Data disk read-only", "bad"],
  inodes_low: ["Few inodes left", "warn"],
  clock_off: ["Clock off", "warn"],
  clock_unsynced: ["Clock not synchronised", "warn"],
  update_failed: ["Update failed", "warn"],
  node_disabled: ["No start after a reboot", "warn"],
  node_masked: ["Node masked", "bad"],
  unit_missing: ["Service missing", "bad"],
  unit_repaired: ["Service repaired", "warn"],
  unit_repair_failed: ["Service repair failed", "bad"],
  binary_changed: ["Node program changed", "bad"],
  systemd: ["Service manager error", "bad"],
};

// The phases of a move under way and what the page calls them.
const MOVE = {
  copy: "Copying",
  check: "Checking",
  switch: "Switching over",
  clean: "Removing the old copy",
};

// The helper copies and then checks the data at this rate, each pass reading
// it once, so that the disks stay free for audits.
const moveRate = 64 * 1024 * 1024;

const VIEWS = [
  ["overview", "Overview"],
  ["node", "Node"],
  ["account", "Account"],
  ["logs", "Logs"],
  ["history", "History"],
];

const ALLOW_CMD = "sudo orvix-helper --allow $USER";

let last = null;
let view = "overview";
let updating = false;
let code = null;
let asked = false;
let note = "";
let busy = false;
let moveTo = null;
let moveErr = "";
let logUnit = "node";
let dateFormat = "eu";
let autostart = true;
let appSerial = 0;
let retry = null;
let lastAsk = 0;
let fittedFor = "";
const reported = new Set();
let paceTimer = null;
// Where the log text was scrolled when the Logs card left the page: taking
// an element out of the document loses its scroll position.
let logScroll = null;

// ---- formats ----

function pct(fraction) {
  const f = Number(fraction) || 0;
  return (f >= 0.9995 ? "100" : (Math.round(f * 1000) / 10).toFixed(1)) + NBSP + "%";
}

function two(n) {
  return String(n).padStart(2, "0");
}

function when(seconds, form = dateFormat) {
  const d = new Date(seconds * 1000);
  const day = two(d.getDate());
  const month = two(d.getMonth() + 1);
  const year = d.getFullYear();
  const minutes = two(d.getMinutes());
  const hours = d.getHours();
  if (form === "us") {
    return `${month}/${day}/${year} ${two(hours % 12 || 12)}:${minutes} ${hours < 12 ? "AM" : "PM"}`;
  }
  return `${day}.${month}.${year} ${two(hours)}:${minutes}`;
}

function onlineFor(since) {
  if (numberOf(since) === null) return "-";
  const days = (Date.now() / 1000 - since) / 86400;
  return when(since) + " (" + days.toFixed(2) + " days)";
}

function uptimeKind(fraction) {
  if (fraction >= 0.99) return "ok";
  if (fraction >= 0.9) return "warn";
  return "bad";
}

function mbit(bitsPerSecond) {
  return Math.round(bitsPerSecond / 1e6);
}

function count(n) {
  return Number(n || 0).toLocaleString();
}

// ---- reading the status ----

// The status comes from another program, and one of another version or a
// broken one may leave out any part or send another kind of value. Such a
// part reads as missing: the views show "-" for it and go on, as the tray
// does with the same document.

function part(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function textOf(value) {
  return typeof value === "string" ? value : null;
}

function numberOf(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// A table's own entry only: a code such as "constructor" is no entry.
function own(table, key) {
  return typeof key === "string" && Object.hasOwn(table, key) ? table[key] : undefined;
}

function nodeOf(s) {
  return part(s && s.node);
}

function relayOf(s) {
  return part(s && s.relay) || {};
}

function statsOf(s) {
  return part(relayOf(s).stats);
}

function moveOf(s) {
  return part(s && s.move);
}

function updatingOf(s) {
  return (s && textOf(s.updating)) || "";
}

function classicOf(s) {
  return textOf(s.classic) || "";
}

function bytes(value) {
  const n = numberOf(value);
  return n === null ? "-" : size(n);
}

function serial(value) {
  const n = numberOf(value);
  return n === null ? "-" : ver(n);
}

// ---- derived tests ----

function moving(s) {
  const m = moveOf(s);
  return Boolean(m && own(MOVE, m.phase));
}

function inAccount(s) {
  const stats = statsOf(s);
  return Boolean(relayOf(s).online === true || (stats && stats.state !== "pending") || (code && code.in_account));
}

function waiting(s) {
  return Boolean(nodeOf(s) && relayOf(s).online !== true);
}

// ---- small builders ----

function fact(term, ...desc) {
  return [h("dt", null, term), h("dd", null, ...desc)];
}

function card(heading, ...children) {
  return h("div", { class: "card" }, heading && h("h2", null, heading), ...children);
}

function bar(share) {
  return h("div", { class: "bar" }, h("div", { style: "width: " + share.toFixed(1) + "%" }));
}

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

function migrateText(s) {
  return (
    "Open " + MIGRATION_HOST + ", sign in with the wallet that owns V2 node " + classicOf(s) + " and press Migrate."
  );
}

function dashboardButton(primary) {
  return h(
    "button",
    {
      class: primary ? "primary" : null,
      "data-key": "migrate",
      onclick: () => api("POST", "/api/dashboard").catch(show),
    },
    "Open " + MIGRATION_HOST,
  );
}

// ---- cards ----

function nodePill(s) {
  if (updatingOf(s) === "node") return pill("Updating node...", "warn");
  const state = nodeOf(s).state;
  switch (state) {
    case "active":
      return pill("Running", "ok");
    case "inactive":
      return pill("Stopped", "warn");
    case "failed":
      return pill("Failed", "bad");
    default:
      return pill(textOf(state) || "-");
  }
}

function networkFact(s) {
  const r = relayOf(s);
  if (r.answered !== true) return pill("Not reached yet", "warn");
  if (r.online === true) return [pill("Online", "ok"), " since ", h("span", { class: "nowrap" }, onlineFor(r.since))];
  return pill(inAccount(s) ? "Not connected" : "Waiting to be added", "warn");
}

function stagePill(stage) {
  if (stage === "active") return pill("Active", "ok");
  if (stage === "vetting") return pill("Vetting");
  return pill(textOf(stage) || "-");
}

function usedShare(n) {
  const total = numberOf(n.total);
  const free = numberOf(n.free);
  if (!(total > 0) || free === null) return 0;
  return Math.min(100, Math.max(0, (100 * (total - free)) / total));
}

function offering(capacity) {
  if (capacity === 0) return h("span", { class: "muted" }, "The size on record, once added");
  return bytes(capacity);
}

function stateCard(s) {
  const n = nodeOf(s);
  const stats = statsOf(s);
  const failed = numberOf(n.failed);
  return h(
    "div",
    { class: "card" },
    h(
      "dl",
      { class: "facts" },
      fact(
        "Node",
        h("div", { class: "pills" }, nodePill(s), n.enabled === false && pill("No start after a reboot", "warn")),
      ),
      fact("Network", networkFact(s)),
      stats && stats.state !== "pending" && fact("Stage", stagePill(stats.state)),
      fact(
        "Version",
        h(
          "div",
          { class: "pills" },
          serial(n.serial),
          failed !== null && failed > numberOf(n.serial) && pill(ver(failed) + " did not start", "warn"),
        ),
      ),
      fact("Offering", offering(n.capacity)),
      fact(
        "Data",
        h("div", null, textOf(n.data) || "-"),
        h("div", { class: "muted" }, bytes(n.free), " free of ", bytes(n.total)),
        bar(usedShare(n)),
      ),
      // An identifier that may be wider than the card: broken only where it must be.
      classicOf(s) ? fact("Took over", classicOf(s)) : null,
    ),
  );
}

const STAYS = "The node stays connected and takes no new pieces until the move is done.";

function minutesLeft(move) {
  const total = numberOf(move.total);
  const done = numberOf(move.done);
  if (!(total > 0) || done === null || (move.phase !== "copy" && move.phase !== "check")) return 0;
  const toRead = (move.phase === "copy" ? 2 * total : total) - done;
  return Math.ceil(toRead / moveRate / 60);
}

function planMinutes(used) {
  return Math.max(1, Math.ceil((2 * used) / moveRate / 60));
}

function doneFact(m) {
  const total = numberOf(m.total);
  if (!(total > 0)) return null;
  const done = numberOf(m.done);
  if (done === null) return fact("Done", "-");
  const share = Math.min(100, (100 * done) / total);
  return fact("Done", Math.floor(share) + NBSP + "%", bar(share));
}

function moveCard(s) {
  const n = nodeOf(s);
  const m = moveOf(s);
  const folder = textOf(n.data);
  if (moving(s)) {
    const left = minutesLeft(m);
    return card(
      "Moving the data",
      h(
        "dl",
        { class: "facts" },
        fact("To", textOf(m.to) || "-"),
        fact(
          "Step",
          h(
            "div",
            { class: "pills" },
            pill(own(MOVE, m.phase), "warn"),
            left > 0 && h("span", { class: "muted nowrap" }, "about " + left + " min left"),
          ),
        ),
        doneFact(m),
      ),
      h("p", { class: "muted small" }, STAYS),
      (m.phase === "copy" || m.phase === "check") &&
        h("div", { class: "row" }, h("button", { "data-key": "move-cancel", onclick: cancelMove }, "Cancel the move")),
    );
  }
  if (moveTo) {
    const used = numberOf((statsOf(s) || {}).used);
    return card(
      "Move the data",
      h(
        "dl",
        { class: "facts" },
        fact("From", folder || "-"),
        fact("To", moveTo),
        used > 0 && [
          fact("Size", size(used)),
          fact("Takes", "about " + planMinutes(used) + " min, seconds on the same disk"),
        ],
      ),
      h("p", { class: "muted small" }, STAYS),
      moveErr ? h("p", { class: "err" }, moveErr) : null,
      h(
        "div",
        { class: "row" },
        h(
          "button",
          {
            "data-key": "move-drop",
            onclick: () => {
              moveTo = null;
              moveErr = "";
              render();
            },
          },
          "Cancel",
        ),
        h("button", { class: "primary", "data-key": "move-start", onclick: startMove }, "Move"),
      ),
    );
  }
  let after = null;
  const left = listOf(m && m.left).filter((entry) => typeof entry === "string");
  if (m && m.phase === "failed") after = h("p", { class: "err" }, "The last move stopped: " + (textOf(m.error) || "-"));
  else if (m && m.phase === "done" && left.length)
    after = h("p", { class: "muted small" }, "Left in the old folder: " + left.join("; "));
  return card(
    "Data folder",
    h(
      "div",
      { class: "row spread" },
      h("span", null, folder || "-"),
      h("button", { "data-key": "move-pick", onclick: () => pickFolder(folder || "") }, "Move to another folder"),
    ),
    after,
  );
}

async function pickFolder(start) {
  let reply;
  try {
    reply = await api("POST", "/api/folder", { start });
  } catch (e) {
    show(e);
    return;
  }
  if (reply.path) {
    moveTo = reply.path;
    moveErr = "";
    render();
  }
}

async function startMove() {
  try {
    await api("POST", "/api/move?to=" + encodeURIComponent(moveTo));
  } catch (e) {
    moveErr = e.message;
    render();
    return;
  }
  moveTo = null;
  moveErr = "";
  render();
  await refresh();
  again();
}

async function cancelMove() {
  try {
    await api("DELETE", "/api/move");
  } catch (e) {
    show(e);
    return;
  }
  await refresh();
  again();
}

// A problem without a code says nothing the page could show; the tray
// leaves it out too.
function problemsCard(s) {
  const problems = listOf(s.problems).filter((p) => part(p) && textOf(p.code));
  if (!problems.length) return null;
  return card(
    "Problems",
    h(
      "div",
      { class: "pills" },
      problems.map((p) => {
        const [text, kind] = own(PROBLEMS, p.code) || [p.code, "warn"];
        return pill(text, kind, textOf(p.detail));
      }),
    ),
  );
}

function act(label, path, primary) {
  return h(
    "button",
    {
      class: primary ? "primary" : null,
      "data-key": path,
      disabled: busy,
      onclick: async (ev) => {
        if (busy) return;
        const button = ev.currentTarget;
        busy = true;
        button.disabled = true;
        try {
          await api("POST", path);
          // The node takes a moment to change state; look twice, neither look
          // moving the paced schedule.
          setTimeout(refresh, 2000);
          setTimeout(refresh, 8000);
        } catch (e) {
          show(e);
        } finally {
          busy = false;
        }
      },
    },
    label,
  );
}

function actionsCard(s) {
  const active = nodeOf(s).state === "active";
  return card(
    "Control",
    h(
      "div",
      { class: "row" },
      active
        ? [act("Restart", "/api/node/restart"), act("Stop", "/api/node/stop")]
        : act("Start", "/api/node/start", true),
      act("Check for updates", "/api/check"),
    ),
  );
}

async function askCode() {
  let reply;
  try {
    reply = await api("POST", "/api/code");
  } catch (e) {
    show(e);
    return;
  }
  if (textOf(reply.code)) {
    code = reply;
    note = "";
  } else {
    code = null;
    note = "No code needed.";
  }
  render();
}

function codeCard(s) {
  const joined = inAccount(s);
  let body = null;
  if (classicOf(s) && !joined) body = h("p", { class: "muted" }, migrateText(s));
  else if (code)
    body = [codeBox(code.code), h("p", { class: "muted" }, "Enter it under Add node in the dashboard, valid for 24 hours.")];
  else if (joined) body = h("p", { class: "muted" }, "This node is in an account.");
  return card(
    "Account",
    body,
    note ? h("p", { class: "muted" }, note) : null,
    h(
      "div",
      { class: "row" },
      h("button", { class: joined || code ? null : "primary", "data-key": "code-ask", onclick: askCode }, "Generate Node Code"),
      dashboardButton(false),
    ),
  );
}

function addCard(s) {
  const joined = inAccount(s);
  if (classicOf(s) && !joined) {
    return h(
      "div",
      { class: "card hero" },
      h("h2", null, "Move this node to V3"),
      h("p", { class: "muted" }, migrateText(s)),
      h("div", { class: "row" }, dashboardButton(true)),
    );
  }
  if (!joined && code) {
    return h(
      "div",
      { class: "card hero" },
      h("h2", null, "Add this node to your account"),
      codeBox(code.code),
      h("p", { class: "muted" }, "Enter the code under Add node in the dashboard. It is valid for 24 hours."),
      h("div", { class: "row" }, dashboardButton(true)),
    );
  }
  return null;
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

function megabits(value) {
  const n = numberOf(value);
  return n === null ? "-" : mbit(n);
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

function skeleton() {
  const word = updating ? "Updating helper..." : "Starting";
  if (view !== "overview") return [card(null, h("p", { class: "muted" }, word))];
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

function settingsCard() {
  const now = Date.now() / 1000;
  const form = (value, label) =>
    h(
      "label",
      { class: "choice" },
      h("input", {
        type: "radio",
        name: "date",
        value,
        "data-key": "date-" + value,
        checked: dateFormat === value,
        onchange: () => saveSettings({ date: value }),
      }),
      h("span", null, label),
      h("span", { class: "muted" }, when(now, value)),
    );
  return h(
    "div",
    { class: "card settings" },
    h("h2", null, "Settings"),
    h("div", { class: "field" }, h("div", { class: "label" }, "Date and time"), form("eu", "EU"), form("us", "US")),
    h(
      "div",
      { class: "field" },
      h("div", { class: "label" }, "Start"),
      h(
        "label",
        { class: "choice" },
        h("input", {
          type: "checkbox",
          name: "autostart",
          "data-key": "autostart",
          checked: autostart,
          onchange: (ev) => saveSettings({ autostart: ev.currentTarget.checked }),
        }),
        h("span", null, "Start the app when I log in"),
      ),
    ),
    h(
      "div",
      { class: "field" },
      h("div", { class: "label" }, "Versions"),
      h(
        "dl",
        { class: "facts versions" },
        fact("App", appSerial ? ver(appSerial) : "development build"),
        fact("Helper", last ? serial((part(last.helper) || {}).serial) : "-"),
        fact("Node", nodeOf(last) ? serial(nodeOf(last).serial) : "-"),
      ),
    ),
  );
}

async function saveSettings(change) {
  try {
    const reply = await api("POST", "/api/settings", { date: dateFormat, autostart, ...change });
    dateFormat = reply.date;
    autostart = reply.autostart;
  } catch (e) {
    // Render first: it rebuilds the stack, and the error belongs on top of it.
    render();
    show(e);
    return;
  }
  render();
}

// ---- logs ----

// In the tab order, so that the keyboard can scroll the text too.
const logText = h("pre", { tabindex: 0 }, "...");
const logTabs = h("div", { class: "tabs" });
const logsCard = card("Logs", logTabs, logText);

function logsAtEnd() {
  return logText.scrollHeight - logText.scrollTop - logText.clientHeight < 20;
}

function logTab(label, unit) {
  return h(
    "button",
    {
      class: logUnit === unit ? "on" : null,
      "data-key": "logs-" + unit,
      onclick: () => {
        logUnit = unit;
        logText.textContent = "...";
        loadLogs();
      },
    },
    label,
  );
}

function drawLogTabs() {
  logTabs.replaceChildren(
    logTab("Node", "node"),
    logTab("Helper", "helper"),
    h("button", { "data-key": "logs-refresh", onclick: () => loadLogs() }, "Refresh"),
  );
}

async function loadLogs() {
  const atEnd = logsAtEnd();
  redraw(drawLogTabs);
  const unit = logUnit;
  let text;
  try {
    const reply = await api("GET", "/api/logs/" + unit);
    text = reply.lines && reply.lines.length ? reply.lines.join("\n") : "No entries.";
  } catch (e) {
    text = e.message;
  }
  // A tab switched while this load was out owns the text now.
  if (unit !== logUnit) return;
  logText.textContent = text;
  if (atEnd) logText.scrollTop = logText.scrollHeight;
}

// ---- render ----

const main = document.getElementById("main");
const nav = document.getElementById("nav");
const stack = h("div", { class: "stack" });
const verSpan = h("span", { class: "ver" });
const cog = h(
  "button",
  {
    class: "icon cog",
    title: "Settings",
    "aria-label": "Settings",
    onclick: () => {
      view = "settings";
      render();
    },
  },
  icon(ICON_COG),
);

function replaceMain(el) {
  if (logsCard.parentNode === main) logScroll = logText.scrollTop;
  main.replaceChildren(el);
}

function cards() {
  if (view === "settings") return [settingsCard()];
  if (view === "history") return historyCards();
  if (!last || updating) return skeleton();
  const s = last;
  if (!nodeOf(s)) return [card(null, h("p", { class: "muted" }, "No node is set up on this machine."))];
  if (view === "node") return [stateCard(s), moveCard(s), problemsCard(s), actionsCard(s)];
  if (view === "account") return [codeCard(s)];
  return [addCard(s), moving(s) && moveCard(s), statusCard(s), problemsCard(s), ...statsCards(s)];
}

function render() {
  redraw(draw);
}

function draw() {
  nav.replaceChildren(
    ...VIEWS.map(([name, label]) =>
      h(
        "button",
        {
          class: view === name ? "on" : null,
          "aria-current": view === name ? "page" : null,
          "data-key": "view-" + name,
          onclick: () => {
            view = name;
            render();
            if (name === "history") loadHistory();
          },
        },
        label,
      ),
    ),
  );
  cog.classList.toggle("on", view === "settings");
  if (view === "logs") {
    if (logsCard.parentNode !== main) {
      main.replaceChildren(logsCard);
      if (logScroll !== null) logText.scrollTop = logScroll;
      loadLogs();
    }
    return;
  }
  if (stack.parentNode !== main) replaceMain(stack);
  stack.replaceChildren(...cards().filter(Boolean));
}

// ---- errors ----

function report(text) {
  if (reported.has(text) || reported.size >= 20) return;
  reported.add(text);
  fetch("/api/report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ text }),
  }).catch(() => {});
}

function blocked(why) {
  // The History view is what tells since when the helper has been away: it
  // stays, and shows the latest gap.
  if (view === "history") {
    loadHistory();
    return;
  }
  let content;
  if (why === "not_allowed") {
    const cmd = h("div", { class: "cmd", title: "Copy", onclick: () => copy(cmd, ALLOW_CMD) }, ALLOW_CMD);
    content = [h("h2", null, "Not allowed"), h("p", null, "This user may not ask the helper. Allow it with:"), cmd];
  } else {
    content = [h("h2", null, "No helper"), h("p", null, "The Orvix helper is not running on this machine.")];
  }
  redraw(() => replaceMain(card(null, content)));
}

function show(e) {
  if (e.why) {
    blocked(e.why);
    return;
  }
  if (e.status == null) report(e.message);
  else if (e.status >= 500) report(e.status + " " + e.message);
  // Through redraw, so that a render held for a pressed button comes first
  // and does not take the new toast away.
  redraw(() => {
    for (const old of stack.querySelectorAll(".toast")) old.remove();
    stack.prepend(h("p", { class: "err toast" }, e.message));
  });
}

// ---- refresh and pace ----

async function statusFailed(e) {
  if (e.why === "no_helper") {
    let app = {};
    try {
      app = await api("GET", "/api/app");
    } catch {
      app = {};
    }
    if (app.update === true) {
      updating = true;
      render();
    } else {
      blocked(e.why);
    }
  } else if (e.why) {
    blocked(e.why);
  } else if (e.status !== 503) {
    show(e);
  }
}

async function refresh() {
  lastAsk = Date.now();
  try {
    const s = await api("GET", "/api/status");
    last = s;
    updating = false;
    if (code && inAccount(s)) code = null;
    render();
    if (view === "history") loadHistory();
    fit();
    if (!asked && nodeOf(s) && !inAccount(s)) {
      asked = true;
      const reply = await api("POST", "/api/code");
      if (textOf(reply.code)) code = reply;
      render();
      fit();
    }
  } catch (e) {
    await statusFailed(e);
  }
  if ((!last || updating) && !retry) {
    retry = setTimeout(() => {
      retry = null;
      refresh();
    }, 1000);
  }
}

// The helper asks the network for the node's figures once a minute, so
// looking faster than that only shows the same numbers. A node waiting to be
// added is being added in the browser right now, and the window should follow
// within seconds, shown or not.
function pace() {
  if (updating || updatingOf(last) || moving(last)) return 2000;
  if (waiting(last)) return 5000;
  if (document.visibilityState !== "visible") return 600000;
  if (document.hasFocus()) return 60000;
  return 300000;
}

// Set again however the refresh ended: one status the page could not take
// must not end the chain of refreshes.
function again() {
  clearTimeout(paceTimer);
  paceTimer = setTimeout(() => {
    paceTimer = null;
    refresh().finally(again);
  }, pace());
}

// A window brought up is shown and focused at once; the 2 s rule makes one
// refresh of the two events.
function back() {
  if (document.visibilityState === "visible" && Date.now() - lastAsk > 2000) refresh().finally(again);
  else again();
}

function fit() {
  const shape = view + ":" + stack.children.length;
  if (shape === fittedFor) return;
  fittedFor = shape;
  requestAnimationFrame(() => {
    const over = Math.ceil(document.documentElement.scrollHeight - window.innerHeight);
    if (over > 0) api("POST", "/api/fit", { over }).catch(() => {});
  });
}

async function appCheck() {
  if (document.visibilityState !== "visible" || updating || updatingOf(last)) return;
  let app;
  try {
    app = await api("GET", "/api/app");
  } catch {
    return;
  }
  if (app.update === true || app.updating) {
    await refresh();
    again();
  }
}

function logsCheck() {
  if (document.visibilityState === "visible" && view === "logs" && logsCard.parentNode === main && logsAtEnd()) {
    loadLogs();
  }
}

// ---- start ----

window.addEventListener("error", (ev) => {
  const err = ev.error;
  report(err && err.stack ? ev.message + "\n" + err.stack : String(ev.message));
});
window.addEventListener("unhandledrejection", (ev) => {
  const reason = ev.reason;
  report(reason && reason.stack ? String(reason.stack) : String(reason));
});
document.querySelector("header").append(verSpan, cog);

api("GET", "/api/app").then(
  (reply) => {
    appSerial = Number(reply.serial) || 0;
    verSpan.textContent = appSerial ? ver(appSerial) : "";
    render();
  },
  () => {},
);
api("GET", "/api/settings").then(
  (reply) => {
    if (reply.date) dateFormat = reply.date;
    if (typeof reply.autostart === "boolean") autostart = reply.autostart;
    render();
  },
  () => {},
);
render();
document.addEventListener("visibilitychange", back);
window.addEventListener("focus", back);
window.addEventListener("blur", again);
refresh().finally(again);
setInterval(appCheck, 15000);
setInterval(logsCheck, 30000);
