"use strict";
// Every view of the dashboard and of both wizards, in both colour schemes,
// checked with axe-core: the dashboard against orvix-devserve and the
// simulated helper in each of its states, the wizards walked through their
// runs.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, Scripted } = require("../support/browser");
const { rig } = require("../support/programs");
const { wizard } = require("../support/wizard");
const { findings } = require("../support/axe");

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  await browser.close();
});

const SCHEMES = ["dark", "light"];

async function clean(page, where) {
  assert.deepEqual(await findings(page), [], where);
}

// The simulated helper's states and the views worth a look in each.
const DASHBOARD = [
  { state: "online", views: ["Overview", "Node", "Account", "Logs", "History", "Settings"] },
  { state: "waiting", views: ["Overview", "Account"] },
  { state: "moving", views: ["Overview", "Node"] },
  { state: "problems", views: ["Overview", "Node"] },
  { state: "classic", views: ["Overview", "Account"] },
  { state: "updating", views: ["Overview"] },
  { state: "none", views: ["Overview"] },
  { state: "denied", views: ["Overview"] },
  { state: null, views: ["Overview"] }, // no helper at all
];

for (const scheme of SCHEMES) {
  test(`the dashboard's views, ${scheme}`, async (t) => {
    for (const { state, views } of DASHBOARD) {
      await t.test(state || "no helper", async (t) => {
        const r = await rig({ state: state || "online", helper: state !== null });
        t.after(() => r.stop());
        const s = new Scripted(browser, { base: r.serve.url, colorScheme: scheme });
        t.after(() => s.close());
        await s.open();
        await s.advance(2000);
        for (const view of views) {
          if (view === "Settings") await s.click("header .cog");
          else await s.nav(view);
          await clean(s.page, `${state} ${view}`);
        }
      });
    }
  });

  test(`the setup wizard's views, ${scheme}`, async (t) => {
    const w = await wizard(t, browser, "setup", { gated: true, colorScheme: scheme });
    await w.until(() => w.button("Next").isEnabled(), "the plan");
    await clean(w.page, "welcome");
    await w.click("Next");
    await w.view("Storage");
    await clean(w.page, "storage");
    await w.page.getByLabel("Space to offer").fill("800");
    await w.click("Next");
    await w.until(() => w.page.locator("main > p.err").count(), "the error line");
    await clean(w.page, "storage with an error");
    await w.page.getByLabel("Space to offer").fill("1000");
    await w.click("Next");
    await w.view("Desktop app");
    await clean(w.page, "desktop app");
    await w.click("Install");
    w.release(3);
    await w.polledView("Installing 2 of 5");
    await clean(w.page, "installing");
    w.releaseAll();
    await w.polledView("Add the node to your account");
    await clean(w.page, "done with a code");

    const failed = await wizard(t, browser, "setup", { colorScheme: scheme, env: { ORVIX_SIM_OUTCOME: "failed" } });
    await failed.until(() => failed.button("Next").isEnabled(), "the plan");
    await failed.click("Next");
    await failed.view("Storage");
    await failed.page.getByLabel("Space to offer").fill("1000");
    await failed.click("Next");
    await failed.view("Desktop app");
    await failed.click("Install");
    await failed.polledView("Setup failed");
    await clean(failed.page, "done after a failure");
  });

  test(`the removal wizard's views, ${scheme}`, async (t) => {
    const w = await wizard(t, browser, "remove", { gated: true, colorScheme: scheme, env: { ORVIX_SIM_MACHINE: "node" } });
    await w.until(() => w.button("Remove").isEnabled(), "the plan");
    await w.page.getByRole("checkbox", { name: "Delete the settings and the node's key" }).check();
    await clean(w.page, "choose");
    await w.click("Remove");
    await w.until(async () => (await w.titles()).length && (await w.title()) !== "Uninstall", "the confirmation");
    await clean(w.page, "confirm");
    await w.click("Delete and remove");
    await w.view("Removing");
    await clean(w.page, "removing");
    w.releaseAll();
    await w.polledView("Orvix Node removed");
    await clean(w.page, "removed");
  });
}
