"use strict";
// The History view in chromium: against a scripted route, filled, empty and
// with gaps, in both colour schemes, accessible and used by the keyboard
// alone; and against orvix-devserve, whose samples of the simulated helper
// fill it.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, Scripted, reply, fail, tabTo, focused, START, flat } = require("../support/browser");
const { status } = require("../support/fixtures");
const { history } = require("../support/history");
const { findings } = require("../support/axe");
const { rig } = require("../support/programs");

const NBSP = "\u00a0";
const TO = START / 1000;
let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  await browser.close();
});

async function historyView(t, answer, options) {
  const s = new Scripted(browser, options);
  s.status(status({}, START));
  s.answer("GET /api/history", answer);
  t.after(() => s.close());
  await s.open();
  await s.nav("History");
  return s;
}

const bySpan = (gaps) => (req) => reply(200, history(new URL("http://x" + req.path).searchParams.get("span"), TO, gaps));
const readouts = (s) => s.page.locator(".readout").allInnerTexts();

for (const scheme of ["dark", "light"]) {
  test(`a filled history in the ${scheme} scheme: charts, spans in one click, axe-clean`, async (t) => {
    const s = await historyView(t, bySpan(), { colorScheme: scheme });
    assert.deepEqual(await s.page.locator("main .card h2").allInnerTexts(), ["STORED", "TRAFFIC", "ONLINE"]);
    assert.equal(await s.page.locator(".chart svg path.series").count(), 3);
    assert.ok((await s.page.locator(".chart rect.gap").count()) >= 2 * 2, "both time charts draw the two gaps");
    assert.deepEqual(await findings(s.page), []);
    for (const [label, span] of [["7 days", "7d"], ["30 days", "30d"], ["1 year", "1y"], ["24 hours", "24h"]]) {
      await s.click(".tabs button", { hasText: label });
      assert.match(s.requests.at(-1).path, new RegExp(`^/api/history\\?span=${span}&zone=`));
      assert.equal(await s.page.locator('.tabs button[aria-pressed="true"]').innerText(), label);
      assert.equal(await s.page.locator(".chart").count(), 3, span);
    }
    assert.deepEqual(s.errors, []);
  });

  test(`an empty history says so in the ${scheme} scheme, axe-clean`, async (t) => {
    const s = await historyView(t, () => reply(200, { ...history("24h", TO), at: [], n: [], why: [], used: [], down: [], up: [], online: [], active: [] }), {
      colorScheme: scheme,
    });
    assert.equal(await s.page.locator(".chart").count(), 0);
    assert.match(flat(await s.page.locator("main").innerText()), /No history for this span yet: the app keeps the node's figures/);
    assert.deepEqual(await findings(s.page), []);
  });
}

test("the pointer reads out the point under it, a gap with its reason", async (t) => {
  const s = await historyView(t, bySpan([[50000, 40000, "no_helper"], [20000, 10000, "absent"]]));
  const chart = s.page.locator(".chart").first();
  const box = await chart.boundingBox();
  const at = async (secondsAgo) => {
    const x = box.x + box.width * (1 - secondsAgo / 86400);
    await s.page.mouse.move(x, box.y + box.height / 2);
    return (await readouts(s))[0];
  };
  assert.match(await at(45000), /: No helper$/);
  assert.match(await at(15000), / to .*: App not running$/);
  assert.match(await at(60000), new RegExp(`: 1\\.\\d\\d${NBSP}TB$`));
  // The traffic chart's cursor follows the same time.
  assert.match((await readouts(s))[1], /: down \d+, up \d+ Mbit\/s$/);
  await s.page.mouse.move(0, 0);
  assert.equal(await s.page.locator(".chart .cursor").first().getAttribute("visibility"), "hidden");
});

test("keyboard only: the span buttons and the charts' readouts", async (t) => {
  const s = await historyView(t, bySpan());
  await tabTo(s.page, '.tabs button[data-key="span-7d"]');
  await s.page.keyboard.press("Enter");
  await s.settle();
  assert.match(s.requests.at(-1).path, /^\/api\/history\?span=7d&zone=/);
  assert.ok(await focused(s.page.locator('.tabs button[data-key="span-7d"]')), "the focus stays on the span");
  await tabTo(s.page, '.chart[data-key="chart-stored"]');
  const stored = s.page.locator('.chart[data-key="chart-stored"]');
  const latest = await stored.getAttribute("aria-valuetext");
  await s.page.keyboard.press("Home");
  const first = await stored.getAttribute("aria-valuetext");
  assert.notEqual(first, latest);
  assert.equal(await stored.getAttribute("aria-valuenow"), "0");
  assert.equal((await readouts(s))[0], first);
  await s.page.keyboard.press("ArrowRight");
  assert.equal(await stored.getAttribute("aria-valuenow"), "1");
  await s.page.keyboard.press("End");
  assert.equal(await stored.getAttribute("aria-valuetext"), latest);
  await tabTo(s.page, '.chart[data-key="chart-days"]');
  const days = s.page.locator('.chart[data-key="chart-days"]');
  await s.page.keyboard.press("ArrowLeft");
  assert.match(await days.getAttribute("aria-valuetext"), /^\d\d\.\d\d\.\d{4}: (online .*, running .*|no record)$/);
  assert.deepEqual(await findings(s.page), []);
});

// West of UTC in the morning, today in UTC began hours after the user's:
// the page says its zone, and the day the route counted from the user's
// midnight is today on the strip.
test("the user's days west of UTC: the zone in the request, today under today's date", async (t) => {
  // START is 10:00 UTC on 15 December: 02:00 in Los Angeles, at -08:00.
  const midnight = Date.UTC(2026, 11, 15, 8) / 1000;
  const s = await historyView(
    t,
    () => reply(200, { ...history("24h", TO), days: { at: [midnight - 86400, midnight], n: [5760, 480], online: [0.5, 1], active: [1, 0.5] } }),
    { timezoneId: "America/Los_Angeles" },
  );
  assert.match(s.requests.at(-1).path, /&zone=-480(,|$)/);
  const days = s.page.locator('.chart[data-key="chart-days"]');
  assert.equal(await days.getAttribute("aria-valuetext"), `15.12.2026: online 100${NBSP}%, running 50.0${NBSP}%`);
  await days.focus();
  await s.page.keyboard.press("ArrowLeft");
  assert.equal(await days.getAttribute("aria-valuetext"), `14.12.2026: online 50.0${NBSP}%, running 100${NBSP}%`);
});

test("a history that cannot be read says so and why, the spans still there", async (t) => {
  const s = await historyView(t, () => fail(503, "the history file is in use by another program"));
  assert.equal(await s.page.locator("main .err").innerText(), "The history cannot be read now: the history file is in use by another program.");
  assert.equal(await s.page.locator(".tabs button").count(), 4);
  assert.deepEqual(await findings(s.page), []);
});

test("a refused span shows the route's error", async (t) => {
  const s = await historyView(t, () => fail(400, "span: 24h, 7d, 30d or 1y"));
  assert.equal(await s.page.locator("main .err").innerText(), "span: 24h, 7d, 30d or 1y");
});

test("against orvix-devserve sampling the simulated helper, the view fills", async (t) => {
  const r = await rig({ sample: true });
  t.after(() => r.stop());
  const s = new Scripted(browser, { base: r.serve.url });
  t.after(() => s.close());
  await s.open();
  await s.nav("History");
  // The first read is made at once; the view asks again at each status refresh.
  for (let i = 0; i < 100 && (await s.page.locator(".chart").count()) === 0; i++) {
    await new Promise((done) => setTimeout(done, 100));
    await s.click('.tabs button[data-key="span-7d"]');
    await s.click('.tabs button[data-key="span-24h"]');
  }
  assert.equal(await s.page.locator(".chart").count(), 3);
  assert.match((await readouts(s))[0], new RegExp(`^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d: [\\d.]+${NBSP}(GB|TB)$`));
});
