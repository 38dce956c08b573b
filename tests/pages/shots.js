"use strict";
// Screenshots of every dashboard view in both schemes at the window's default
// size, for looking at the page: node shots.js [folder] (default ./shots).
const fs = require("node:fs");
const path = require("node:path");
const { launch, Scripted, reply, START } = require("./support/browser");
const { status, GiB, LONG, LONG_NEW, LONG_CODE } = require("./support/fixtures");
const { history } = require("./support/history");

const out = path.resolve(process.argv[2] || path.join(__dirname, "shots"));

const VIEWS = [
  ["overview", "Overview"],
  ["node", "Node"],
  ["account", "Account"],
  ["settings", null],
  ["logs", "Logs"],
];

const logLines = Array.from({ length: 40 }, (_, i) => {
  const t = new Date(START - (40 - i) * 61000).toISOString().slice(0, 19).replace("T", " ");
  return `${t} piece ${(0x3f00a + i * 977).toString(16)} stored, ${(i * 37) % 900} KiB, audit ok`;
});

async function main() {
  fs.mkdirSync(out, { recursive: true });
  const browser = await launch();
  try {
    for (const scheme of ["dark", "light"]) {
      for (const [view, label] of VIEWS) {
        const s = new Scripted(browser, { colorScheme: scheme });
        s.status(
          status(
            {
              problems: view === "node" ? [{ code: "clock_off", detail: "2.4 s ahead" }] : [],
              move:
                view === "node"
                  ? { phase: "copy", to: "D:\\Orvix\\data", total: 420 * GiB, done: 120 * GiB }
                  : null,
              node: { data: "C:\\ProgramData\\Orvix\\data" },
            },
            START,
          ),
        );
        s.answer("GET /api/logs/node", () => reply(200, { lines: logLines }));
        await s.open();
        if (label) await s.page.locator("#nav button", { hasText: label }).click();
        else await s.page.locator("header .cog").click();
        await s.settle();
        await s.page.mouse.move(0, 560);
        await s.page.screenshot({ path: path.join(out, `${view}-${scheme}.png`) });
        await s.close();
      }
      // The History view over a month, with the cursor on a point, and empty.
      for (const [name, span, full] of [
        ["history", "30d", true],
        ["history-empty", "24h", false],
      ]) {
        const hs = new Scripted(browser, { colorScheme: scheme });
        hs.status(status({}, START));
        hs.answer("GET /api/history", (req) => {
          const asked = new URL("http://x" + req.path).searchParams.get("span");
          const r = history(asked, START / 1000);
          if (!full) for (const k of ["at", "n", "why", "used", "down", "up", "online", "active"]) r[k] = [];
          return reply(200, r);
        });
        await hs.open();
        await hs.page.locator("#nav button", { hasText: "History" }).click();
        await hs.settle();
        if (span !== "24h") {
          await hs.page.locator(".tabs button", { hasText: "30 days" }).click();
          await hs.settle();
        }
        const chart = hs.page.locator(".chart").first();
        if (full) {
          const box = await chart.boundingBox();
          await hs.page.mouse.move(box.x + box.width * 0.62, box.y + box.height / 2);
        } else {
          await hs.page.mouse.move(0, 560);
        }
        await hs.page.screenshot({ path: path.join(out, `${name}-${scheme}.png`), fullPage: full });
        await hs.close();
      }
      // A node waiting to be added, with its code.
      const s = new Scripted(browser, { colorScheme: scheme });
      s.status(status({ relay: { online: false, stats: null }, node: { capacity: 0 } }, START));
      await s.open();
      await s.page.screenshot({ path: path.join(out, `waiting-${scheme}.png`) });
      await s.close();
      // Long words from the helper: each must stay inside its tile or card.
      for (const [view, label] of VIEWS.slice(0, 3)) {
        const long = new Scripted(browser, { colorScheme: scheme });
        long.status(status(view === "account" ? LONG_NEW : LONG, START));
        long.answer("POST /api/code", () => reply(200, { code: LONG_CODE, in_account: false }));
        await long.open();
        await long.page.locator("#nav button", { hasText: label }).click();
        await long.settle();
        await long.page.screenshot({ path: path.join(out, `long-${view}-${scheme}.png`), fullPage: true });
        await long.close();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(out);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
