"use strict";

// The Node view: the node's state, its data folder and its moves, its
// problems, and the buttons that start, stop and update it.

// The problems the helper names, as the page words them (the app's
// notifications word them the same way) and how grave each is.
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

// The helper copies and then checks the data at this rate, each pass reading
// it once, so that the disks stay free for audits.
const moveRate = 64 * 1024 * 1024;

let busy = false; // a node command is out
let moveTo = null; // the folder picked for a move not yet started
let moveErr = ""; // why the helper refused that move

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

function nodeCards(s) {
  return [stateCard(s), moveCard(s), problemsCard(s), actionsCard(s)];
}

const nodeView = { name: "node", label: "Node", needsNode: true, cards: nodeCards };
