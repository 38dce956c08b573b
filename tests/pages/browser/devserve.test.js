"use strict";
// The dashboard served by the real program (orvix-devserve) against the
// simulated helper service (orvix-helper-sim), in chromium. The page's clock
// is the test's; the programs run in real time.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { launch, Scripted, flat, tabTo } = require("../support/browser");
const { rig } = require("../support/programs");

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  await browser.close();
});

async function dashboard(t, options = {}) {
  const r = await rig(options);
  t.after(() => r.stop());
  const s = new Scripted(browser, { base: r.serve.url });
  t.after(() => s.close());
  await s.open();
  return { r, s, page: s.page };
}

const mainText = async (page) => flat(await page.locator("main").innerText());
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Moves the page's clock in steps of `step` while the programs' real time
// passes, until `check` holds.
async function until(s, check, { step = 1000, real = 100, tries = 100 } = {}) {
  for (let i = 0; i < tries; i++) {
    if (await check()) return;
    await sleep(real);
    await s.advance(step, step);
  }
  assert.fail("the page never reached the state: " + check);
}

test("a helper that is starting: the skeleton without a toast, then the node", async (t) => {
  const { r, s, page } = await dashboard(t, { state: "starting" });
  await s.advance(3000);
  assert.equal(s.count("GET /api/status"), 4);
  assert.equal(await page.locator(".card.status .pill").innerText(), "Starting");
  assert.equal(await page.locator(".toast").count(), 0);
  await r.sim.setState("online");
  await s.advance(1000);
  assert.equal(await page.locator(".card.status .pill").innerText(), "Online");
  assert.equal(await page.locator(".box").count(), 4);
});

test("no helper service: the No helper screen, and back once it runs", async (t) => {
  const { r, s, page } = await dashboard(t, { helper: false });
  // On a busy machine the first status question may leave the page after
  // open() has seen it settle, or fail before it reaches the server; the page
  // asks again each second until it has a status, so its clock runs on while
  // the answer is awaited.
  await until(s, async () => (await mainText(page)).startsWith("NO HELPER"));
  assert.equal(await mainText(page), "NO HELPER The Orvix helper is not running on this machine.");
  await r.sim.start("online");
  await s.advance(1000);
  assert.equal(await page.locator(".card.status .pill").innerText(), "Online");
});

test("a user the helper refuses: Not allowed with the command to copy", async (t) => {
  const { s, page } = await dashboard(t, { state: "denied" });
  // Waits as the page does, on its own pace, for the helper's refusal.
  await until(s, async () => (await mainText(page)).startsWith("NOT ALLOWED"));
  assert.equal(
    await mainText(page),
    "NOT ALLOWED This user may not ask the helper. Allow it with: sudo orvix-helper --allow $USER",
  );
});

test("the app replaced while the helper is gone: the updating state, then back", async (t) => {
  const { r, s, page } = await dashboard(t, { copyDevserve: true });
  assert.equal(await page.locator(".card.status .pill").innerText(), "Online");
  const fresh = r.file + ".new";
  fs.copyFileSync(r.file, fresh);
  fs.renameSync(fresh, r.file);
  await r.sim.stop();
  // The app check sees the replaced file and asks for the status at once.
  await s.advance(15000, 15000);
  assert.equal(await page.locator(".card.status .pill").innerText(), "Updating helper...");
  await s.nav("Node");
  assert.equal(await mainText(page), "Updating helper...");
  await r.sim.start("online");
  await s.advance(1000);
  assert.match(await page.locator(".facts").innerText(), /Running/);
});

test("a node waiting to be added: one code request, the code box, a 5 s pace, then joined", async (t) => {
  const { r, s, page } = await dashboard(t, { state: "waiting" });
  assert.equal(s.count("POST /api/code"), 1);
  const code = await page.locator(".card.hero .code").innerText();
  assert.ok(code.length > 0);
  assert.equal(await page.locator(".card.status .pill").innerText(), "Waiting to be added");
  const mark = s.mark();
  await s.advance(30000);
  assert.equal(s.since(mark, "GET /api/status").length, 6);
  assert.equal(s.count("POST /api/code"), 1);
  await s.nav("Account");
  assert.equal(await page.locator(".code").innerText(), code);

  await r.sim.setState("online");
  await s.advance(5000);
  assert.equal(await page.locator(".code").count(), 0, "the code goes once the node is in an account");
  assert.match(await mainText(page), /This node is in an account\./);
});

test("an online node: tiles, uptime boxes and one fit", async (t) => {
  const { r, s, page } = await dashboard(t, { state: "problems" });
  assert.deepEqual(await page.locator(".tile .label").allInnerTexts(), ["TIER", "STORED", "HEALTH CHECKS 24 H", "DISK FREE"]);
  const kinds = await page.$$eval(".box .value", (els) => els.map((el) => el.className));
  assert.equal(kinds.length, 4);
  for (const k of kinds) assert.match(k, /^value (ok|warn|bad)$/);
  await s.advance(120000, 60000);
  await s.advance(100, 50);
  const over = await page.evaluate(() => document.documentElement.scrollHeight - innerHeight);
  assert.ok(over > 0, "an online node's overview is taller than the window");
  // The program prints the fit before it answers; give its output a moment.
  for (let i = 0; i < 50 && r.serve.said(/^fit /).length === 0; i++) await sleep(20);
  assert.deepEqual(r.serve.said(/^fit /), [`fit ${over}`]);
});

test("a move that the helper refuses shows its message in the card", async (t) => {
  const { s, page } = await dashboard(t, { pick: "not/a/full/path" });
  await s.nav("Node");
  await s.click("button", { hasText: "Move to another folder" });
  const card = page.locator(".stack > .card").nth(1);
  assert.match(await card.innerText(), /To\s+not\/a\/full\/path/);
  await s.click("button", { hasText: /^Move$/ });
  assert.ok((await card.locator(".err").innerText()).length > 0);
  assert.equal(await page.locator(".toast").count(), 0);
  assert.match(await card.innerText(), /^MOVE THE DATA/);
});

test("a move picked in the folder dialog runs through its phases", async (t) => {
  const { s, page } = await dashboard(t, { pick: "/mnt/new-disk", speed: 10 });
  await s.nav("Node");
  const card = page.locator(".stack > .card").nth(1);
  const before = await card.locator(".row.spread span").innerText();
  await s.click("button", { hasText: "Move to another folder" });
  assert.match(await card.innerText(), new RegExp(`From\\s+${before.replace(/[\\/.]/g, "\\$&")}\\s+To\\s+/mnt/new-disk`));
  await s.click("button", { hasText: /^Move$/ });
  assert.match(flat(await card.innerText()), /^MOVING THE DATA To \/mnt\/new-disk Step Copying about \d+ min left Done \d+\u00a0%/);
  const seen = new Set();
  await until(
    s,
    async () => {
      const heading = await card.locator("h2").innerText();
      if (heading === "MOVING THE DATA") seen.add((await card.locator(".pill").innerText()).trim());
      return heading === "DATA FOLDER";
    },
    { step: 2000, real: 200, tries: 150 },
  );
  assert.ok(seen.has("Copying") && seen.has("Checking"), [...seen].join(", "));
  assert.match(await card.locator(".row.spread span").innerText(), /^\/mnt\/new-disk/);
});

test("a cancelled folder dialog: one toast, reported to the helper once", async (t) => {
  const { r, s, page } = await dashboard(t);
  await s.nav("Node");
  await s.click("button", { hasText: "Move to another folder" });
  await s.click("button", { hasText: "Move to another folder" });
  assert.deepEqual(await page.locator(".toast").allInnerTexts(), ["cancelled by user"]);
  const reports = (await r.sim.reports()).map((body) => JSON.parse(body));
  assert.deepEqual(reports, [{ text: "500 cancelled by user" }]);
});

test("stop and start: refreshes 2 s and 8 s after each command", async (t) => {
  const { s, page } = await dashboard(t);
  await s.nav("Node");
  const buttons = () => page.locator(".stack > .card:last-child button").allInnerTexts();
  assert.deepEqual(await buttons(), ["Restart", "Stop", "Check for updates"]);
  let mark = s.mark();
  await s.click("button", { hasText: "Stop" });
  assert.equal(s.count("POST /api/node/stop"), 1);
  await s.advance(2000, 2000);
  assert.equal(s.since(mark, "GET /api/status").length, 1);
  assert.deepEqual(await buttons(), ["Start", "Check for updates"]);
  await s.advance(6000, 6000);
  assert.equal(s.since(mark, "GET /api/status").length, 2);

  mark = s.mark();
  await s.click("button", { hasText: "Start" });
  await s.advance(8000, 2000);
  assert.equal(s.since(mark, "GET /api/status").length, 2);
  assert.match(await page.locator(".facts").innerText(), /Running/);
});

test("settings are saved to the settings file; a refused save puts the controls back", async (t) => {
  const { r, s, page } = await dashboard(t);
  await page.locator("header .cog").click();
  await s.settle();
  const auto = page.locator('input[name="autostart"]');
  assert.equal(await auto.isChecked(), false, "the app does not start at log-in until asked");
  await page.locator('input[name="date"][value="us"]').check();
  await s.settle();
  const file = path.join(r.config, "orvix-node", "settings.json");
  assert.equal(JSON.parse(fs.readFileSync(file, "utf8")).date, "us");
  await auto.check();
  await s.settle();
  assert.equal(await auto.isChecked(), true);
  assert.ok(fs.existsSync(path.join(r.config, "autostart", "orvix-node.desktop")));

  const blocked = path.join(r.dir, "not-a-folder");
  fs.writeFileSync(blocked, "");
  const second = await dashboard(t, { config: blocked });
  await second.page.locator("header .cog").click();
  await second.s.settle();
  await second.page.locator('input[name="date"][value="us"]').check();
  await second.s.settle();
  assert.deepEqual(await second.page.locator(".toast").allInnerTexts(), ["the settings could not be saved"]);
  assert.equal(await second.page.locator('input[name="date"][value="eu"]').isChecked(), true);
});

test("logs: both units, refresh, and the 30 s check", async (t) => {
  const { s, page } = await dashboard(t);
  await s.nav("Logs");
  const pre = page.locator("main pre");
  const node = await pre.innerText();
  assert.ok(node.length > 0 && node !== "...");
  await s.click(".tabs button", { hasText: "Helper" });
  assert.equal(s.count("GET /api/logs/helper"), 1);
  assert.notEqual(await pre.innerText(), "...");
  await s.advance(30000, 30000);
  assert.equal(s.count("GET /api/logs/helper"), 2);
  await s.click(".tabs button", { hasText: "Refresh" });
  assert.equal(s.count("GET /api/logs/helper"), 3);
  assert.equal(s.count("GET /api/logs/node"), 1);
});

test("settings and logs with the keyboard alone: Tab, Enter, the arrows and Space", async (t) => {
  const { r, s, page } = await dashboard(t);
  const keys = page.keyboard;
  await tabTo(page, "header .cog");
  await keys.press("Enter");
  await s.settle();
  assert.equal(await page.locator("main .card.settings").count(), 1);

  // The group's focus is on the chosen form; an arrow chooses the other.
  await tabTo(page, 'input[name="date"]');
  await keys.press("ArrowDown");
  await s.settle();
  const file = path.join(r.config, "orvix-node", "settings.json");
  assert.equal(JSON.parse(fs.readFileSync(file, "utf8")).date, "us");
  await tabTo(page, 'input[name="autostart"]');
  await keys.press("Space");
  await s.settle();
  assert.equal(await page.locator('input[name="autostart"]').isChecked(), true);
  assert.ok(fs.existsSync(path.join(r.config, "autostart", "orvix-node.desktop")));

  // The log text takes the focus, and the keys scroll it.
  await tabTo(page, "#nav button:nth-child(4)");
  await keys.press("Enter");
  await s.settle();
  await tabTo(page, "main pre");
  const pre = page.locator("main pre");
  await pre.evaluate((el) => (el.scrollTop = 0));
  await keys.press("PageDown");
  await s.until(() => document.querySelector("main pre").scrollTop > 0);
});

// Another web site the user has open: its page is served from another port.
function otherSite(html) {
  const server = http.createServer((req, res) => res.writeHead(200, { "Content-Type": "text/html" }).end(html));
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` })),
  );
}

test("pages of other sites reach nothing: their forms, their fetches, a name rebound to the server", async (t) => {
  const r = await rig();
  t.after(() => r.stop());
  const target = r.serve.url + "api/node/stop";
  const site = await otherSite(
    `<form method="post" action="${target}"><input name="a" value="1"></form>` +
      `<form method="post" action="${r.serve.url}api/settings" enctype="text/plain">` +
      `<input name='{"date":"us","autostart":true,"x":"' value='"}'></form>`,
  );
  t.after(() => site.server.close());
  const port = new URL(r.serve.url).port;
  const rebinding = await launch(["--host-resolver-rules=MAP rebound.example 127.0.0.1"]);
  t.after(() => rebinding.close());
  const page = await rebinding.newPage();
  const nodeState = async () => (await r.sim.request("GET", "/v1/status")).node.state;

  await page.goto(site.url);
  const stop = await page.evaluate(
    (url) => fetch(url, { method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body: "{}" }).then(() => "sent"),
    target,
  );
  assert.equal(stop, "sent");
  for (const form of [0, 1]) {
    await page.goto(site.url);
    const [answer] = await Promise.all([
      page.waitForResponse((res) => res.url().startsWith(r.serve.url)),
      page.evaluate((i) => document.forms[i].submit(), form),
    ]);
    assert.equal(answer.status(), 403, `form ${form}`);
    assert.deepEqual(await answer.json(), { error: "sent by another site", why: "" });
  }

  const rebound = await page.goto(`http://rebound.example:${port}/`);
  assert.equal(rebound.status(), 403);
  assert.deepEqual(await rebound.json(), { error: "not addressed to this server", why: "" });
  const fromRebound = await page.evaluate(() => fetch("/api/node/stop", { method: "POST" }).then((res) => res.status));
  assert.equal(fromRebound, 403);

  assert.equal(await nodeState(), "active");
  assert.equal(fs.existsSync(path.join(r.config, "orvix-node", "settings.json")), false);
  assert.equal(fs.existsSync(path.join(r.config, "autostart", "orvix-node.desktop")), false);

  // The server's own page, at the address it printed, still does everything.
  await page.goto(r.serve.url);
  await page.locator(".card.status .pill", { hasText: "Online" }).waitFor();
  await page.locator("#nav button", { hasText: "Node" }).click();
  await page.locator("button", { hasText: "Stop" }).click();
  for (let i = 0; i < 100 && (await nodeState()) !== "inactive"; i++) await sleep(20);
  assert.equal(await nodeState(), "inactive");
});
