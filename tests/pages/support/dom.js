"use strict";
// Loads the page assets into jsdom for the unit tests.
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const ASSETS = path.join(__dirname, "..", "..", "..", "src", "assets");
const MIGRATION_HOST = "migrate.orvix.example";

// The build fills the migration host into the asset files; the tests do the same.
function asset(name) {
  return fs.readFileSync(path.join(ASSETS, name), "utf8").replaceAll("__MIGRATION_HOST__", MIGRATION_HOST);
}

// Run as a classic script, as the page does: its top-level declarations
// become globals (an eval of strict code would keep them to itself).
function run(window, source) {
  const script = window.document.createElement("script");
  script.textContent = source;
  window.document.body.append(script);
  script.remove();
}

function body(html) {
  return html.slice(html.indexOf("<body"), html.indexOf("</body>") + 7);
}

// The scripts a page loads, in its order: the toolkit, the views and the frame.
function scriptsOf(html) {
  return [...html.matchAll(/<script defer src="([^"]+)"><\/script>/g)].map((m) => m[1]);
}

// A window with lib.js loaded; `fetch` answers with `reply(url, init)`.
function libWindow(reply) {
  const dom = new JSDOM("<!doctype html><html><body></body></html>", {
    url: "http://127.0.0.1/",
    runScripts: "dangerously",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.fetch = async (url, init) => reply(url, init);
  run(window, asset("lib.js"));
  return window;
}

// The dashboard shell with its scripts run in it, each view's file among them. Requests are recorded
// and answered by `reply` (never answered when it returns undefined), so a
// test can set the page state itself and call the page's functions.
function appWindow(reply = () => undefined) {
  const html = asset("index.html");
  const dom = new JSDOM(`<!doctype html><html lang="en"><head></head>${body(html)}</html>`, {
    url: "http://127.0.0.1/",
    runScripts: "dangerously",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  const requests = [];
  window.fetch = (url, init = {}) => {
    requests.push({ method: init.method || "GET", url: String(url), body: init.body });
    const r = reply(String(url), init);
    return r === undefined ? new Promise(() => {}) : Promise.resolve(r);
  };
  for (const script of scriptsOf(html)) run(window, asset(script));
  return { window, requests, run: (code) => window.eval(code) };
}

asset.path = (name) => path.join(ASSETS, name);

module.exports = { asset, libWindow, appWindow, MIGRATION_HOST };
