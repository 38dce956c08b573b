"use strict";
// The wizard pages as a user meets them: orvix-devserve serves a wizard face
// with the wizard's real local API, the helper program is orvix-helper-sim
// (behind support/gated-helper), and chromium shows the page with its clock
// under the test's control, so that the 500 ms polls run when a test says.
// The programs come from the build folder (support/programs.js); the pages
// are those that the build compiled in.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { spawn } = require("node:child_process");
const { launch, tabTo, focused, START } = require("./browser");
const { BUILD, program } = require("./programs");

const GATED = path.join(__dirname, "gated-helper");

// The migration site address the build was configured with; the build fills
// its host into the pages.
function migrationUrl() {
  try {
    const cache = fs.readFileSync(path.join(BUILD, "CMakeCache.txt"), "utf8");
    const m = /^ORVIX_MIGRATION_URL:[A-Z]+=(.*)$/m.exec(cache);
    if (m) return m[1];
  } catch {
    // A build folder without a cache has the default address.
  }
  return "https://migrate.orvix.example/";
}
const MIGRATION_URL = migrationUrl();
const MIGRATION_HOST = new URL(MIGRATION_URL).hostname;

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Blanks and line breaks of the layout as one blank; no-break spaces stay.
const flat = (text) => text.replace(/[ \t\n\r]+/g, " ").trim();

// One wizard: its own devserve (a successful run refuses every later one, so
// no two tests share a wizard) and its own browser context.
class Wizard {
  // face: "setup" or "remove". options: env (for devserve and so the helper),
  // gated (hold the helper's output until released), colorScheme,
  // before(page) (routes to set up before the page loads).
  constructor(browser, face, options = {}) {
    this.browser = browser;
    this.face = face;
    this.options = options;
    this.out = [];
    this.requests = [];
  }

  async start() {
    this.gate = fs.mkdtempSync(path.join(os.tmpdir(), "orvix-gate-"));
    const env = {
      ...process.env,
      ORVIX_SIM_PACE_MS: "0",
      ORVIX_TEST_SIM: program("orvix-helper-sim"),
      ...(this.options.gated ? { ORVIX_TEST_GATE: this.gate } : {}),
      ...this.options.env,
    };
    const devserve = program("orvix-devserve");
    const child = spawn(devserve, ["--face", this.face, "--helper", GATED], {
      cwd: this.gate,
      env,
      stdio: ["ignore", "pipe", "inherit"],
    });
    this.server = child;
    this.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal || code)));
    const lines = readline.createInterface({ input: child.stdout });
    this.url = await new Promise((resolve, reject) => {
      child.on("error", reject);
      child.on("exit", () => reject(new Error("orvix-devserve ended before it served: " + devserve)));
      lines.once("line", resolve);
    });
    lines.on("line", (line) => this.out.push(line));
  }

  async open() {
    await this.start();
    this.context = await this.browser.newContext({
      viewport: { width: 560, height: 560 },
      colorScheme: this.options.colorScheme || "dark",
      locale: "en-GB",
    });
    await this.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(this.url).origin });
    this.page = await this.context.newPage();
    this.errors = [];
    this.page.on("pageerror", (e) => this.errors.push(e));
    this.page.on("request", (req) => {
      const url = new URL(req.url());
      if (!url.pathname.startsWith("/api/")) return;
      const body = req.postData();
      this.requests.push({
        key: req.method() + " " + url.pathname,
        query: Object.fromEntries(url.searchParams),
        body: body ? JSON.parse(body) : undefined,
      });
    });
    await this.page.clock.install({ time: START });
    await this.page.clock.pauseAt(START + 1000);
    if (this.options.before) await this.options.before(this.page);
    await this.page.goto(this.url + (this.face === "setup" ? "setup.html" : "remove.html"));
    return this;
  }

  // Waits in real time until `check` gives a truthy value, and gives it.
  async until(check, what) {
    for (let i = 0; i < 500; i++) {
      const got = await check();
      if (got) return got;
      await pause(20);
    }
    throw new Error("timed out waiting for " + what);
  }

  // As `until`, running the page's clock by one poll interval each round, so
  // that the page asks for the wizard's state as it does every 500 ms.
  async polled(check, what) {
    for (let i = 0; i < 500; i++) {
      const got = await check();
      if (got) return got;
      await this.page.clock.runFor(500);
      await pause(20);
    }
    throw new Error("timed out waiting for " + what);
  }

  // The wizard's state as it serves it to the page.
  async state() {
    const res = await fetch(this.url + "api/setup");
    return res.json();
  }

  // Lets the helper's first `n` output lines through the gate.
  release(n) {
    for (let i = 1; i <= n; i++) fs.writeFileSync(path.join(this.gate, String(i)), "");
  }

  releaseAll() {
    fs.writeFileSync(path.join(this.gate, "all"), "");
  }

  // The titles of the cards on screen, as written (the style sets them in capitals).
  titles() {
    return this.page.locator("main .card > h2").allTextContents();
  }

  async title() {
    return (await this.titles())[0];
  }

  // Waits until the view with this card title is on screen.
  async view(title) {
    await this.until(async () => (await this.titles()).includes(title), "the view " + title);
  }

  // As `view`, for a view that comes with a poll of the wizard's state.
  async polledView(title) {
    await this.polled(async () => (await this.titles()).includes(title), "the view " + title);
  }

  // The words of the first element that `selector` finds, as written, one
  // blank between the texts of separate nodes.
  async text(selector = "main") {
    const parts = await this.page.locator(selector).first().evaluate((el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      const out = [];
      while (walker.nextNode()) out.push(walker.currentNode.data);
      return out;
    });
    return flat(parts.join(" "));
  }

  button(name) {
    return this.page.getByRole("button", { name, exact: true });
  }

  // Names of the buttons in the button row, in order.
  async buttons() {
    return this.page.locator("main .actions button").allInnerTexts();
  }

  async click(name) {
    await this.button(name).click();
  }

  sent(key) {
    return this.requests.filter((r) => r.key === key);
  }

  // The lines devserve printed after its address, such as "open ADDRESS".
  printed() {
    return this.out.slice();
  }

  async close() {
    if (this.context) await this.context.close();
    if (this.server) {
      this.releaseAll();
      if (this.server.exitCode === null && this.server.signalCode === null) this.server.kill("SIGTERM");
      await this.exited;
    }
    if (this.gate) fs.rmSync(this.gate, { recursive: true, force: true });
  }
}

// Opens a wizard for the test and closes it after the test.
async function wizard(t, browser, face, options) {
  const w = new Wizard(browser, face, options);
  t.after(() => w.close());
  return w.open();
}

// Answers the page's requests to `pathname` with the wizard's real reply,
// changed by `change(json)`.
async function alter(page, pathname, change) {
  await page.route(
    (url) => url.pathname === pathname,
    async (route) => {
      const res = await route.fetch();
      const json = await res.json();
      await route.fulfill({ response: res, json: change(json) });
    },
  );
}

// Keeps the page's requests to `pathname` waiting; the returned function lets
// them go on to the wizard.
async function hold(page, pathname) {
  let go;
  const gate = new Promise((resolve) => (go = resolve));
  await page.route(
    (url) => url.pathname === pathname,
    async (route) => {
      await gate;
      await route.continue();
    },
  );
  return go;
}

module.exports = { launch, wizard, alter, hold, flat, tabTo, focused, MIGRATION_URL, MIGRATION_HOST };
