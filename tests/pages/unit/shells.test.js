"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { asset } = require("../support/dom");

// The folder is compiled into the program whole, so nothing else may lie in it.
test("the asset folder holds only the page files", () => {
  const allowed = new Set([
    "index.html",
    "app.js",
    "status.js",
    "format.js",
    "overview.js",
    "node.js",
    "account.js",
    "logs.js",
    "history.js",
    "settings.js",
    "setup.html",
    "setup.js",
    "remove.html",
    "remove.js",
    "lib.js",
    "app.css",
    "mark.svg",
    "tray.png",
    "tray-warn.png",
    "tray-bad.png",
  ]);
  const extra = fs.readdirSync(path.dirname(asset.path("lib.js"))).filter((f) => !allowed.has(f));
  assert.deepEqual(extra, []);
});

test("the three shells load the style sheet, then the toolkit and their scripts, deferred", () => {
  const cases = [
    [
      "index.html",
      "Orvix Node",
      "",
      ["status.js", "format.js", "overview.js", "node.js", "account.js", "logs.js", "history.js", "settings.js", "app.js"],
      true,
      null,
    ],
    ["setup.html", "Orvix Node Setup", "setup", ["setup.js"], false, "ver"],
    ["remove.html", "Remove Orvix Node", "setup", ["remove.js"], false, null],
  ];
  for (const [file, title, bodyClass, scripts, hasNav, extra] of cases) {
    const { document } = new JSDOM(asset(file)).window;
    assert.equal(document.documentElement.lang, "en", file);
    assert.equal(document.characterSet, "UTF-8", file);
    assert.equal(document.querySelector('meta[name="viewport"]').content, "width=device-width, initial-scale=1");
    assert.equal(document.title, title);
    const head = [...document.head.querySelectorAll("link, script")].map((el) =>
      el.tagName === "LINK" ? el.getAttribute("href") : [el.getAttribute("src"), el.defer],
    );
    assert.deepEqual(head, ["app.css", ["lib.js", true], ...scripts.map((script) => [script, true])], file);
    assert.equal(document.body.className, bodyClass, file);
    const header = document.querySelector("body > header");
    const mark = header.firstElementChild;
    assert.deepEqual([mark.tagName, mark.getAttribute("src"), mark.getAttribute("alt"), mark.className], ["IMG", "mark.svg", "", "mark"]);
    assert.equal(header.querySelector("h1").textContent, title);
    assert.equal(header.children.length, extra ? 3 : 2, file);
    if (extra) assert.deepEqual([header.children[2].id, header.children[2].className], [extra, extra]);
    const nav = document.querySelector("nav");
    assert.equal(Boolean(nav), hasNav, file);
    if (nav) assert.deepEqual([nav.id, nav.className, nav.children.length], ["nav", "nav", 0]);
    const main = document.querySelector("main");
    assert.deepEqual([main.id, main.children.length], ["main", 0]);
  }
});

test("the tray icon is a 64 x 64 RGBA PNG", () => {
  const png = fs.readFileSync(asset.path("tray.png"));
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  assert.equal(png.readUInt32BE(16), 64);
  assert.equal(png.readUInt32BE(20), 64);
  assert.equal(png[24], 8, "8 bits a channel");
  assert.equal(png[25], 6, "colour type RGBA");
});

test("the mark is a 40 x 20 gradient from #5786FF to #885EFF", () => {
  const { document } = new JSDOM(asset("mark.svg"), { contentType: "image/svg+xml" }).window;
  const svg = document.documentElement;
  assert.equal(svg.getAttribute("viewBox"), "0 0 40 20");
  const stops = [...document.querySelectorAll("linearGradient stop")].map((s) => s.getAttribute("stop-color").toUpperCase());
  assert.deepEqual(stops, ["#5786FF", "#885EFF"]);
});
