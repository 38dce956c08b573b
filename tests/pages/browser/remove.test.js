"use strict";
// The removal wizard as a user walks it, in chromium, against orvix-devserve's
// remove face with orvix-helper-sim as the helper program.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, wizard, hold, tabTo, focused } = require("../support/wizard");

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  await browser.close();
});

const removal = (t, options) => wizard(t, browser, "remove", options);

const NOTE = "The data belongs to this node's key, a new install cannot use it.";
const SETTINGS = "Delete the settings and the node's key";
const STORED = "Delete the stored data";

const box = (w, name) => w.page.getByRole("checkbox", { name });

async function ready(w) {
  await w.until(() => w.button("Remove").isEnabled(), "Remove to be enabled");
}

// The choices on screen as [label, folder, ticked].
function choices(w) {
  return w.page.locator("main label.choice").evaluateAll((labels) =>
    labels.map((l) => [l.querySelector("span").firstChild.textContent, l.querySelector(".mono").textContent, l.querySelector("input").checked]),
  );
}

const notes = (w) => w.page.locator("main .card p.small.muted").allTextContents();

test("the choose view offers the settings, and the stored data only when there is some", async (t) => {
  const cases = [
    {
      name: "a node with stored data",
      machine: "node",
      choices: [
        [SETTINGS, "/etc/orvix", false],
        [STORED, "/var/lib/orvix/data", false],
      ],
    },
    { name: "no stored data", machine: "fresh", choices: [[SETTINGS, "/etc/orvix", false]] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const w = await removal(t, { env: { ORVIX_SIM_MACHINE: c.machine } });
      await ready(w);
      assert.deepEqual(await w.titles(), ["Uninstall"]);
      assert.equal(await w.text("main .card > p"), "Stops the node and removes it from this computer.");
      assert.deepEqual(await choices(w), c.choices);
      assert.deepEqual(await w.buttons(), ["Cancel", "Remove"]);
      assert.deepEqual(await notes(w), []);

      // The note about the key shows only while the settings go and the data stays.
      await box(w, SETTINGS).check();
      assert.deepEqual(await notes(w), c.choices.length === 2 ? [NOTE] : []);
      if (c.choices.length === 2) {
        await box(w, STORED).check();
        assert.deepEqual(await notes(w), []);
        await box(w, SETTINGS).uncheck();
        assert.deepEqual(await notes(w), []);
      }
      assert.deepEqual(w.errors, []);
    });
  }
});

test("before the plan arrives the main button reads Checking... and is disabled", async (t) => {
  let go;
  const w = await removal(t, { before: async (page) => (go = await hold(page, "/api/setup/remove-plan")) });
  await w.until(() => w.button("Checking...").count(), "the Checking... button");
  assert.equal(await w.button("Checking...").isDisabled(), true);
  assert.equal(await w.page.locator("main label.choice").count(), 0);
  go();
  await ready(w);
});

test("a removal plan that fails shows the helper's message and Remove stays disabled", async (t) => {
  const w = await removal(t, { env: { ORVIX_SIM_MACHINE: "bogus" } });
  await w.until(() => w.page.locator("main > p.err").count(), "the error line");
  assert.equal(await w.text("main > p.err"), "ORVIX_SIM_MACHINE: fresh, node or classic, not bogus");
  assert.equal(await w.button("Remove").isDisabled(), true);
  assert.equal(await w.page.locator("main label.choice").count(), 0);
});

test("Remove with nothing ticked removes at once and shows what the helper said", async (t) => {
  const w = await removal(t, { gated: true });
  await ready(w);
  await w.click("Remove");
  await w.view("Removing");
  assert.deepEqual(w.sent("POST /api/setup/remove"), [
    { key: "POST /api/setup/remove", query: {}, body: { cfgs: false, data: false } },
  ]);
  await w.until(async () => (await w.page.evaluate(() => run))?.running, "a served running state");
  assert.equal(await w.text("main .card"), "Removing Running");
  assert.equal(await w.page.locator("main .card .row .pill").getAttribute("class"), "pill");
  assert.deepEqual(await w.buttons(), []);

  // Lines come in while the view says only that it runs.
  w.release(2);
  await w.until(async () => (await w.state()).said?.length === 2, "two said lines in the wizard");
  await w.polled(async () => (await w.page.evaluate(() => run))?.said?.length === 2, "the page to get them");
  assert.equal(await w.text("main .card"), "Removing Running");

  w.releaseAll();
  await w.polledView("Orvix Node removed");
  assert.deepEqual(await w.page.locator("main .card > p.muted").allTextContents(), [
    "Stopping the node",
    "Removing the node service",
    "Removing the desktop app",
    "The settings and the node's key stay in /etc/orvix",
    "The stored data stays in /var/lib/orvix/data",
    "Orvix Node is removed.",
  ]);
  assert.deepEqual(await w.buttons(), ["Close"]);
  await w.click("Close");
  assert.equal(await w.exited, 0);
  assert.deepEqual(w.errors, []);
});

test("what is to be deleted is confirmed first; Back keeps the ticks", async (t) => {
  const w = await removal(t);
  await ready(w);
  await box(w, STORED).check();
  await w.click("Remove");
  await w.view("This cannot be undone");
  assert.deepEqual(await w.page.locator("main ul.gone > li").allTextContents(), [
    "The stored data in /var/lib/orvix/data",
  ]);
  assert.equal(await w.text("main ul.gone .mono"), "/var/lib/orvix/data");
  assert.deepEqual(await w.buttons(), ["Back", "Delete and remove"]);
  assert.equal(await w.button("Delete and remove").getAttribute("class"), "danger");
  assert.equal(w.sent("POST /api/setup/remove").length, 0);

  await w.click("Back");
  await w.view("Uninstall");
  assert.deepEqual(await choices(w), [
    [SETTINGS, "/etc/orvix", false],
    [STORED, "/var/lib/orvix/data", true],
  ]);
  await box(w, SETTINGS).check();
  await w.click("Remove");
  await w.view("This cannot be undone");
  assert.deepEqual(await w.page.locator("main ul.gone > li").allTextContents(), [
    "The settings and the node's key",
    "The stored data in /var/lib/orvix/data",
  ]);
  await w.click("Delete and remove");
  await w.polledView("Orvix Node removed");
  assert.deepEqual(w.sent("POST /api/setup/remove").at(-1).body, { cfgs: true, data: true });
  const said = await w.page.locator("main .card > p.muted").allTextContents();
  assert.ok(said.includes("Deleted the settings and the node's key in /etc/orvix"), said.join("\n"));
  assert.ok(said.includes("Deleted the stored data in /var/lib/orvix/data"), said.join("\n"));
});

test("a failed removal shows what the helper said and its error; Back keeps the ticks and removes again", async (t) => {
  const w = await removal(t, { env: { ORVIX_SIM_OUTCOME: "failed" } });
  await ready(w);
  await box(w, SETTINGS).check();
  await w.click("Remove");
  await w.view("This cannot be undone");
  await w.click("Delete and remove");
  await w.polledView("Removal failed");
  assert.equal(
    await w.text("main .card"),
    "Removal failed Stopping the node the node service could not be removed: it is still running",
  );
  assert.equal(await w.text("main .card > p.err"), "the node service could not be removed: it is still running");
  assert.deepEqual(await w.buttons(), ["Close", "Back"]);

  await w.click("Back");
  await w.view("Uninstall");
  assert.deepEqual(await choices(w), [
    [SETTINGS, "/etc/orvix", true],
    [STORED, "/var/lib/orvix/data", false],
  ]);
  assert.deepEqual(await notes(w), [NOTE]);
  await w.click("Remove");
  await w.click("Delete and remove");
  // No wait for the Removing view: the page asks for the run's state as soon
  // as it draws it, and a run that has already failed replaces it at once.
  await w.polledView("Removal failed");
  assert.deepEqual(
    w.sent("POST /api/setup/remove").map((r) => r.body),
    [
      { cfgs: true, data: false },
      { cfgs: true, data: false },
    ],
  );
});

test("a removal the wizard refuses stays on its view with the wizard's message", async (t) => {
  const w = await removal(t);
  await ready(w);
  await w.click("Remove");
  await w.polledView("Orvix Node removed");
  // A page loaded anew after a successful removal: the wizard refuses another,
  // from the choose view and from the confirm view.
  await w.page.reload();
  await ready(w);
  await w.click("Remove");
  await w.until(() => w.page.locator("main > p.err").count(), "the refusal");
  assert.equal(await w.text("main > p.err"), "the uninstall runs already");
  assert.equal(await w.title(), "Uninstall");

  await box(w, SETTINGS).check();
  assert.equal(await w.page.locator("main > p.err").count(), 1, "a redraw keeps the error line");
  await w.click("Remove");
  await w.view("This cannot be undone");
  assert.equal(await w.page.locator("main > p.err").count(), 0);
  await w.click("Delete and remove");
  await w.until(() => w.page.locator("main > p.err").count(), "the refusal");
  assert.equal(await w.text("main > p.err"), "the uninstall runs already");
  assert.equal(await w.title(), "This cannot be undone");
});

test("Cancel ends the wizard", async (t) => {
  const w = await removal(t);
  await ready(w);
  await w.click("Cancel");
  assert.equal(await w.exited, 0);
});

test("the keyboard focus stays on a box ticked with Space", async (t) => {
  const w = await removal(t);
  await ready(w);
  await tabTo(w.page, 'input[type="checkbox"]');
  await w.page.keyboard.press("Space");
  await w.until(async () => (await notes(w)).includes(NOTE), "the note on the data");
  assert.ok(await focused(box(w, SETTINGS)));
  await w.page.keyboard.press("Tab");
  assert.ok(await focused(box(w, STORED)));
});
