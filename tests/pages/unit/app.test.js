"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { appWindow, MIGRATION_HOST } = require("../support/dom");
const { status, merge, GiB } = require("../support/fixtures");

const NBSP = "\u00a0";
const nb = (text) => text.replaceAll(" %", NBSP + "%");

// One page for the whole file: its start-up requests stay unanswered, so the
// tests alone decide what the page holds.
const page = appWindow();
const { window, run } = page;
test.after(() => window.close());

// Puts the page into a state and renders the given view; gives the main element.
function show(view, s, extra = "") {
  window.__status = s === undefined ? null : JSON.parse(JSON.stringify(s));
  run(`last = __status; view = ${JSON.stringify(view)}; updating = false; code = null; note = "";
       moveTo = null; moveErr = ""; busy = false; ${extra}; render();`);
  return window.document.getElementById("main");
}

// The words a user reads, one blank between the texts of separate nodes.
function text(el) {
  const walker = el.ownerDocument.createTreeWalker(el, 4);
  const parts = [];
  while (walker.nextNode()) parts.push(walker.currentNode.data);
  return parts
    .map((p) => p.replace(/[ \t\n\r]+/g, " ").trim())
    .filter(Boolean)
    .join(" ");
}
const cardsOf = (main) => [...main.querySelector(".stack").children];
const headings = (main) => cardsOf(main).map((c) => (c.querySelector("h2") || {}).textContent || c.className);

test("pct rounds to one decimal and reads 100 from 0.9995", () => {
  for (const [f, t] of [
    [0, "0.0 %"],
    [0.5, "50.0 %"],
    [0.12345, "12.3 %"],
    [0.9994, "99.9 %"],
    [0.9995, "100 %"],
    [1, "100 %"],
  ]) {
    assert.equal(window.pct(f), nb(t), `pct(${f})`);
  }
});

test("when writes the eu and us forms with two-digit fields", () => {
  const at = (y, mo, d, h, mi) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;
  const cases = [
    [at(2026, 3, 5, 14, 7), "eu", "05.03.2026 14:07"],
    [at(2026, 3, 5, 14, 7), "us", "03/05/2026 02:07 PM"],
    [at(2026, 12, 31, 0, 5), "us", "12/31/2026 12:05 AM"],
    [at(2026, 12, 31, 12, 5), "us", "12/31/2026 12:05 PM"],
    [at(2026, 12, 31, 0, 5), "eu", "31.12.2026 00:05"],
    [at(2026, 1, 9, 11, 59), "us", "01/09/2026 11:59 AM"],
    [at(2026, 1, 9, 23, 0), "xx", "09.01.2026 23:00"],
  ];
  for (const [sec, form, want] of cases) assert.equal(window.when(sec, form), want, `${form} ${want}`);
  run('dateFormat = "us"');
  assert.equal(window.when(at(2026, 3, 5, 0, 5)), "03/05/2026 12:05 AM");
  run('dateFormat = "eu"');
});

test("onlineFor adds the days with two decimals", () => {
  const since = Math.floor(Date.now() / 1000) - 36 * 3600;
  assert.equal(window.onlineFor(since), window.when(since) + " (1.50 days)");
  assert.match(window.onlineFor(Math.floor(Date.now() / 1000) - 60), /\(0\.00 days\)$/);
});

test("uptime kinds, megabits and grouped counts", () => {
  for (const [f, kind] of [
    [1, "ok"],
    [0.99, "ok"],
    [0.9899, "warn"],
    [0.9, "warn"],
    [0.8999, "bad"],
    [0, "bad"],
  ]) {
    assert.equal(window.uptimeKind(f), kind, `uptimeKind(${f})`);
  }
  assert.equal(window.mbit(94.6e6), 95);
  assert.equal(window.mbit(94.4e6), 94);
  assert.equal(window.count(1234567), (1234567).toLocaleString());
});

test("move estimates at 64 MiB a second", () => {
  const cases = [
    [{ phase: "copy", total: 10 * GiB, done: 0 }, 6],
    [{ phase: "check", total: 10 * GiB, done: 0 }, 3],
    [{ phase: "copy", total: 10 * GiB, done: 10 * GiB }, 3],
    [{ phase: "copy", total: 0, done: 0 }, 0],
    [{ phase: "switch", total: 10 * GiB, done: 0 }, 0],
    [{ phase: "clean", total: 10 * GiB, done: 0 }, 0],
  ];
  for (const [move, min] of cases) assert.equal(window.minutesLeft(move), min, JSON.stringify(move));
  assert.equal(window.planMinutes(1e6), 1);
  assert.equal(window.planMinutes(10 * GiB), 6);
});

test("a status without a node shows only that in every node view", () => {
  for (const view of ["overview", "node", "account"]) {
    const main = show(view, status({ node: null }));
    assert.equal(text(main), "No node is set up on this machine.", view);
  }
  assert.match(text(show("settings", status({ node: null }))), /Settings/);
});

test("the views hold their cards in order", () => {
  const online = status();
  assert.deepEqual(headings(show("overview", online)), ["card status", "Uptime", "tiles"]);
  assert.deepEqual(headings(show("node", online)), ["card", "Data folder", "Control"]);
  assert.deepEqual(headings(show("account", online)), ["Account"]);
  const busyOne = status({
    move: { phase: "copy", to: "/mnt/big", total: 10 * GiB, done: 0 },
    problems: [{ code: "disk_full", detail: "" }],
    classic: "v2-abc",
    relay: { online: false, stats: null },
  });
  assert.deepEqual(headings(show("overview", busyOne)), [
    "Move this node to V3",
    "Moving the data",
    "card status",
    "Problems",
    "tiles",
  ]);
  assert.deepEqual(headings(show("node", busyOne)), ["card", "Moving the data", "Problems", "Control"]);
});

test("the state card's rows", async (t) => {
  const facts = (main) => {
    const out = {};
    for (const dt of main.querySelectorAll(".facts dt")) out[dt.textContent] = text(dt.nextElementSibling);
    return out;
  };
  await t.test("an online active node", () => {
    const s = status({ classic: "v2-node-7" });
    const f = facts(show("node", s));
    assert.deepEqual(Object.keys(f), ["Node", "Network", "Stage", "Version", "Offering", "Data", "Took over"]);
    assert.equal(f.Node, "Running");
    assert.equal(f.Network, "Online since " + window.onlineFor(s.relay.since));
    assert.equal(f.Stage, "Active");
    assert.equal(f.Version, "3.1.16");
    assert.equal(f.Offering, "2.00" + NBSP + "TB");
    assert.equal(f.Data, `/srv/orvix 600.0${NBSP}GB free of 1.00${NBSP}TB`);
    assert.equal(f["Took over"], "v2-node-7");
    const bar = show("node", s).querySelector(".facts .bar > div");
    assert.equal(bar.getAttribute("style"), "width: 40.0%");
  });
  const cases = [
    ["updating the node", { updating: "node" }, "Node", "Updating node..."],
    ["stopped and not enabled", { node: { state: "inactive", enabled: false } }, "Node", "Stopped No start after a reboot"],
    ["failed", { node: { state: "failed" } }, "Node", "Failed"],
    ["another state", { node: { state: "activating" } }, "Node", "activating"],
    ["never answered", { relay: { answered: false, online: false } }, "Network", "Not reached yet"],
    ["offline in an account", { relay: { online: false } }, "Network", "Not connected"],
    ["offline and new", { relay: { online: false, stats: null } }, "Network", "Waiting to be added"],
    ["vetting", { relay: { stats: { state: "vetting" } } }, "Stage", "Vetting"],
    ["a failed newer version", { node: { failed: 118 } }, "Version", "3.1.16 3.1.17 did not start"],
    ["a failed older version", { node: { failed: 117 } }, "Version", "3.1.16"],
    ["no capacity yet", { node: { capacity: 0 } }, "Offering", "The size on record, once added"],
  ];
  for (const [name, over, row, want] of cases) {
    await t.test(name, () => assert.equal(facts(show("node", status(over)))[row], want));
  }
  await t.test("a pending node has no Stage row and an empty disk an empty bar", () => {
    const main = show("node", status({ relay: { online: false, stats: { state: "pending" } }, node: { total: 0 } }));
    assert.equal(facts(main).Stage, undefined);
    assert.equal(main.querySelector(".facts .bar > div").getAttribute("style"), "width: 0.0%");
  });
});

test("the status card picks its pill by the first rule that holds", () => {
  const cases = [
    [{ updating: "node" }, "Updating node...", "warn"],
    [{}, "Online", "ok"],
    [{ relay: { online: false }, node: { state: "inactive" } }, "Stopped", "bad"],
    [{ relay: { online: false }, node: { state: "failed" } }, "Not running", "bad"],
    [{ relay: { online: false } }, "Connecting", "warn"],
    [{ relay: { online: false, stats: null } }, "Waiting to be added", "warn"],
  ];
  for (const [over, want, kind] of cases) {
    const p = show("overview", status(over)).querySelector(".card.status .pill");
    assert.equal(p.textContent, want);
    assert.equal(p.className, "pill " + kind);
  }
});

test("the statistics tiles", async (t) => {
  const tiles = (main) =>
    [...main.querySelectorAll(".tile")].map((el) => [...el.children].map((c) => c.textContent).join(" | "));
  await t.test("an added node with four windows", () => {
    const main = show("overview", status());
    assert.deepEqual(tiles(main), [
      "Tier | 2 | 95 / 20 Mbit/s",
      `Stored | 420${NBSP}MB | of 2.00${NBSP}TB, ${(1234).toLocaleString()} shards`.replace(`420${NBSP}MB`, `420.0${NBSP}GB`),
      `Health Checks 24 h | 97.5${NBSP}% | 39 of 40 passed`,
      `Disk free | 600.0${NBSP}GB | of 1.00${NBSP}TB`,
    ]);
    const boxes = [...main.querySelectorAll(".box")];
    assert.deepEqual(
      boxes.map((b) => b.querySelector(".label").textContent).slice(0, 2),
      ["Last 24 h", "Epoch 31"],
    );
    assert.equal(boxes[2].querySelector(".label").textContent, new Date().toLocaleString(undefined, { month: "long", timeZone: "UTC" }));
    assert.equal(boxes[3].querySelector(".label").textContent, String(new Date().getUTCFullYear()));
    assert.deepEqual(
      boxes.map((b) => b.querySelector(".value").className),
      ["value ok", "value warn", "value bad", "value ok"],
    );
  });
  await t.test("a pending node shows what it offers", () => {
    const main = show("overview", status({ relay: { online: false, stats: { state: "pending" } } }));
    assert.deepEqual(tiles(main), [`Offering | 2.00${NBSP}TB | once added`, `Disk free | 600.0${NBSP}GB | of 1.00${NBSP}TB`]);
    assert.equal(main.querySelector(".boxes"), null);
    const none = show("overview", status({ relay: { online: false, stats: null }, node: { capacity: 0 } }));
    assert.equal(tiles(none)[0], "Offering | - | once added");
  });
  const fourth = (over) => tiles(show("overview", status(merge({ relay: { stats: { windows: [1, 1, 1] } } }, over))))[3];
  const cases = [
    ["three windows: the week instead of disk free", {}, `Uptime 7 days | 100${NBSP}% | today 100${NBSP}%`],
    ["one day", { relay: { stats: { uptime: [0.5] } } }, `Uptime 1 day | 50.0${NBSP}% | today 50.0${NBSP}%`],
    ["no days", { relay: { stats: { uptime: [] } } }, `Uptime 0 days | 0.0${NBSP}% | ${NBSP}`],
    [
      "ten days: the last seven",
      { relay: { stats: { uptime: [0, 0, 0, 1, 1, 1, 1, 1, 1, 0.3] } } },
      `Uptime 7 days | 90.0${NBSP}% | today 30.0${NBSP}%`,
    ],
  ];
  for (const [name, over, want] of cases) await t.test(name, () => assert.equal(fourth(over), want));
  await t.test("three windows leave out the uptime card", () => {
    assert.equal(show("overview", status({ relay: { stats: { windows: [1, 1, 1] } } })).querySelector(".boxes"), null);
  });
  const sub = (over, i) => tiles(show("overview", status(over)))[i].split(" | ")[2];
  const subs = [
    [{ relay: { stats: { shards: 1 } } }, 1, `of 2.00${NBSP}TB, 1 shard`],
    [{ relay: { stats: { shards: 0 } }, node: { capacity: 0 } }, 1, "0 shards"],
    [{ relay: { stats: { down: 0 } } }, 0, "not tested yet"],
    [{ relay: { stats: { asked: 0, passed: 0 } } }, 2, "none yet"],
  ];
  for (const [over, i, want] of subs) await t.test(`sub-line ${want}`, () => assert.equal(sub(over, i), want));
});

test("the problems card keeps the status's order and shows codes it does not know, whatever their name", () => {
  const main = show(
    "overview",
    status({
      problems: [
        { code: "oom_killed", detail: "twice today" },
        { code: "clock_off", detail: "" },
        { code: "strange_thing", detail: "" },
        ...["constructor", "__proto__", "toString", "hasOwnProperty"].map((code) => ({ code, detail: "" })),
      ],
    }),
  );
  const pills = [...main.querySelectorAll(".stack > .card")].find((c) => text(c).startsWith("Problems")).querySelectorAll(".pill");
  assert.deepEqual(
    [...pills].map((p) => [p.textContent, p.className, p.getAttribute("title")]),
    [
      ["Out of memory", "pill bad", "twice today"],
      ["Clock off", "pill warn", null],
      ["strange_thing", "pill warn", null],
      ["constructor", "pill warn", null],
      ["__proto__", "pill warn", null],
      ["toString", "pill warn", null],
      ["hasOwnProperty", "pill warn", null],
    ],
  );
});

test("the move card in its three forms", async (t) => {
  const moveCardOf = (main) => cardsOf(main)[1];
  await t.test("a copy under way", () => {
    const c = moveCardOf(show("node", status({ move: { phase: "copy", to: "/mnt/big", total: 10 * GiB, done: 2.5 * GiB } })));
    assert.equal(
      text(c),
      `Moving the data To /mnt/big Step Copying about 5 min left Done 25${NBSP}% The node stays connected and takes no new pieces until the move is done. Cancel the move`,
    );
    assert.equal(c.querySelector(".bar > div").getAttribute("style"), "width: 25.0%");
  });
  await t.test("switching has no estimate and no cancel; an uncounted total no share", () => {
    const c = moveCardOf(show("node", status({ move: { phase: "switch", to: "/mnt/big", total: 0, done: 0 } })));
    assert.equal(text(c), "Moving the data To /mnt/big Step Switching over The node stays connected and takes no new pieces until the move is done.");
  });
  await t.test("a picked target with its estimate", () => {
    const c = moveCardOf(show("node", status({ relay: { stats: { used: 1e6 } } }), 'moveTo = "/mnt/new"; moveErr = "not a folder"'));
    assert.equal(
      text(c),
      `Move the data From /srv/orvix To /mnt/new Size 1${NBSP}MB Takes about 1 min, seconds on the same disk The node stays connected and takes no new pieces until the move is done. not a folder Cancel Move`,
    );
  });
  await t.test("a picked target with nothing stored has no size", () => {
    const c = moveCardOf(show("node", status({ relay: { stats: null } }), 'moveTo = "/mnt/new"'));
    assert.doesNotMatch(text(c), /Size|Takes/);
  });
  await t.test("a failed and a finished move", () => {
    const failed = moveCardOf(show("node", status({ move: { phase: "failed", error: "disk full", to: "/x" } })));
    assert.equal(text(failed), "Data folder /srv/orvix Move to another folder The last move stopped: disk full");
    const done = moveCardOf(show("node", status({ move: { phase: "done", left: ["a.txt", "b"], to: "/x" } })));
    assert.match(text(done), /Left in the old folder: a\.txt; b$/);
  });
});

test("the account and add cards", async (t) => {
  const held = 'code = { code: "K7Q-22X", in_account: false }';
  const added = status({ relay: { online: false, stats: null } });
  const cases = [
    ["a new node without a code", added, "", "Account Generate Node Code Open " + MIGRATION_HOST, null],
    [
      "a new node with a code",
      added,
      held,
      `Account K7Q-22X Enter it under Add node in the dashboard, valid for 24 hours. Generate Node Code Open ${MIGRATION_HOST}`,
      "Add this node to your account",
    ],
    ["a node in an account", status(), "", "Account This node is in an account. Generate Node Code Open " + MIGRATION_HOST, null],
    [
      "a taken-over node",
      status({ classic: "v2-7", relay: { online: false, stats: null } }),
      held,
      `Account Open ${MIGRATION_HOST}, sign in with the wallet that owns V2 node v2-7 and press Migrate. Generate Node Code Open ${MIGRATION_HOST}`,
      "Move this node to V3",
    ],
    ["no code needed", added, 'note = "No code needed."', "Account No code needed. Generate Node Code Open " + MIGRATION_HOST, null],
  ];
  for (const [name, s, extra, account, hero] of cases) {
    await t.test(name, () => {
      assert.equal(text(show("account", s, extra)), account);
      const main = show("overview", s, extra);
      const first = cardsOf(main)[0];
      assert.equal(first.classList.contains("hero") ? first.querySelector("h2").textContent : null, hero);
    });
  }
  await t.test("Generate Node Code is primary only while the page has nothing to show", () => {
    const btn = (s, extra) => [...show("account", s, extra).querySelectorAll("button")].find((b) => b.textContent === "Generate Node Code");
    assert.equal(btn(added, "").className, "primary");
    assert.equal(btn(added, held).className, "");
    assert.equal(btn(status(), "").className, "");
  });
});

test("the skeleton before the first status and while updating", () => {
  const ov = show("overview", undefined);
  assert.equal(ov.querySelector(".card.status .pill").textContent, "Starting");
  assert.deepEqual(
    [...ov.querySelectorAll(".box")].map((b) => text(b)),
    windowLabelsNow().map((l) => l + " -"),
  );
  assert.deepEqual([...ov.querySelectorAll(".tile .label")].map((l) => l.textContent), ["Tier", "Stored", "Health Checks 24 h", "Disk free"]);
  assert.equal(text(show("node", undefined)), "Starting");
  assert.equal(text(show("account", status(), "updating = true")), "Updating helper...");
  assert.equal(show("overview", status(), "updating = true").querySelector(".pill").textContent, "Updating helper...");
});

function windowLabelsNow() {
  const now = new Date();
  return ["Last 24 h", "Epoch", now.toLocaleString(undefined, { month: "long", timeZone: "UTC" }), String(now.getUTCFullYear())];
}

test("the settings card shows the page's values and versions", () => {
  const main = show("settings", status(), 'dateFormat = "us"; autostart = false; appSerial = 0');
  const radios = [...main.querySelectorAll('input[name="date"]')];
  assert.deepEqual(radios.map((r) => [r.value, r.checked]), [["eu", false], ["us", true]]);
  assert.equal(main.querySelector('input[name="autostart"]').checked, false);
  const versions = text(main.querySelector(".facts.versions"));
  assert.equal(versions, "App development build Helper 3.1.16 Node 3.1.16");
  assert.equal(text(show("settings", undefined, "appSerial = 101").querySelector(".versions")), "App 3.1.0 Helper - Node -");
  run('dateFormat = "eu"; autostart = true; appSerial = 0');
});

test("the nav marks the current view and the cog marks settings", () => {
  show("account", status());
  const nav = window.document.getElementById("nav");
  assert.deepEqual(
    [...nav.children].map((b) => [b.textContent, b.className, b.getAttribute("aria-current")]),
    [
      ["Overview", "", null],
      ["Node", "", null],
      ["Account", "on", "page"],
      ["Logs", "", null],
      ["History", "", null],
    ],
  );
  const cog = window.document.querySelector("header .cog");
  assert.equal(cog.classList.contains("on"), false);
  show("settings", status());
  assert.equal(cog.classList.contains("on"), true);
  nav.children[1].click();
  assert.equal(run("view"), "node");
  assert.equal(cog.classList.contains("on"), false);
});

test("helper texts stay text", () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const main = show(
    "node",
    status({ node: { data: evil, state: evil }, classic: evil, problems: [{ code: evil, detail: evil }] }),
  );
  assert.equal(main.querySelector("img"), null);
  assert.ok(text(main).includes(evil));
});

// Every place of a status document, each given in turn a value of another
// kind or taken away (none): what an older, a newer or a broken helper may
// send. As JSON texts, so that "__proto__" becomes a member, as it does in
// the page.
const HOSTILE = [null, "null", '""', '"x"', "0", "-1", "true", "[]", "{}", '["x"]', "[null]", '{"__proto__":{"online":true}}'];

function placesOf(value, at = []) {
  if (value === null || typeof value !== "object") return [at];
  const inner = Object.keys(value).flatMap((k) => placesOf(value[k], [...at, k]));
  return at.length ? [at, ...inner] : inner;
}

function altered(doc, at, json) {
  const out = JSON.parse(JSON.stringify(doc));
  let parent = out;
  for (const k of at.slice(0, -1)) parent = parent[k];
  const key = at[at.length - 1];
  if (json === null) delete parent[key];
  else parent[key] = JSON.parse(json);
  return out;
}

test("no status document stops the page: every view renders and the pace is read", () => {
  // Each with the page state that opens the cards it feeds.
  const docs = [
    [
      status({
        problems: [{ code: "disk_full", detail: "92 %" }],
        classic: "v2-7",
        move: { phase: "copy", to: "/mnt/big", total: 10 * GiB, done: GiB },
      }),
      'code = { code: "K7Q", in_account: false }',
    ],
    [
      status({ move: { phase: "done", to: "/mnt/big", left: ["a"] }, relay: { online: false, stats: { state: "pending" } } }),
      "",
    ],
    [status({ move: { phase: "failed", to: "/mnt/big", error: "disk full" } }), ""],
    [status(), 'moveTo = "/mnt/new"'],
  ];
  const broken = [];
  for (const [doc, extra] of docs) {
    for (const at of placesOf(doc)) {
      for (const value of HOSTILE) {
        const s = altered(doc, at, value);
        for (const view of ["overview", "node", "account", "settings"]) {
          const what = `${at.join(".")} = ${value || "none"} in ${view}`;
          try {
            const shown = text(show(view, s, extra));
            if (/undefined|NaN|\[object Object\]/.test(shown)) broken.push(`${what}: ${shown}`);
            run("pace()");
          } catch (e) {
            broken.push(`${what}: ${e.message}`);
          }
        }
      }
    }
  }
  assert.deepEqual(broken.slice(0, 20), [], `${broken.length} views broken`);
});

test("a status that leaves out what a card needs shows - in its place", async (t) => {
  const rows = (main) => {
    const out = {};
    for (const dt of main.querySelectorAll(".facts dt")) out[dt.textContent] = text(dt.nextElementSibling);
    return out;
  };
  const tiles = (main) => [...main.querySelectorAll(".tile")].map((el) => text(el));
  const gone = (...names) => Object.fromEntries(names.map((name) => [name, null]));
  const bare = (part, ...names) => {
    const s = status();
    for (const name of names) delete s[part][name];
    return s;
  };
  const cases = [
    [
      "a node without its figures",
      "node",
      bare("node", "free", "total", "data", "serial", "capacity", "state"),
      (main) => {
        const f = rows(main);
        assert.equal(f.Node, "-");
        assert.equal(f.Version, "-");
        assert.equal(f.Offering, "-");
        assert.equal(f.Data, "- - free of -");
        assert.equal(main.querySelector(".facts .bar > div").getAttribute("style"), "width: 0.0%");
        assert.match(text(cardsOf(main)[1]), /^Data folder - Move to another folder/);
      },
    ],
    [
      "no relay at all",
      "node",
      merge(status(), { relay: undefined }),
      (main) => assert.equal(rows(main).Network, "Not reached yet"),
    ],
    [
      "online without a time",
      "overview",
      bare("relay", "since"),
      (main) => assert.equal(text(main.querySelector(".card.status")), "Online since -"),
    ],
    [
      "stats without their figures",
      "overview",
      status({ relay: { stats: { ...gone("tier", "used", "shards", "passed", "down"), windows: [1, null, 1, 1] } } }),
      (main) => {
        assert.deepEqual(tiles(main).slice(0, 3), [
          "Tier - not tested yet",
          `Stored - of 2.00${NBSP}TB, - shards`,
          "Health Checks 24 h - - of 40 passed",
        ]);
        const box = main.querySelectorAll(".box")[1];
        assert.equal(text(box), "Epoch 31 -");
        assert.equal(box.querySelector(".value").className, "value muted");
      },
    ],
    [
      "a move under way without its figures",
      "node",
      status({ move: { phase: "copy", to: null, total: 10 * GiB, done: null } }),
      (main) => assert.equal(text(cardsOf(main)[1]).split(" The node")[0], "Moving the data To - Step Copying Done -"),
    ],
  ];
  for (const [name, view, s, check] of cases) await t.test(name, () => check(show(view, s)));
});
