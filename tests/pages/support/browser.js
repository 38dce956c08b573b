"use strict";
// Browser side of the page tests: Debian's chromium driven by playwright-core,
// the page's clock under the test's control, and a scripted helper that
// answers the page's /api requests.
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { asset, MIGRATION_HOST } = require("./dom");

const CHROMIUM = process.env.ORVIX_CHROMIUM || "/usr/bin/chromium";
const START = new Date("2026-12-15T10:00:00Z").getTime();

// `args` adds switches of chromium's own.
function launch(args = []) {
  // Playwright gives every launch a fresh user-data-dir of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...args,
    ],
  });
}

// Lets a test say whether the window is shown and focused. The page asks
// document.visibilityState and document.hasFocus(); a headless browser has no
// window to hide, so those two answer from here.
function windowStateScript() {
  let shown = true;
  let focused = true;
  Object.defineProperty(Document.prototype, "visibilityState", {
    configurable: true,
    get: () => (shown ? "visible" : "hidden"),
  });
  Object.defineProperty(Document.prototype, "hidden", { configurable: true, get: () => !shown });
  Document.prototype.hasFocus = () => focused;
  window.__window = (state) => {
    if (state.focused === false && focused) {
      focused = false;
      window.dispatchEvent(new Event("blur"));
    }
    if (state.shown !== undefined && state.shown !== shown) {
      shown = state.shown;
      document.dispatchEvent(new Event("visibilitychange"));
    }
    if (state.focused === true && !focused) {
      focused = true;
      window.dispatchEvent(new Event("focus"));
    }
  };
  // Counts the page's requests as they are made and those whose answer the
  // page has not yet acted on, so that a test can wait until it has acted on
  // all of them. An answer is over when its body has been read (or at once
  // for the answers the toolkit does not read); the page's own code after
  // that runs in the same turn, before the test looks again.
  window.__calls = 0;
  window.__out = 0;
  const done = () => window.__out--;
  const reading = new WeakSet();
  const text = Response.prototype.text;
  Response.prototype.text = function () {
    const p = text.call(this);
    if (reading.has(this)) {
      reading.delete(this);
      p.then(done, done);
    }
    return p;
  };
  const fetch = window.fetch;
  window.fetch = function (input, init) {
    window.__calls++;
    window.__out++;
    return fetch.call(this, input, init).then(
      (res) => {
        if (res.status === 204 || String(input).startsWith("/api/report")) done();
        else reading.add(res);
        return res;
      },
      (err) => {
        done();
        throw err;
      },
    );
  };
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

function reply(status, json) {
  return { status, json };
}

function fail(status, error, why) {
  return reply(status, why === undefined ? { error, why: "" } : { error, why });
}

// A page in a fresh context whose /api requests go to `answer` handlers, keyed
// "METHOD /path". A handler returns a reply, or `hold()` to keep the request
// waiting until the test lets it go. With `base` (the address of a running
// orvix-devserve) the pages and every request without a handler go to the
// program itself; they pass through the test so that it can count them.
class Scripted {
  constructor(browser, options = {}) {
    this.browser = browser;
    this.options = options;
    this.requests = [];
    this.answered = 0;
    this.held = [];
    this.handlers = new Map();
    this.base = options.base ? new URL(options.base) : null;
    if (this.base) return;
    this.answer("GET /api/app", () => reply(200, { serial: 117, update: false, updating: "" }));
    this.answer("GET /api/settings", () => reply(200, { date: "eu", autostart: true }));
    this.answer("GET /api/status", () => fail(503, "not ready yet"));
    this.answer("POST /api/code", () => reply(200, { code: "K7Q-22X", in_account: false }));
    this.answer("POST /api/fit", () => reply(204));
    this.answer("POST /api/report", () => reply(204));
    this.answer("GET /api/logs/node", () => reply(200, { lines: ["node line 1", "node line 2"] }));
    this.answer("GET /api/logs/helper", () => reply(200, { lines: ["helper line"] }));
  }

  answer(key, handler) {
    this.handlers.set(key, handler);
    return this;
  }

  status(doc) {
    return this.answer("GET /api/status", () => reply(200, doc));
  }

  hold() {
    return { hold: true };
  }

  async open() {
    this.context = await this.browser.newContext({
      viewport: { width: 480, height: 565 },
      colorScheme: this.options.colorScheme || "dark",
      locale: "en-GB",
      timezoneId: this.options.timezoneId || "Europe/Berlin",
    });
    this.origin = this.base ? this.base.origin : "http://localhost";
    await this.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: this.origin });
    this.page = await this.context.newPage();
    this.errors = [];
    this.page.on("pageerror", (e) => this.errors.push(e));
    await this.page.addInitScript(windowStateScript);
    await this.page.clock.install({ time: START });
    await this.page.clock.pauseAt(START + 1000);
    await this.page.route("**/*", (route) => this.route(route));
    await this.page.goto(this.origin + "/");
    await this.settle();
    return this.page;
  }

  async route(route) {
    const req = route.request();
    const url = new URL(req.url());
    if (url.origin !== this.origin) return route.abort();
    if (this.base && !url.pathname.startsWith("/api/")) return route.continue();
    if (!url.pathname.startsWith("/api/")) {
      const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
      const type = TYPES[path.extname(name)];
      if (!type || name.includes("/")) return route.fulfill({ status: 404, body: "not found" });
      const body = type === "image/png" ? fs.readFileSync(asset.path(name)) : asset(name);
      return route.fulfill({ status: 200, contentType: type, body });
    }
    const key = req.method() + " " + url.pathname;
    const entry = {
      key,
      method: req.method(),
      path: url.pathname + url.search,
      body: req.postData() ? JSON.parse(req.postData()) : undefined,
      type: req.headers()["content-type"],
    };
    this.requests.push(entry);
    const handler = this.handlers.get(key);
    if (!handler && this.base) return this.pass(route);
    const out = handler ? await handler(entry) : fail(404, "no such route in the scripted helper");
    if (out.hold) {
      await new Promise((resolve) => this.held.push(resolve));
      return this.send(route, entry, this.handlers.get(key)(entry));
    }
    return this.send(route, entry, out);
  }

  async send(route, entry, out) {
    const headers = out.status === 204 ? {} : { "content-type": "application/json" };
    const body = out.status === 204 ? "" : out.raw !== undefined ? out.raw : JSON.stringify(out.json) + "\n";
    try {
      await route.fulfill({ status: out.status, headers, body });
    } finally {
      this.answered++;
    }
  }

  async pass(route) {
    try {
      const response = await route.fetch({ maxRedirects: 0, timeout: 30000 });
      await route.fulfill({ response });
    } catch {
      await route.abort().catch(() => {});
    } finally {
      this.answered++;
    }
  }

  // Lets every held request go, answered by the handlers as they are now.
  release() {
    const held = this.held.splice(0);
    for (const go of held) go();
  }

  // Waits until every request the page has made has been answered and the
  // page has acted on the answers.
  // Opens a view through its nav button and waits for what it asks.
  async nav(label) {
    await this.page.locator("#nav button", { hasText: label }).click();
    await this.settle();
  }

  // Clicks what the selector finds and waits for what the click asks.
  async click(selector, options) {
    await this.page.locator(selector, options).click();
    await this.settle();
  }

  async settle() {
    let before = null;
    for (let i = 0; i < 1500; i++) {
      const { calls, out } = await this.page.evaluate(() => ({ calls: window.__calls, out: window.__out }));
      const held = this.held.length;
      const now = calls + "/" + out;
      if (calls === this.answered + held && out <= held && now === before) return;
      before = now;
      await new Promise((r) => setTimeout(r, 5));
    }
    throw new Error("the page's requests did not settle");
  }

  // Runs the page's clock forward in steps, letting the page's requests be
  // answered after each step as they would be in real time.
  async advance(ms, step = 1000) {
    for (let done = 0; done < ms; done += step) {
      await this.page.clock.runFor(Math.min(step, ms - done));
      await this.settle();
    }
  }

  // Waits, in real time, until `fn` holds in the page.
  async until(fn, arg) {
    for (let i = 0; i < 500; i++) {
      if (await this.page.evaluate(fn, arg)) return;
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error("timed out waiting for " + fn);
  }

  count(key) {
    return this.requests.filter((r) => r.key === key).length;
  }

  since(mark, key) {
    return this.requests.slice(mark).filter((r) => r.key === key);
  }

  mark() {
    return this.requests.length;
  }

  async window(state) {
    await this.page.evaluate((s) => window.__window(s), state);
    await this.settle();
  }

  async close() {
    if (this.context) await this.context.close();
  }
}

// Presses Tab, as a keyboard user does, until the focus is on an element that
// the selector finds; fails when a full round of the page does not get there.
async function tabTo(page, selector) {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((sel) => !!document.activeElement && document.activeElement.matches(sel), selector)) return;
  }
  throw new Error("the Tab key never reaches " + selector);
}

// Whether the element that the locator finds has the keyboard focus.
function focused(locator) {
  return locator.evaluate((el) => el === document.activeElement);
}

// Text with its runs of white space folded to one blank.
const flat = (text) => text.replace(/[ \t\n\r]+/g, " ").trim();

module.exports = { launch, Scripted, flat, reply, fail, tabTo, focused, START, MIGRATION_HOST };
