"use strict";
// The History view's reading of /api/history: its gaps, its days, its
// readouts and its spans.
process.env.TZ = "UTC";
const test = require("node:test");
const assert = require("node:assert/strict");
const { appWindow } = require("../support/dom");

const NBSP = "\u00a0";
const page = appWindow();
const { window, run, requests } = page;
test.after(() => window.close());

const T = Date.UTC(2026, 11, 15, 10, 0, 0) / 1000;

// The route's days of rows, in this file's zone (UTC): each day's reads and
// their shares.
function utcDays(rows) {
  const by = new Map();
  for (const [at, n, , , , , online, active] of rows) {
    const day = Math.floor(at / 86400) * 86400;
    const d = by.get(day) || { n: 0, online: 0, active: 0 };
    by.set(day, { n: d.n + n, online: d.online + online * n, active: d.active + active * n });
  }
  const list = [...by.entries()].sort((a, b) => a[0] - b[0]);
  return {
    at: list.map(([at]) => at),
    n: list.map(([, d]) => d.n),
    online: list.map(([, d]) => d.online / d.n),
    active: list.map(([, d]) => d.active / d.n),
  };
}

// An answer of the route: points from rows [at, n, why, used, down, up, online, active].
function reply(span, step, from, to, rows, days = utcDays(rows)) {
  const col = (i) => rows.map((r) => r[i]);
  return {
    days,
    span,
    from,
    to,
    step,
    at: col(0),
    n: col(1),
    why: col(2),
    used: col(3),
    down: col(4),
    up: col(5),
    online: col(6),
    active: col(7),
  };
}

const ok = (at, used = 2e12) => [at, 1, "", used, 94e6, 38e6, 1, 1];
const failed = (at, why) => [at, 1, why, null, null, null, 0, 0];

function showHistory(r) {
  window.__hist = r === null ? null : JSON.parse(JSON.stringify(r));
  run(`view = "history"; hist = __hist; histErr = ""; histAt = null; histDay = null; render();`);
  return window.document.getElementById("main");
}

test("gaps: failed reads with their reason, missing time as the app not running", () => {
  const cases = [
    ["every read whole", [ok(T - 60), ok(T - 45), ok(T - 30), ok(T - 15)], T, []],
    [
      "two failed reads in a row are one gap",
      [ok(T - 60), failed(T - 45, "no_helper"), failed(T - 30, "no_helper"), ok(T - 15)],
      T,
      [{ from: T - 45, to: T - 15, why: "no_helper" }],
    ],
    [
      "a new reason starts a new gap",
      [failed(T - 45, "no_helper"), failed(T - 30, "not_allowed"), ok(T - 15)],
      T,
      [
        { from: T - 45, to: T - 30, why: "no_helper" },
        { from: T - 30, to: T - 15, why: "not_allowed" },
      ],
    ],
    [
      "a hole longer than two reads and a half",
      [ok(T - 3600), ok(T - 15)],
      T,
      [{ from: T - 3585, to: T - 15, why: "absent" }],
    ],
    ["a hole of two missed reads is none", [ok(T - 60), ok(T - 15)], T, []],
    ["a read that took the helper its whole 90 seconds is none", [ok(T - 135), ok(T - 30), ok(T - 15)], T, []],
    ["a hole longer than that is the app away", [ok(T - 180), ok(T - 30), ok(T - 15)], T, [{ from: T - 165, to: T - 30, why: "absent" }]],
    ["nothing since the last read", [ok(T - 3600)], T, [{ from: T - 3585, to: T, why: "absent" }]],
  ];
  for (const [name, rows, to, want] of cases) {
    const r = reply("24h", 0, to - 86400, to, rows);
    window.__r = r;
    assert.deepEqual(JSON.parse(JSON.stringify(run("gaps(__r, points(__r))"))), want, name);
  }
});

test("days: the route's count of each, under this page's date, and the days without any", () => {
  const r = reply("7d", 300, T - 3 * 86400, T, [], {
    at: [Date.UTC(2026, 11, 13) / 1000, Date.UTC(2026, 11, 15) / 1000],
    n: [40, 40],
    online: [0.75, 0.75],
    active: [1, 0.75],
  });
  window.__r = r;
  const got = JSON.parse(JSON.stringify(run("days(__r)")));
  assert.deepEqual(
    got.map((d) => [d.n, d.online, d.active]),
    [
      [0, null, null],
      [40, 0.75, 1],
      [0, null, null],
      [40, 0.75, 0.75],
    ],
  );
  assert.deepEqual(
    got.map((d) => run(`stripText(${JSON.stringify(d)})`)),
    ["12.12.2026: no record", `13.12.2026: online 75.0${NBSP}%, running 100${NBSP}%`, "14.12.2026: no record", `15.12.2026: online 75.0${NBSP}%, running 75.0${NBSP}%`],
  );
});

// Each zone as the page tells the route, and the strip's days in it: the
// route counts a day from the local midnight it names, and the page files it
// under that date, today included.
test("the page's zone, and its days under their own dates, either side of UTC", () => {
  const cases = [
    ["America/Los_Angeles", Date.UTC(2026, 2, 1) / 1000, Date.UTC(2026, 11, 1) / 1000, "-480,1772964000:-420,1793523600:-480", -480],
    ["Asia/Tokyo", Date.UTC(2026, 0, 1) / 1000, Date.UTC(2026, 11, 1) / 1000, "540", 540],
    ["Asia/Kolkata", Date.UTC(2026, 0, 1) / 1000, Date.UTC(2026, 11, 1) / 1000, "330", 330],
    ["UTC", Date.UTC(2026, 0, 1) / 1000, Date.UTC(2026, 11, 1) / 1000, "0", 0],
  ];
  const was = process.env.TZ;
  try {
    for (const [zone, from, to, text, east] of cases) {
      process.env.TZ = zone;
      assert.equal(run(`zoneText(${from}, ${to})`), text, zone);
      // Today in the zone, at 08:00 local: the route's day began at local midnight.
      const now = Date.UTC(2026, 11, 15, 8, 0) / 1000 - east * 60;
      const midnight = now - 8 * 3600;
      const r = reply("7d", 300, now - 7 * 86400, now, [], { at: [midnight], n: [20], online: [1], active: [0.5] });
      window.__r = r;
      const got = JSON.parse(JSON.stringify(run("days(__r)")));
      assert.equal(got.length, 8, zone);
      assert.equal(run(`stripText(${JSON.stringify(got.at(-1))})`), `15.12.2026: online 100${NBSP}%, running 50.0${NBSP}%`, zone);
    }
  } finally {
    process.env.TZ = was;
  }
});

test("an empty history says so in a sentence", () => {
  const main = showHistory(reply("24h", 0, T - 86400, T, []));
  assert.equal(main.querySelectorAll(".chart").length, 0);
  assert.match(main.textContent, /No history for this span yet: the app keeps the node's figures/);
});

test("a filled history: the charts, their readouts in the dashboard's formats, and the keys", () => {
  const rows = [ok(T - 7200, 1.5e12), ok(T - 7185, 1.6e12), failed(T - 7170, "not_ready"), ok(T - 30, 2.25e12), ok(T - 15, 2.3e12)];
  const main = showHistory(reply("24h", 0, T - 86400, T, rows));
  const headings = [...main.querySelectorAll(".card h2")].map((el) => el.textContent);
  assert.deepEqual(headings, ["Stored", "Traffic", "Online"]);
  const [stored, traffic, strip] = main.querySelectorAll(".chart");
  const readout = (chart) => chart.parentNode.querySelector(".readout").textContent;
  assert.equal(readout(stored), `15.12.2026 09:59: 2.30${NBSP}TB`);
  assert.equal(readout(traffic), "15.12.2026 09:59: down 94, up 38 Mbit/s");
  assert.equal(stored.getAttribute("role"), "slider");
  assert.equal(stored.getAttribute("aria-valuetext"), readout(stored));
  // A stretch with the app away is a stop of its own between the points.
  assert.equal(stored.getAttribute("aria-valuemax"), "5");
  const key = (chart, k) => chart.dispatchEvent(new window.KeyboardEvent("keydown", { key: k, bubbles: true }));
  key(stored, "Home");
  assert.equal(readout(stored), `15.12.2026 08:00: 1.50${NBSP}TB`);
  assert.equal(readout(traffic), "15.12.2026 08:00: down 94, up 38 Mbit/s", "the other chart follows");
  key(stored, "ArrowRight");
  key(stored, "ArrowRight");
  assert.equal(readout(stored), "15.12.2026 08:00: Helper not ready");
  key(traffic, "ArrowRight");
  assert.equal(readout(traffic), "15.12.2026 08:00 to 15.12.2026 09:59: App not running");
  key(stored, "End");
  assert.equal(stored.getAttribute("aria-valuenow"), "5");
  // The line breaks at the gaps: two pieces around the failed read and the absence.
  const d = stored.querySelector("path.series").getAttribute("d");
  assert.equal((d.match(/M/g) || []).length, 2);
  assert.equal(stored.querySelectorAll("rect.gap").length, 2);
  assert.equal(strip.getAttribute("aria-valuetext"), `15.12.2026: online 80.0${NBSP}%, running 80.0${NBSP}%`);
  key(strip, "Home");
  assert.equal(strip.getAttribute("aria-valuetext"), "14.12.2026: no record");
});

test("a span is one click away and asks the route for it", () => {
  const main = showHistory(reply("24h", 0, T - 86400, T, [ok(T - 15)]));
  const tabs = [...main.querySelectorAll(".tabs button")];
  assert.deepEqual(
    tabs.map((b) => [b.textContent, b.getAttribute("aria-pressed")]),
    [
      ["24 hours", "true"],
      ["7 days", "false"],
      ["30 days", "false"],
      ["1 year", "false"],
    ],
  );
  const before = requests.length;
  tabs[1].click();
  assert.deepEqual(
    requests.slice(before).map((r) => r.url),
    ["/api/history?span=7d&zone=0"],
  );
  assert.equal(run("histSpan"), "7d");
  const now = window.document.getElementById("main");
  assert.equal(now.querySelector('.tabs button[aria-pressed="true"]').textContent, "7 days");
  assert.match(now.textContent, /Loading/);
  run(`histSpan = "24h"`);
});

test("a year reads out days, not times", () => {
  const main = showHistory(reply("1y", 86400, T - 365 * 86400, T, [[T - 86400, 24, "", 2e12, 5e7, 2e7, 1, 1]]));
  assert.equal(main.querySelector(".chart").parentNode.querySelector(".readout").textContent, `14.12.2026: 2.00${NBSP}TB`);
});

test("the line breaks across a stretch without points, and only there", () => {
  const cases = [
    ["a read every 15 s", [ok(T - 60), ok(T - 45), ok(T - 30), ok(T - 15)], 1],
    ["two reads missed", [ok(T - 60), ok(T - 15)], 1],
    ["the app away for an hour", [ok(T - 3630), ok(T - 3615), ok(T - 30), ok(T - 15)], 2],
  ];
  for (const [name, rows, pieces] of cases) {
    const main = showHistory(reply("24h", 0, T - 86400, T, rows));
    const d = main.querySelector(".chart path.series").getAttribute("d");
    assert.equal((d.match(/M/g) || []).length, pieces, name);
  }
});

test("a helper gone away leaves the History view in place and asks it again", () => {
  showHistory(reply("24h", 0, T - 86400, T, [ok(T - 15)]));
  const before = requests.length;
  run(`blocked("no_helper")`);
  const main = window.document.getElementById("main");
  assert.equal(main.querySelectorAll(".chart").length, 3);
  assert.doesNotMatch(main.textContent, /No helper/);
  assert.deepEqual(
    requests.slice(before).map((r) => r.url),
    ["/api/history?span=24h&zone=0"],
  );
  run(`view = "overview"; blocked("no_helper")`);
  assert.match(window.document.getElementById("main").textContent, /The Orvix helper is not running/);
});

test("a lone point shows as a dot", () => {
  const main = showHistory(reply("24h", 0, T - 86400, T, [ok(T - 3600), ok(T - 15)]));
  const d = main.querySelector(".chart path.series").getAttribute("d");
  assert.equal((d.match(/M[\d.]+ [\d.]+h0/g) || []).length, 2);
});

test("a history that cannot be read says so and why, the spans still there", async () => {
  const failing = appWindow(() => new Response(JSON.stringify({ error: "the history file is in use by another program", why: "" }), { status: 503 }));
  failing.run(`view = "history"; render();`);
  await failing.run("loadHistory()");
  const main = failing.window.document.getElementById("main");
  assert.equal(main.querySelector(".err").textContent, "The history cannot be read now: the history file is in use by another program.");
  assert.equal(main.querySelectorAll(".tabs button").length, 4);
  assert.doesNotMatch(main.textContent, /No history for this span yet/);
  failing.window.close();
});
