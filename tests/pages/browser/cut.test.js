"use strict";
// A helper that breaks off mid-answer, behind the real program
// (orvix-devserve), in chromium: the status has gone out, but the page's
// read of the body must fail rather than end on half a document.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { launch } = require("../support/browser");
const { Devserve } = require("../support/programs");

const doc = '{"node":{"state":"active"},"relay":{"online":true},"updating":""}';
const chunk = (text) => text.length.toString(16) + "\r\n" + text + "\r\n";
const head = (fields) => "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + fields + "\r\n\r\n";

const answers = {
  whole: head("Content-Length: " + doc.length) + doc,
  "short of its length": head("Content-Length: 1000") + doc.slice(0, 13),
  "chunks cut short": head("Transfer-Encoding: chunked") + chunk(doc.slice(0, 20)),
};

// Answers every request with the bytes of the current case, then closes.
function cuttingHelper(socket) {
  const server = net.createServer((conn) => {
    conn.once("data", () => conn.end(answers[server.now]));
    conn.on("error", () => {});
  });
  return new Promise((resolve) => server.listen(socket, () => resolve(server)));
}

// What the page's fetch of the status came to: the body, or the failure.
const readStatus = () =>
  fetch("/api/status").then(
    (res) => res.text().then((body) => ({ status: res.status, body }), (err) => ({ status: res.status, failed: String(err) })),
    (err) => ({ failed: String(err) }),
  );

// The cutting helper behind orvix-devserve, and a browser; all gone after the test.
async function cutRig(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "orvix-cut-"));
  const socket = path.join(dir, "helper.sock");
  const helper = await cuttingHelper(socket);
  const serve = await new Devserve({ socket, config: path.join(dir, "config") }).start();
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await serve.stop();
    helper.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { helper, serve, page: await browser.newPage() };
}

test("a cut answer fails the page's read; a whole one reads whole", async (t) => {
  const { helper, serve, page } = await cutRig(t);
  await page.goto(serve.url + "app.css");

  helper.now = "whole";
  assert.deepEqual(await page.evaluate(readStatus), { status: 200, body: doc });
  for (const name of ["short of its length", "chunks cut short"]) {
    helper.now = name;
    const got = await page.evaluate(readStatus);
    assert.equal(got.status, 200, name);
    assert.match(got.failed || "", /TypeError/, `${name}: ${JSON.stringify(got)}`);
  }
});

test("the dashboard takes a cut status for a missing helper, never for a machine without a node", async (t) => {
  const { helper, serve, page } = await cutRig(t);
  // What the page shows once it has taken the answer: the start-up's own
  // renders may put the skeleton back for a moment, so the text is taken
  // when it is seen.
  const shown = async () => {
    const seen = await page.waitForFunction(() => {
      const text = document.querySelector("main").innerText.replace(/\s+/g, " ").trim();
      return /^(NO HELPER|No node)/i.test(text) && text;
    });
    return seen.jsonValue();
  };
  for (const name of ["short of its length", "chunks cut short"]) {
    helper.now = name;
    await page.goto(serve.url);
    assert.equal(await shown(), "NO HELPER The Orvix helper is not running on this machine.", name);
  }
  // The page keeps asking while it holds no status, and takes the whole answer.
  helper.now = "whole";
  await page.locator(".card.status .pill", { hasText: "Online" }).waitFor();
});
