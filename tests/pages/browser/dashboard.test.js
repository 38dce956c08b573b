"use strict";
// The dashboard as a user sees it, in chromium, against a scripted helper:
// every /api request is answered by the test, and the page's clock runs only
// when the test moves it.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, Scripted, reply, fail, tabTo, focused, START, MIGRATION_HOST, flat } = require("../support/browser");
const { status, GiB, NEW_NODE, LONG, LONG_NEW, LONG_CODE } = require("../support/fixtures");

const NBSP = "\u00a0";
let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  await browser.close();
});

// Opens the dashboard with the given handlers in place; closes it after the test.
async function dashboard(t, setup = () => {}, options) {
  const s = new Scripted(browser, options);
  setup(s);
  t.after(() => s.close());
  await s.open();
  return s;
}

const online = (over) => status(over, START);
const NO_HELPER = fail(502, "", "no_helper");

async function texts(page, selector) {
  return page.locator(selector).allInnerTexts();
}

// Blanks and line breaks of the layout as one blank; no-break spaces stay.

async function mainText(page) {
  return flat(await page.locator("main").innerText());
}

const button = (s, name) => s.page.getByRole("button", { name, exact: true });

test("start-up asks for the app, the settings and the status, in that order", async (t) => {
  const s = await dashboard(t, (s) => s.status(online()));
  assert.deepEqual(
    s.requests.slice(0, 3).map((r) => r.key),
    ["GET /api/app", "GET /api/settings", "GET /api/status"],
  );
  assert.equal(await s.page.locator("header .ver").innerText(), "3.1.16");
  assert.equal(await s.page.title(), "Orvix Node");
  assert.deepEqual(await texts(s.page, "#nav button"), ["Overview", "Node", "Account", "Logs", "History"]);
  assert.deepEqual(s.errors, []);
});

test("a helper that answers 503 leaves the skeleton, retried each second, without a toast", async (t) => {
  const s = await dashboard(t);
  assert.equal(s.count("GET /api/status"), 1);
  await s.advance(3000);
  assert.equal(s.count("GET /api/status"), 4);
  assert.equal(await s.page.locator(".card.status .pill.warn").innerText(), "Starting");
  assert.equal(await s.page.locator(".toast").count(), 0);
  assert.equal(s.count("POST /api/report"), 0);
  await s.nav("Node");
  assert.equal(await mainText(s.page), "Starting");

  s.status(online());
  await s.advance(1000);
  assert.equal(s.count("GET /api/status"), 5);
  assert.equal(await s.page.locator(".facts dd").first().innerText(), "Running");
  await s.advance(30000);
  assert.equal(s.count("GET /api/status"), 5, "no retries once a status is held");
});

test("the No helper screen, the nav still usable, and the way back", async (t) => {
  const s = await dashboard(t, (s) => s.answer("GET /api/status", () => NO_HELPER));
  assert.equal(await mainText(s.page), "NO HELPER The Orvix helper is not running on this machine.");
  assert.equal(s.count("GET /api/app"), 2, "the status failure asks whether the app was replaced");
  await s.nav("Account");
  assert.equal(await mainText(s.page), "Starting", "a nav click renders the view again");
  await s.advance(1000);
  assert.match(await mainText(s.page), /^NO HELPER/);

  s.status(online());
  await s.advance(1000);
  assert.equal(await mainText(s.page), `ACCOUNT This node is in an account. Generate Node Code Open ${MIGRATION_HOST}`);
  assert.equal(await s.page.locator(".toast").count(), 0);
});

test("the Not allowed screen copies the command that allows this user", async (t) => {
  const s = await dashboard(t, (s) =>
    s.answer("GET /api/status", () => fail(403, "this user may not ask the helper", "not_allowed")),
  );
  assert.equal(
    await mainText(s.page),
    "NOT ALLOWED This user may not ask the helper. Allow it with: sudo orvix-helper --allow $USER",
  );
  const cmd = s.page.locator(".cmd");
  assert.equal(await cmd.getAttribute("title"), "Copy");
  await cmd.click();
  await s.until(() => document.querySelector(".cmd").classList.contains("copied"));
  assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), "sudo orvix-helper --allow $USER");
  await s.page.clock.runFor(699);
  assert.equal(await cmd.getAttribute("class"), "cmd copied");
  await s.page.clock.runFor(1);
  assert.equal(await cmd.getAttribute("class"), "cmd");
  assert.equal(s.count("GET /api/app"), 1, "only a missing helper asks about the app");
});

test("a replaced app with its helper gone shows the updating state until the helper returns", async (t) => {
  const s = await dashboard(t, (s) => {
    s.answer("GET /api/status", () => NO_HELPER);
    s.answer("GET /api/app", () => reply(200, { serial: 117, update: true, updating: "" }));
  });
  assert.equal(await s.page.locator(".card.status .pill").innerText(), "Updating helper...");
  await s.nav("Node");
  assert.equal(await mainText(s.page), "Updating helper...");
  assert.equal(await s.page.locator("main .card p.muted").count(), 1);
  await s.page.locator("header .cog").click();
  assert.match(await mainText(s.page), /^SETTINGS/);
  await s.nav("Logs");
  assert.match(await mainText(s.page), /^LOGS/);

  const mark = s.mark();
  await s.advance(30000);
  const asked = s.since(mark, "GET /api/status").length;
  // The one-second retry and the 2 s pace run side by side.
  assert.ok(asked >= 30 && asked <= 45, `status asked ${asked} times in 30 s`);
  assert.equal(s.since(mark, "GET /api/app").length, asked, "the app check pauses; only status failures ask");

  s.status(online({ updating: "node" }));
  await s.advance(1000);
  await s.nav("Overview");
  assert.equal(await s.page.locator(".card.status .pill").innerText(), "Updating node...");
});

test("a node waiting to be added: one automatic code request, the code box, a 5 s pace", async (t) => {
  const s = await dashboard(t, (s) => s.status(online(NEW_NODE)));
  assert.equal(s.count("POST /api/code"), 1);
  const hero = s.page.locator(".card.hero");
  assert.equal(await hero.locator("h2").innerText(), "ADD THIS NODE TO YOUR ACCOUNT");
  assert.equal(await hero.locator(".codebox .code").innerText(), "K7Q-22X");
  assert.equal(await hero.locator("button.primary").innerText(), "Open " + MIGRATION_HOST);
  assert.equal(await s.page.locator(".card.status .pill").innerText(), "Waiting to be added");
  assert.deepEqual(await texts(s.page, ".tile .label"), ["OFFERING", "DISK FREE"]);

  await hero.locator(".codebox button").click();
  assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), "K7Q-22X");

  let mark = s.mark();
  await s.advance(30000);
  assert.equal(s.since(mark, "GET /api/status").length, 6);
  await s.window({ shown: false, focused: false });
  mark = s.mark();
  await s.advance(30000);
  assert.equal(s.since(mark, "GET /api/status").length, 6, "waiting keeps 5 s even when hidden");
  assert.equal(s.count("POST /api/code"), 1, "the automatic code request is made once");

  await s.window({ shown: true, focused: true });
  s.status(online());
  await s.advance(5000);
  assert.equal(await s.page.locator(".card.hero").count(), 0, "the held code is dropped once online");
  await s.nav("Account");
  assert.equal(await mainText(s.page), `ACCOUNT This node is in an account. Generate Node Code Open ${MIGRATION_HOST}`);
});

test("no node set up: only that is said, no code is asked, the pace is the window's", async (t) => {
  const s = await dashboard(t, (s) => s.status(online({ node: null })));
  for (const view of ["Overview", "Node", "Account"]) {
    await s.nav(view);
    assert.equal(await mainText(s.page), "No node is set up on this machine.", view);
  }
  const mark = s.mark();
  await s.advance(120000, 10000);
  assert.equal(s.since(mark, "GET /api/status").length, 2);
  assert.equal(s.count("POST /api/code"), 0);
  await s.page.locator("header .cog").click();
  assert.equal(flat(await s.page.locator(".versions").innerText()), "App 3.1.16 Helper 3.1.16 Node -");
});

test("Generate Node Code takes a new code or notes that none is needed", async (t) => {
  let next = { code: "", in_account: true };
  const s = await dashboard(t, (s) => {
    s.status(online());
    s.answer("POST /api/code", () => reply(200, next));
    s.answer("POST /api/dashboard", () => fail(500, "no browser here"));
  });
  assert.equal(s.count("POST /api/code"), 0, "a node in an account gets no automatic request");
  await s.nav("Account");
  await s.click("button", { hasText: "Generate Node Code" });
  assert.equal(await mainText(s.page), `ACCOUNT This node is in an account. No code needed. Generate Node Code Open ${MIGRATION_HOST}`);
  assert.equal(await s.page.locator(".codebox").count(), 0);
  next = { code: "NEW-CODE", in_account: false };
  await s.click("button", { hasText: "Generate Node Code" });
  assert.equal(await s.page.locator(".codebox .code").innerText(), "NEW-CODE");
  await s.click("button", { hasText: "Open " + MIGRATION_HOST });
  assert.equal(s.count("POST /api/dashboard"), 1);
  assert.equal(await s.page.locator(".toast").innerText(), "no browser here");
});

test("an online node: tiles, uptime boxes in the colours of their kinds", async (t) => {
  const s = await dashboard(t, (s) => s.status(online()));
  const pill = s.page.locator(".card.status .pill");
  assert.equal(await pill.innerText(), "Online");
  assert.match(await s.page.locator(".card.status").innerText(), /since 13\.12\.2026 23:00 \(1\.50 days\)/);
  assert.deepEqual(await texts(s.page, ".box .label"), ["Last 24 h", "Epoch 31", "December", "2026"]);
  assert.deepEqual(await texts(s.page, ".box .value"), ["99.9 %", "95.0 %", "90.0 %", "99.0 %"].map((v) => v.replace(" ", NBSP)));
  const colours = await s.page.$$eval(".box .value", (els) => els.map((el) => getComputedStyle(el).color));
  assert.deepEqual(colours, ["rgb(61, 220, 151)", "rgb(255, 181, 71)", "rgb(255, 107, 133)", "rgb(61, 220, 151)"]);
  assert.deepEqual(await texts(s.page, ".tile .value"), ["2", `420.0${NBSP}GB`, `97.5${NBSP}%`, `600.0${NBSP}GB`]);
  assert.deepEqual(await texts(s.page, ".tile .muted"), [
    "95 / 20 Mbit/s",
    `of 2.00${NBSP}TB, 1,234 shards`,
    "39 of 40 passed",
    `of 1.00${NBSP}TB`,
  ]);
});

test("long words from the helper stay inside their tiles and cards", async (t) => {
  // Each element or text that sticks out of the tile or card it is in.
  const outside = () =>
    [...document.querySelectorAll("main .tile, main .card")].flatMap((box) => {
      const edge = box.getBoundingClientRect().right;
      const texts = [];
      const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
      while (walk.nextNode()) texts.push(walk.currentNode);
      return [...box.querySelectorAll("*"), ...texts]
        .filter((node) => {
          const range = document.createRange();
          range.selectNode(node);
          return range.getBoundingClientRect().right > edge + 0.5;
        })
        .map((node) => {
          const el = node.nodeType === 1 ? node : node.parentElement;
          return `${el.getAttribute("class")}: ${node.textContent.slice(0, 24)}`;
        });
    });
  for (const [doc, views] of [
    [LONG, ["Overview", "Node"]],
    [LONG_NEW, ["Overview", "Account"]],
  ]) {
    const s = await dashboard(t, (s) => {
      s.status(online(doc));
      s.answer("POST /api/code", () => reply(200, { code: LONG_CODE, in_account: false }));
    });
    for (const view of views) {
      await s.nav(view);
      assert.deepEqual(await s.page.evaluate(outside), [], view);
      assert.equal(await s.page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, view);
    }
  }
});

test("the light scheme changes every colour token but the accent", async (t) => {
  const s = await dashboard(t, (s) => s.status(online()), { colorScheme: "light" });
  const TOKENS = ["--bg", "--surface", "--inset", "--line", "--fg", "--muted", "--accent", "--accent-soft", "--ok", "--warn", "--bad", "--ok-soft", "--warn-soft", "--bad-soft"];
  const read = () =>
    s.page.evaluate((names) => {
      const style = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim().toLowerCase()]));
    }, TOKENS);
  const light = await read();
  await s.page.emulateMedia({ colorScheme: "dark" });
  const dark = await read();
  for (const name of TOKENS) {
    if (name === "--accent") assert.equal(light[name], dark[name]);
    else assert.notEqual(light[name], dark[name], name);
  }
  assert.equal(dark["--bg"], "#14181d");
  assert.equal(light["--bg"], "#eaebf4");
  await s.page.emulateMedia({ colorScheme: "light" });
  const look = await s.page.evaluate(() => ({
    bg: getComputedStyle(document.body).backgroundColor,
    ok: getComputedStyle(document.querySelector(".box .value.ok")).color,
  }));
  assert.deepEqual(look, { bg: "rgb(234, 235, 244)", ok: "rgb(11, 112, 73)" });
});

test("the uptime boxes drop to two columns in a narrow window", async (t) => {
  const s = await dashboard(t, (s) => s.status(online()));
  const rows = () =>
    s.page.$$eval(".box", (els) => new Set(els.map((el) => Math.round(el.getBoundingClientRect().top))).size);
  assert.equal(await rows(), 1);
  await s.page.setViewportSize({ width: 461, height: 565 });
  assert.equal(await rows(), 1);
  await s.page.setViewportSize({ width: 460, height: 565 });
  assert.equal(await rows(), 2);
});

test("a move: planned through the folder dialog, refused, started and followed through its phases", async (t) => {
  let moveReply = fail(409, "the target is not empty");
  const s = await dashboard(t, (s) => {
    s.status(online({ relay: { stats: { used: 10 * GiB } } }));
    s.answer("POST /api/folder", () => reply(200, { path: "/mnt/big disk" }));
    s.answer("POST /api/move", () => moveReply);
    s.answer("DELETE /api/move", () => reply(204));
  });
  await s.nav("Node");
  const moveCard = s.page.locator(".stack > .card").nth(1);
  assert.equal(await moveCard.locator("h2").innerText(), "DATA FOLDER");
  await s.click("button", { hasText: "Move to another folder" });
  assert.deepEqual(s.requests.at(-1).body, { start: "/srv/orvix" });
  assert.equal(s.requests.at(-1).type, "application/json");
  assert.equal(
    flat(await moveCard.innerText()),
    `MOVE THE DATA From /srv/orvix To /mnt/big disk Size 10.7${NBSP}GB Takes about 6 min, seconds on the same disk The node stays connected and takes no new pieces until the move is done. Cancel Move`,
  );

  await s.click("button", { hasText: /^Move$/ });
  assert.equal(s.requests.at(-1).path, "/api/move?to=%2Fmnt%2Fbig%20disk");
  assert.equal(await moveCard.locator(".err").innerText(), "the target is not empty");
  assert.equal(await s.page.locator(".toast").count(), 0);
  assert.match(await moveCard.innerText(), /To\s+\/mnt\/big disk/, "a refused move keeps its target");

  moveReply = reply(204);
  s.status(online({ move: { phase: "copy", to: "/mnt/big disk", total: 10 * GiB, done: 0 } }));
  const mark = s.mark();
  await s.click("button", { hasText: /^Move$/ });
  assert.equal(s.since(mark, "GET /api/status").length, 1, "a started move refreshes the status");
  const step = () => moveCard.locator("dd").nth(1).innerText();
  assert.equal(await moveCard.locator("h2").innerText(), "MOVING THE DATA");
  assert.equal(await step(), "Copying\nabout 6 min left");
  assert.equal(await moveCard.locator(".bar > div").getAttribute("style"), "width: 0.0%");

  s.status(online({ move: { phase: "check", to: "/mnt/big disk", total: 10 * GiB, done: 5 * GiB } }));
  await s.advance(2000);
  assert.equal(await step(), "Checking\nabout 2 min left");
  assert.equal(await moveCard.locator(".bar > div").getAttribute("style"), "width: 50.0%");
  await s.click("button", { hasText: "Cancel the move" });
  assert.equal(s.count("DELETE /api/move"), 1);

  s.status(online({ move: { phase: "switch", to: "/mnt/big disk", total: 10 * GiB, done: 10 * GiB } }));
  await s.advance(2000);
  assert.equal(await step(), "Switching over");
  assert.equal(await s.page.locator("button", { hasText: "Cancel the move" }).count(), 0);
  await s.nav("Overview");
  assert.equal(await s.page.locator(".stack > .card h2").first().innerText(), "MOVING THE DATA");

  s.status(online({ node: { data: "/mnt/big disk" }, move: { phase: "done", to: "/mnt/big disk", left: ["lost+found"] } }));
  await s.advance(2000);
  assert.equal(await s.page.locator(".stack > .card h2").count(), 1, "a finished move leaves the overview");
  await s.nav("Node");
  assert.equal(
    flat(await moveCard.innerText()),
    "DATA FOLDER /mnt/big disk Move to another folder Left in the old folder: lost+found",
  );
  const before = s.mark();
  await s.advance(120000, 60000);
  assert.equal(s.since(before, "GET /api/status").length, 2, "back to the focused pace");
});

test("a cancelled folder dialog shows one toast and reports once", async (t) => {
  const s = await dashboard(t, (s) => {
    s.status(online());
    s.answer("POST /api/folder", () => fail(500, "cancelled by user"));
  });
  await s.nav("Node");
  const before = await s.page.locator(".stack > .card").nth(1).innerText();
  await s.click("button", { hasText: "Move to another folder" });
  assert.deepEqual(await texts(s.page, ".toast"), ["cancelled by user"]);
  assert.equal(await s.page.locator(".stack > :first-child").getAttribute("class"), "err toast");
  assert.equal(await s.page.locator(".stack > .card").nth(1).innerText(), before);
  await s.click("button", { hasText: "Move to another folder" });
  assert.equal(await s.page.locator(".toast").count(), 1);
  const reports = s.requests.filter((r) => r.key === "POST /api/report");
  assert.deepEqual(
    reports.map((r) => [r.body, r.type]),
    [[{ text: "500 cancelled by user" }, "application/json"]],
  );
  await s.nav("Node");
  assert.equal(await s.page.locator(".toast").count(), 0, "the next render takes the toast away");
});

test("command buttons: disabled while a command runs, refreshes 2 s and 8 s later", async (t) => {
  let first = true;
  const s = await dashboard(t, (s) => {
    s.status(online());
    s.answer("POST /api/node/restart", () => {
      if (!first) return reply(204);
      first = false;
      return s.hold();
    });
    s.answer("POST /api/check", () => fail(500, "the update check failed"));
  });
  await s.nav("Node");
  assert.deepEqual(await texts(s.page, ".stack > .card:last-child button"), ["Restart", "Stop", "Check for updates"]);
  await button(s, "Restart").click();
  await s.until(() => document.querySelector(".stack > .card:last-child button").disabled);
  await s.nav("Node");
  const disabled = await s.page.$$eval(".stack > .card:last-child button", (els) => els.map((b) => b.disabled));
  assert.deepEqual(disabled, [true, true, true], "buttons rendered while the command runs are disabled");
  await s.page.evaluate(() => document.querySelector(".stack > .card:last-child button").click());

  const mark = s.mark();
  s.release();
  await s.settle();
  assert.equal(s.count("POST /api/node/restart"), 1, "a second click while busy sends nothing");
  await s.advance(1999, 1999);
  assert.equal(s.since(mark, "GET /api/status").length, 0);
  await s.advance(1, 1);
  assert.equal(s.since(mark, "GET /api/status").length, 1);
  await s.advance(5999, 5999);
  assert.equal(s.since(mark, "GET /api/status").length, 1);
  await s.advance(1, 1);
  assert.equal(s.since(mark, "GET /api/status").length, 2);

  await s.nav("Node");
  assert.equal(await button(s, "Restart").isDisabled(), false);
  await s.click("button", { hasText: "Check for updates" });
  assert.deepEqual(await texts(s.page, ".toast"), ["the update check failed"]);
  assert.deepEqual(
    s.requests.filter((r) => r.key === "POST /api/report").map((r) => r.body.text),
    ["500 the update check failed"],
  );

  s.status(online({ node: { state: "inactive" } }));
  await s.advance(60000, 10000);
  assert.deepEqual(await texts(s.page, ".stack > .card:last-child button"), ["Start", "Check for updates"]);
  assert.equal(await button(s, "Start").getAttribute("class"), "primary");
});

test("settings: a saved change is taken from the reply, a refused one is put back", async (t) => {
  const saved = [];
  const s = await dashboard(t, (s) => {
    s.status(online());
    s.answer("POST /api/settings", (r) => {
      saved.push(r.body);
      if (r.body.autostart === false) return fail(500, "the settings could not be saved");
      return reply(200, r.body);
    });
  });
  await s.page.locator("header .cog").click();
  assert.equal(await s.page.locator("header .cog").getAttribute("class"), "icon cog on");
  assert.equal(await s.page.locator("#nav button.on").count(), 0);
  const eu = s.page.locator('input[name="date"][value="eu"]');
  const us = s.page.locator('input[name="date"][value="us"]');
  const auto = s.page.locator('input[name="autostart"]');
  assert.equal(await eu.isChecked(), true);
  assert.match(await s.page.locator(".choice").first().innerText(), /EU\s+15\.12\.2026 11:00/);
  assert.match(await s.page.locator(".choice").nth(1).innerText(), /US\s+12\/15\/2026 11:00 AM/);
  assert.equal(
    flat(await s.page.locator(".versions").innerText()),
    "App 3.1.16 Helper 3.1.16 Node 3.1.16",
  );

  await us.check();
  await s.settle();
  assert.deepEqual(saved, [{ date: "us", autostart: true }]);
  assert.equal(await us.isChecked(), true);
  await auto.click();
  await s.settle();
  assert.deepEqual(saved.at(-1), { date: "us", autostart: false });
  assert.equal(await auto.isChecked(), true, "the refused change is put back");
  assert.deepEqual(await texts(s.page, ".toast"), ["the settings could not be saved"]);

  await s.nav("Node");
  assert.match(await s.page.locator(".facts").innerText(), /12\/13\/2026 11:00 PM/, "dates follow the saved form");
  await s.page.locator("header .cog").click();
  await s.page.locator("header .cog").click();
  assert.match(await mainText(s.page), /^SETTINGS/, "only a nav button leaves the settings");
});

test("logs: tabs, refresh, the 30 s check at the end only, text and scroll kept", async (t) => {
  const long = Array.from({ length: 300 }, (_, i) => `line ${i}`);
  const s = await dashboard(t, (s) => {
    s.status(online());
    s.answer("GET /api/logs/helper", () => fail(502, "", "no_helper"));
  });
  await s.nav("Logs");
  assert.equal(s.count("GET /api/logs/node"), 1);
  const pre = s.page.locator("main pre");
  assert.equal(await pre.innerText(), "node line 1\nnode line 2");
  assert.deepEqual(await texts(s.page, ".tabs button"), ["Node", "Helper", "Refresh"]);
  assert.equal(await s.page.locator(".tabs button.on").innerText(), "Node");

  await s.nav("Logs");
  assert.equal(s.count("GET /api/logs/node"), 1, "Logs clicked while shown does not reload");

  await s.click(".tabs button", { hasText: "Helper" });
  assert.equal(await pre.innerText(), "Bad Gateway", "a failed load shows its message in place of the text");
  assert.equal(await s.page.locator("main .card").count(), 1, "and nothing else");
  assert.equal(await s.page.locator(".tabs button.on").innerText(), "Helper");

  s.answer("GET /api/logs/node", () => reply(200, { lines: long }));
  await s.click(".tabs button", { hasText: "Node" });
  const scroll = () => pre.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  assert.ok((await scroll()) < 20, "a load at the end stays at the end");

  await s.advance(30000, 30000);
  assert.equal(s.count("GET /api/logs/node"), 3, "the 30 s check loads while at the end");

  await pre.evaluate((el) => {
    el.scrollTop = 100;
  });
  await s.advance(60000, 30000);
  assert.equal(s.count("GET /api/logs/node"), 3, "no check while the user reads further up");
  await s.click(".tabs button", { hasText: "Refresh" });
  assert.equal(s.count("GET /api/logs/node"), 4);
  assert.equal(await pre.evaluate((el) => el.scrollTop), 100, "a refresh away from the end keeps the place");

  await s.nav("Overview");
  s.answer("GET /api/logs/node", () => reply(200, { lines: ["never shown"] }));
  await s.advance(30000, 30000);
  assert.equal(s.count("GET /api/logs/node"), 4, "no check outside the Logs view");
  s.answer("GET /api/logs/node", () => reply(200, { lines: long }));
  await s.nav("Logs");
  assert.equal(s.count("GET /api/logs/node"), 5);
  assert.equal(await pre.evaluate((el) => el.scrollTop), 100, "coming back keeps the scroll position");
  assert.match(await pre.innerText(), /^line 0\nline 1/);

  s.answer("GET /api/logs/node", () => reply(200, {}));
  await s.click(".tabs button", { hasText: "Refresh" });
  assert.equal(await pre.innerText(), "No entries.");
});

test("the fit is asked once per view and card count, and not when the page fits", async (t) => {
  const s = await dashboard(t, (s) => s.status(online({ problems: [{ code: "clock_off", detail: "" }] })));
  await s.advance(100, 50);
  const fits = () => s.requests.filter((r) => r.key === "POST /api/fit").map((r) => r.body.over);
  const over = await s.page.evaluate(() => document.documentElement.scrollHeight - innerHeight);
  assert.ok(over > 0, "the overview of an online node is taller than the window");
  assert.deepEqual(fits(), [over]);
  await s.advance(120000, 60000);
  assert.deepEqual(fits(), [over], "the same view and card count asks no more");

  await s.nav("Account");
  await s.advance(60000, 60000);
  await s.advance(100, 50);
  assert.deepEqual(fits(), [over], "a view that fits asks nothing");

  s.status(
    online({
      problems: [{ code: "clock_off", detail: "" }],
      move: { phase: "copy", to: "/mnt/big", total: 10 * GiB, done: 0 },
    }),
  );
  await s.nav("Overview");
  await s.advance(60000, 60000);
  await s.advance(100, 50);
  assert.equal(fits().length, 2, "one card more is a new shape");
});

test("reports: each text once, at most twenty", async (t) => {
  const s = await dashboard(t, (s) => s.status(online()));
  await s.page.evaluate(() => {
    const boom = new Error("boom");
    window.dispatchEvent(new ErrorEvent("error", { message: "Uncaught Error: boom", error: boom }));
    window.dispatchEvent(new ErrorEvent("error", { message: "Uncaught Error: boom", error: boom }));
    Promise.reject("plain reason");
  });
  await s.settle();
  let texts = s.requests.filter((r) => r.key === "POST /api/report").map((r) => r.body.text);
  assert.equal(texts.length, 2);
  assert.match(texts[0], /^Uncaught Error: boom\nError: boom\n/);
  assert.equal(texts[1], "plain reason");
  await s.page.evaluate(() => {
    for (let i = 0; i < 25; i++) window.dispatchEvent(new ErrorEvent("error", { message: "error " + i }));
  });
  await s.settle();
  texts = s.requests.filter((r) => r.key === "POST /api/report").map((r) => r.body.text);
  assert.equal(texts.length, 20);
  assert.equal(texts.at(-1), "error 17");
});

test("a plain status failure shows one toast; a later one replaces it", async (t) => {
  const s = await dashboard(t, (s) => s.status(online()));
  s.answer("GET /api/status", () => fail(500, "status broke"));
  await s.advance(60000, 60000);
  s.answer("GET /api/status", () => reply(418, { error: "" }));
  await s.advance(60000, 60000);
  assert.deepEqual(await texts(s.page, ".toast"), ["I'm a teapot"]);
  assert.equal(await s.page.locator(".card.status .pill").innerText(), "Online", "the last status stays");
  s.answer("GET /api/status", () => fail(503, "not ready"));
  await s.advance(60000, 60000);
  assert.deepEqual(await texts(s.page, ".toast"), ["I'm a teapot"], "a 503 shows nothing");
  assert.deepEqual(
    s.requests.filter((r) => r.key === "POST /api/report").map((r) => r.body.text),
    ["500 status broke"],
  );
});

test("a taken-over V2 node is sent to the migration site", async (t) => {
  const s = await dashboard(t, (s) => s.status(online({ classic: "v2-node-7", relay: { online: false, stats: null } })));
  assert.equal(s.count("POST /api/code"), 1);
  const hero = s.page.locator(".card.hero");
  assert.equal(
    flat(await hero.innerText()),
    `MOVE THIS NODE TO V3 Open ${MIGRATION_HOST}, sign in with the wallet that owns V2 node v2-node-7 and press Migrate. Open ${MIGRATION_HOST}`,
  );
  await hero.locator("button").click();
  await s.settle();
  assert.equal(s.count("POST /api/dashboard"), 1);
  await s.nav("Node");
  assert.match(await s.page.locator(".facts").innerText(), /Took over\s+v2-node-7/);
});

test("the app check refreshes the status when the app learns of an update", async (t) => {
  let app = { serial: 117, update: false, updating: "" };
  const s = await dashboard(t, (s) => {
    s.status(online());
    s.answer("GET /api/app", () => reply(200, app));
  });
  let mark = s.mark();
  await s.advance(30000, 15000);
  assert.equal(s.since(mark, "GET /api/app").length, 2);
  assert.equal(s.since(mark, "GET /api/status").length, 0);
  app = { serial: 117, update: false, updating: "node" };
  s.status(online({ updating: "node" }));
  mark = s.mark();
  await s.advance(15000, 15000);
  assert.equal(s.since(mark, "GET /api/status").length, 1);
  mark = s.mark();
  await s.advance(30000, 2000);
  assert.equal(s.since(mark, "GET /api/app").length, 0, "the app check pauses while the helper updates");
  assert.equal(s.since(mark, "GET /api/status").length, 15, "and the pace is 2 s");
  await s.window({ shown: false, focused: false });
  s.status(online());
  await s.advance(2000, 2000);
  mark = s.mark();
  await s.advance(60000, 15000);
  assert.equal(s.since(mark, "GET /api/app").length, 0, "no app check while hidden");
});

test("the pace: requests in an hour for a focused, a shown and a hidden window", async (t) => {
  const s = await dashboard(t, (s) => s.status(online()));
  const hour = async () => {
    const mark = s.mark();
    await s.advance(3600 * 1000, 60000);
    return s.since(mark, "GET /api/status").length;
  };
  assert.equal(await hour(), 60, "focused: once a minute");
  await s.window({ focused: false });
  assert.equal(await hour(), 12, "shown, not focused: once in 5 minutes");
  await s.window({ shown: false });
  assert.equal(await hour(), 6, "hidden: once in 10 minutes");

  await s.advance(60000, 60000);
  const mark = s.mark();
  await s.window({ shown: true, focused: true });
  assert.equal(s.since(mark, "GET /api/status").length, 1, "shown and focused together give one refresh");
  await s.advance(60000, 60000);
  assert.equal(s.since(mark, "GET /api/status").length, 2, "then the focused pace");
});

test("a status the page cannot read whole does not stop its refreshes", async (t) => {
  const s = await dashboard(t, (s) => {
    s.status(online());
    s.answer("POST /api/code", () => reply(200, { code: "K7Q-22X", in_account: false }));
  });
  const broken = online({ problems: [{ code: "constructor", detail: "" }] });
  delete broken.relay;
  s.status(broken);
  await s.advance(60000, 60000);
  assert.equal(await s.page.locator(".card.status .pill").innerText(), "Waiting to be added");
  assert.equal(await s.page.locator(".card .pills .pill", { hasText: "constructor" }).count(), 1);
  assert.equal(await s.page.locator(".toast").count(), 0);
  // Without a relay the node does not count as online: the waiting pace.
  const mark = s.mark();
  await s.advance(30000, 5000);
  assert.equal(s.since(mark, "GET /api/status").length, 6);
  s.status(online());
  await s.advance(5000, 5000);
  assert.equal(await s.page.locator(".card.status .pill").innerText(), "Online");
  assert.deepEqual(s.errors, []);
  assert.equal(s.count("POST /api/report"), 0);
});

test("a blur sets the timer again, so the wait counts from the blur", async (t) => {
  const s = await dashboard(t, (s) => s.status(online()));
  await s.advance(50000, 10000);
  const mark = s.mark();
  await s.window({ focused: false });
  await s.advance(290000, 10000);
  assert.equal(s.since(mark, "GET /api/status").length, 0);
  await s.advance(10000, 10000);
  assert.equal(s.since(mark, "GET /api/status").length, 1);
});

test("the keyboard focus stays on its control when the view is drawn again", async (t) => {
  const saved = [];
  // A node waiting to be added: the view is drawn again every 5 s.
  const s = await dashboard(t, (s) => {
    s.status(online(NEW_NODE));
    s.answer("POST /api/settings", (r) => {
      saved.push(r.body);
      return reply(200, r.body);
    });
  });
  const p = s.page;
  const keys = p.keyboard;
  await tabTo(p, "#nav button:nth-child(2)");
  await keys.press("Enter");
  await s.settle();
  assert.ok(await focused(p.locator("#nav button", { hasText: "Node" })));
  await tabTo(p, ".stack > .card:last-child button:last-child");
  await s.advance(10000);
  assert.ok(await focused(button(s, "Check for updates")));

  await tabTo(p, "header .cog");
  await keys.press("Enter");
  await tabTo(p, 'input[name="date"]');
  await keys.press("ArrowRight");
  await s.settle();
  const us = p.locator('input[name="date"][value="us"]');
  const auto = p.locator('input[name="autostart"]');
  assert.ok(await focused(us));
  await s.advance(5000);
  assert.ok(await focused(us));
  await keys.press("Tab");
  assert.ok(await focused(auto));
  await keys.press("Space");
  await s.settle();
  assert.ok(await focused(auto));
  assert.deepEqual(saved, [
    { date: "us", autostart: true },
    { date: "us", autostart: false },
  ]);
  assert.equal(await auto.isChecked(), false);

  await tabTo(p, "#nav button:nth-child(4)");
  await keys.press("Enter");
  await s.settle();
  assert.ok(await focused(p.locator("#nav button", { hasText: "Logs" })));
  await tabTo(p, ".tabs button:nth-child(2)");
  await keys.press("Enter");
  await s.settle();
  assert.ok(await focused(button(s, "Helper")));
  assert.equal(await p.locator(".card pre").innerText(), "helper line");
  assert.deepEqual(s.errors, []);
});

test("a timed refresh while a button is pressed waits for the release, and the click counts", async (t) => {
  const s = await dashboard(t, (s) => {
    s.status(online(NEW_NODE));
    s.answer("POST /api/check", () => reply(204));
  });
  await s.nav("Node");
  const box = await button(s, "Check for updates").boundingBox();
  await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await s.page.mouse.down();
  s.status(online({ ...NEW_NODE, node: { state: "inactive" } }));
  const mark = s.mark();
  await s.advance(5000);
  assert.equal(s.since(mark, "GET /api/status").length, 1);
  assert.deepEqual(await texts(s.page, ".stack > .card:last-child button"), ["Restart", "Stop", "Check for updates"]);
  await s.page.mouse.up();
  await s.settle();
  assert.equal(s.count("POST /api/check"), 1, "the click is not lost");
  await s.advance(1, 1);
  assert.deepEqual(
    await texts(s.page, ".stack > .card:last-child button"),
    ["Start", "Check for updates"],
    "the held redraw comes after the click",
  );
  assert.deepEqual(s.errors, []);
});

test("an error that comes while a button is pressed outlives the redraw held for the release", async (t) => {
  const s = await dashboard(t, (s) => s.status(online(NEW_NODE)));
  await s.nav("Node");
  const box = await button(s, "Check for updates").boundingBox();
  await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await s.page.mouse.down();
  s.status(online({ ...NEW_NODE, node: { state: "inactive" } }));
  await s.advance(5000);
  s.answer("GET /api/status", () => fail(500, "status broke"));
  await s.advance(5000);
  await s.page.mouse.move(0, 0);
  await s.page.mouse.up();
  await s.advance(1, 1);
  assert.deepEqual(await texts(s.page, ".stack > .card:last-child button"), ["Start", "Check for updates"]);
  assert.deepEqual(await texts(s.page, ".toast"), ["status broke"], "the toast is still there");
});
