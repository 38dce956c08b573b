"use strict";
// The setup wizard as a user walks it, in chromium, against orvix-devserve's
// setup face with orvix-helper-sim as the helper program.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, wizard, alter, hold, tabTo, focused, MIGRATION_URL, MIGRATION_HOST } = require("../support/wizard");

const NBSP = "\u00a0";
let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  await browser.close();
});

const setup = (t, options) => wizard(t, browser, "setup", options);

// The entries of the storage view as the inputs show them.
async function entries(w) {
  const p = w.page;
  return {
    data: await p.getByLabel("Data folder").inputValue(),
    amount: (await p.getByLabel("Space to offer").count()) ? await p.getByLabel("Space to offer").inputValue() : null,
    unit: (await p.getByLabel("Unit").count()) ? await p.getByLabel("Unit").inputValue() : null,
  };
}

// From the welcome view to the desktop app view with this space to offer.
async function toDesktop(w, amount, unit) {
  await w.click("Next");
  await w.view("Storage");
  if (amount !== undefined) {
    await w.page.getByLabel("Space to offer").fill(amount);
    await w.page.getByLabel("Unit").selectOption(unit);
  }
  await w.click("Next");
  await w.view("Desktop app");
}

async function nextReady(w) {
  await w.until(async () => (await w.button("Next").isEnabled()) && w.button("Next"), "Next to be enabled");
}

test("the welcome view says what the helper found on the computer", async (t) => {
  const cases = [
    { machine: "fresh", text: "Sets up an Orvix storage node on this computer." },
    {
      machine: "node",
      text: "Sets up an Orvix storage node on this computer. The node on this computer is updated, its data stays.",
    },
    {
      machine: "classic",
      text:
        "Sets up an Orvix storage node on this computer. v2 node 1nQk8W3sJ7fK2pXv9dR4ZbT6 " +
        "It moves to the new network: its service stops, its shards stay where they are.",
    },
  ];
  for (const c of cases) {
    await t.test(c.machine, async (t) => {
      const w = await setup(t, { env: { ORVIX_SIM_MACHINE: c.machine } });
      await nextReady(w);
      assert.equal(await w.title(), "Welcome");
      assert.equal(await w.text("main .card"), "Welcome " + c.text);
      assert.deepEqual(await w.buttons(), ["Next"]);
      if (c.machine === "classic") assert.equal(await w.text(".facts dd.mono"), "1nQk8W3sJ7fK2pXv9dR4ZbT6");
      assert.deepEqual(w.errors, []);
    });
  }
});

test("before the plan arrives Next reads Checking... and is disabled", async (t) => {
  let go;
  const w = await setup(t, { before: async (page) => (go = await hold(page, "/api/setup/plan")) });
  await w.until(() => w.button("Checking...").count(), "the Checking... button");
  assert.equal(await w.button("Checking...").isDisabled(), true);
  go();
  await nextReady(w);
  assert.deepEqual(await w.buttons(), ["Next"]);
});

test("a first plan that fails shows the helper's message and Next stays disabled", async (t) => {
  const w = await setup(t, { env: { ORVIX_SIM_MACHINE: "bogus" } });
  await w.until(() => w.page.locator("main > p.err").count(), "the error line");
  assert.equal(await w.text("main > p.err"), "ORVIX_SIM_MACHINE: fresh, node or classic, not bogus");
  assert.equal(await w.button("Next").isDisabled(), true);
});

test("the header shows the run's serial as a version, nothing for serial 0", async (t) => {
  for (const [serial, shown] of [
    [117, "3.1.16"],
    [0, ""],
  ]) {
    await t.test(String(serial), async (t) => {
      const w = await setup(t, { before: (page) => alter(page, "/api/setup", (s) => ({ ...s, serial })) });
      await nextReady(w);
      await w.until(async () => w.sent("GET /api/setup").length, "the state request");
      await w.until(async () => (await w.page.locator("#ver").innerText()) === shown, "the version " + shown);
    });
  }
});

test("the space from the plan is shown in TB when it is whole TB, else in GB", async (t) => {
  for (const [capacity, amount, unit] of [
    [2e12, "2", "TB"],
    [1.5e12, "1500", "GB"],
    [0, "", "GB"],
  ]) {
    await t.test(String(capacity), async (t) => {
      const w = await setup(t, { before: (page) => alter(page, "/api/setup/plan", (p) => ({ ...p, capacity })) });
      await nextReady(w);
      await w.click("Next");
      await w.view("Storage");
      assert.deepEqual(await entries(w), { data: "/var/lib/orvix/data", amount, unit });
    });
  }
});

test("Next on the storage view tests the space to offer, then asks the wizard", async (t) => {
  // The drive has 1.5 TB free.
  const w = await setup(t, { env: { ORVIX_SIM_FREE: "1500000000000" } });
  await nextReady(w);
  await w.click("Next");
  await w.view("Storage");
  assert.equal(await w.text("main .card .small.muted"), `1.50${NBSP}TB free on this drive`);

  const NUMBER = "Space to offer: a number in GB or TB, like 1 TB or 2 TB";
  const LEAST = "Space to offer: at least 900 GB";
  const MOST = `Space to offer: at most 1.50${NBSP}TB, what this drive has free`;
  const refused = [
    ["", "GB", NUMBER],
    ["abc", "TB", NUMBER],
    ["0", "TB", NUMBER],
    ["-1", "TB", NUMBER],
    ["TB 2", "TB", NUMBER],
    ["800", "GB", LEAST],
    ["0.8", "TB", LEAST],
    ["2", "TB", MOST],
    ["1501", "GB", MOST],
  ];
  for (const [amount, unit, message] of refused) {
    const asked = w.sent("GET /api/setup/plan").length;
    await w.page.getByLabel("Space to offer").fill(amount);
    await w.page.getByLabel("Unit").selectOption(unit);
    await w.click("Next");
    await w.until(() => w.page.locator("main > p.err").count(), "the error line");
    assert.equal(await w.text("main > p.err"), message, `${amount} ${unit}`);
    assert.equal(await w.title(), "Storage");
    assert.equal(w.sent("GET /api/setup/plan").length, asked, `${amount} ${unit} asked the wizard`);
  }

  const accepted = [
    ["0.9", "TB", "0.9TB"],
    ["1,5", "TB", "1.5TB"],
    ["900", "GB", "900GB"],
    ["1500", "GB", "1500GB"],
    [" 1000 ", "GB", "1000GB"],
  ];
  for (const [amount, unit, sent] of accepted) {
    await w.page.getByLabel("Space to offer").fill(amount);
    await w.page.getByLabel("Unit").selectOption(unit);
    await w.click("Next");
    await w.view("Desktop app");
    assert.deepEqual(w.sent("GET /api/setup/plan").at(-1).query, { data: "/var/lib/orvix/data", capacity: sent });
    assert.equal(await w.page.locator("main > p.err").count(), 0);
    await w.click("Back");
    await w.view("Storage");
    assert.deepEqual(await entries(w), { data: "/var/lib/orvix/data", amount: amount.trim(), unit });
  }

  // Passes the page's tests, but not the wizard's capacity pattern.
  await w.page.getByLabel("Space to offer").fill("1.2345");
  await w.page.getByLabel("Unit").selectOption("TB");
  await w.click("Next");
  await w.until(() => w.page.locator("main > p.err").count(), "the wizard's refusal");
  assert.equal(await w.text("main > p.err"), "space to offer: a number in GB or TB, like 1 TB or 2 TB");
  assert.equal(await w.title(), "Storage");
  assert.equal(await w.button("Next").isEnabled(), true);
  assert.deepEqual(w.errors, []);
});

test("a changed data folder, typed or browsed, asks the plan again for its free space", async (t) => {
  const w = await setup(t, { env: { ORVIX_DEVSERVE_PICK: "/mnt/picked" } });
  await nextReady(w);
  await w.click("Next");
  await w.view("Storage");
  const free = () => w.text("main .card .small.muted");
  assert.equal(await free(), `3.20${NBSP}TB free on this drive`);

  const folder = w.page.getByLabel("Data folder");
  await folder.fill("  /mnt/small-disk  ");
  await folder.press("Tab");
  await w.until(async () => (await free()) === `1.50${NBSP}TB free on this drive`, "the new free space");
  assert.deepEqual(w.sent("GET /api/setup/plan").at(-1).query, { data: "/mnt/small-disk" });
  assert.equal(await folder.inputValue(), "/mnt/small-disk");

  // The helper refuses the folder: its message shows, the last free space stays.
  await folder.fill("/mnt/denied");
  await folder.press("Tab");
  await w.until(() => w.page.locator("main > p.err").count(), "the helper's refusal");
  assert.equal(await w.text("main > p.err"), "cannot write to /mnt/denied: permission denied");
  assert.equal(await free(), `1.50${NBSP}TB free on this drive`);

  await w.click("Browse");
  await w.until(async () => (await folder.inputValue()) === "/mnt/picked", "the picked folder");
  assert.deepEqual(w.sent("POST /api/setup/folder").at(-1).body, { start: "/mnt/denied" });
  await w.until(async () => (await free()) === `3.20${NBSP}TB free on this drive`, "the picked folder's free space");
  assert.deepEqual(w.sent("GET /api/setup/plan").at(-1).query, { data: "/mnt/picked" });
  assert.equal(await w.page.locator("main > p.err").count(), 0);
});

test("a folder typed and left by one click on a button: the click is not lost", async (t) => {
  const cases = [
    // The free space tested is the typed folder's: "small" has 1.5 TB.
    { press: "Next", amount: "1", view: "Desktop app", err: 0, plan: { data: "/mnt/small-disk", capacity: "1TB" } },
    { press: "Next", amount: "2", view: "Storage", err: 1, plan: { data: "/mnt/small-disk" } },
    { press: "Back", amount: "1", view: "Welcome", err: 0, plan: { data: "/mnt/small-disk" } },
  ];
  for (const c of cases) {
    await t.test(`${c.press} with ${c.amount} TB`, async (t) => {
      const w = await setup(t);
      await nextReady(w);
      await w.click("Next");
      await w.view("Storage");
      await w.page.getByLabel("Space to offer").fill(c.amount);
      await w.page.getByLabel("Unit").selectOption("TB");
      await w.page.getByLabel("Data folder").fill("/mnt/small-disk");
      // The press commits the folder, and its check is still out when the
      // button is let go.
      const go = await hold(w.page, "/api/setup/plan");
      const box = await w.button(c.press).boundingBox();
      await w.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await w.page.mouse.down();
      await w.until(() => w.sent("GET /api/setup/plan").at(-1).query.data === "/mnt/small-disk", "the folder's check");
      await w.page.mouse.up();
      go();
      await w.view(c.view);
      if (c.err) await w.until(() => w.page.locator("main > p.err").count(), "the error line");
      assert.deepEqual(w.sent("GET /api/setup/plan").at(-1).query, c.plan);
      assert.equal(await w.page.locator("main > p.err").count(), c.err);
      if (c.err) assert.equal(await w.text("main > p.err"), `Space to offer: at most 1.50${NBSP}TB, what this drive has free`);
      assert.deepEqual(w.errors, []);
    });
  }
});

test("a cancelled folder dialog changes nothing and shows nothing", async (t) => {
  const w = await setup(t);
  await nextReady(w);
  await w.click("Next");
  await w.view("Storage");
  const asked = w.sent("GET /api/setup/plan").length;
  const finished = w.page.waitForEvent("requestfinished", (req) => new URL(req.url()).pathname === "/api/setup/folder");
  await w.click("Browse");
  assert.equal((await (await finished).response()).status(), 500);
  // One round trip more, so that the page has taken the reply.
  await w.page.evaluate(() => document.readyState);
  assert.equal(await w.page.getByLabel("Data folder").inputValue(), "/var/lib/orvix/data");
  assert.equal(await w.page.locator("main > p.err").count(), 0);
  assert.equal(w.sent("GET /api/setup/plan").length, asked);
});

// The steps on screen as [what, pill text, pill class].
function shownSteps(w) {
  return w.page
    .locator("main ul.steps > li")
    .evaluateAll((items) =>
      items.map((li) => [li.firstChild.textContent, li.querySelector(".pill").textContent, li.querySelector(".pill").className]),
    );
}

// The page's own copy of the latest state it got.
const pageRun = (w) => w.page.evaluate(() => run);

test("the walk: installing shows the steps as the helper reports them, done shows the code", async (t) => {
  const w = await setup(t, { gated: true });
  await nextReady(w);
  await toDesktop(w, "1", "TB");
  assert.equal(await w.page.getByRole("checkbox", { name: "Install the desktop app" }).isChecked(), true);
  assert.equal(await w.text("main .card p.small.muted"), "The node's state and controls, in a window and the tray.");
  assert.deepEqual(await w.buttons(), ["Back", "Install"]);
  await w.click("Install");
  await w.view("Installing");
  assert.deepEqual(w.sent("POST /api/setup/install").at(-1).body, {
    data: "/var/lib/orvix/data",
    capacity: "1TB",
    app: true,
  });

  // The wizard runs the helper, which has said nothing yet.
  await w.until(async () => (await pageRun(w))?.running, "a served running state");
  assert.deepEqual(await w.titles(), ["Installing"]);
  assert.deepEqual(await shownSteps(w), []);
  assert.deepEqual(await w.buttons(), []);

  // Step 1 done, step 2 running, of 5 (the desktop app adds a step).
  w.release(3);
  await w.until(async () => (await w.state()).steps?.length === 2, "two steps in the wizard");
  await w.polledView("Installing 2 of 5");
  assert.deepEqual(await shownSteps(w), [
    ["Checking the computer", "Done", "pill ok"],
    ["Preparing the data folder /var/lib/orvix/data", "Running", "pill"],
  ]);

  w.releaseAll();
  await w.polledView("Add the node to your account");
  const { code } = await w.state();
  assert.notEqual(code, "");
  assert.equal(await w.text("main .card .codebox .code"), code);
  assert.equal(
    await w.text("main .card"),
    `Add the node to your account ${code} Enter it under Add node in the dashboard, valid for 24 hours.`,
  );
  assert.deepEqual(await w.buttons(), ["Close", "Open " + MIGRATION_HOST]);

  await w.click("Open " + MIGRATION_HOST);
  await w.until(() => w.printed().includes("open " + MIGRATION_URL), "devserve to open the migration site");

  // The opener's failure shows under the card.
  await w.page.route(
    (url) => url.pathname === "/api/setup/dashboard",
    (route) => route.fulfill({ status: 500, json: { error: "no browser to open", why: "" } }),
  );
  await w.click("Open " + MIGRATION_HOST);
  await w.until(() => w.page.locator("main > p.err").count(), "the opener's error");
  assert.equal(await w.text("main > p.err"), "no browser to open");

  await w.click("Close");
  assert.equal(await w.exited, 0);
  assert.deepEqual(w.errors, []);
});

test("the done view follows the outcome of the run", async (t) => {
  const cases = [
    {
      name: "no code needed, without the desktop app",
      env: { ORVIX_SIM_MACHINE: "node" },
      app: false,
      of: 4,
      title: "Done",
      text: "Done The node runs and is in your account.",
      buttons: ["Close"],
    },
    {
      name: "the desktop app failed",
      env: { ORVIX_SIM_OUTCOME: "gui_error" },
      app: true,
      of: 5,
      title: "Add the node to your account",
      text:
        "Add the node to your account CODE Enter it under Add node in the dashboard, valid for 24 hours. " +
        "The desktop app is not installed: no desktop session was found for the app",
      buttons: ["Close", "Open " + MIGRATION_HOST],
    },
    {
      name: "a V2 node taken over",
      env: { ORVIX_SIM_MACHINE: "classic" },
      app: true,
      of: 5,
      title: "Move the node to V3",
      text:
        "Move the node to V3 Open " +
        MIGRATION_HOST +
        ", sign in with the wallet that owns V2 node 1nQk8W3sJ7fK2pXv9dR4ZbT6 and press Migrate.",
      buttons: ["Close", "Open " + MIGRATION_HOST],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const w = await setup(t, { env: c.env });
      await nextReady(w);
      await toDesktop(w, c.env.ORVIX_SIM_MACHINE === "classic" ? undefined : "1000", "GB");
      if (!c.app) await w.page.getByRole("checkbox", { name: "Install the desktop app" }).uncheck();
      await w.click("Install");
      await w.polledView(c.title);
      const s = await w.state();
      assert.equal(s.of, c.of);
      assert.equal(await w.text("main .card"), c.text.replace("CODE", s.code));
      assert.deepEqual(await w.buttons(), c.buttons);
      assert.equal(await w.page.locator("main .codebox").count(), c.text.includes("CODE") ? 1 : 0);
      assert.equal(w.sent("POST /api/setup/install").at(-1).body.app, c.app);
    });
  }
});

test("a V2 node: the storage view asks no space, Next tests nothing, the install sends no capacity", async (t) => {
  // A space in the plan still goes with the plan check, never with the install.
  const w = await setup(t, {
    env: { ORVIX_SIM_MACHINE: "classic" },
    before: (page) => alter(page, "/api/setup/plan", (p) => ({ ...p, capacity: 2e12 })),
  });
  await nextReady(w);
  await w.click("Next");
  await w.view("Storage");
  assert.equal(await w.page.getByLabel("Space to offer").count(), 0);
  assert.equal(await w.page.getByLabel("Unit").count(), 0);
  await w.click("Next");
  await w.view("Desktop app");
  assert.deepEqual(w.sent("GET /api/setup/plan").at(-1).query, { data: "/var/lib/orvix/data", capacity: "2TB" });
  await w.click("Install");
  await w.polledView("Move the node to V3");
  assert.deepEqual(w.sent("POST /api/setup/install").at(-1).body, {
    data: "/var/lib/orvix/data",
    capacity: "",
    app: true,
  });
});

test("a failed run shows its steps and error; Back keeps every entry and the wizard installs again", async (t) => {
  const w = await setup(t, { env: { ORVIX_SIM_OUTCOME: "failed" } });
  await nextReady(w);
  await w.click("Next");
  await w.view("Storage");
  const folder = w.page.getByLabel("Data folder");
  await folder.fill("/mnt/node data");
  await folder.press("Tab");
  await w.until(async () => w.sent("GET /api/setup/plan").at(-1).query.data === "/mnt/node data", "the plan check");
  await w.until(() => w.button("Next").isEnabled(), "the plan check to end");
  await w.page.getByLabel("Space to offer").fill("1,5");
  await w.page.getByLabel("Unit").selectOption("TB");
  await w.click("Next");
  await w.view("Desktop app");
  await w.page.getByRole("checkbox", { name: "Install the desktop app" }).uncheck();
  await w.click("Install");
  await w.polledView("Setup failed");

  const failed = [
    ["Checking the computer", "Done", "pill ok"],
    ["Preparing the data folder /mnt/node data", "Done", "pill ok"],
    ["Installing the node service", "Done", "pill ok"],
    ["Starting the node", "Failed", "pill bad"],
  ];
  assert.deepEqual(await shownSteps(w), failed);
  assert.equal(await w.text("main .card > p.err"), "the node did not start: port 28967 is in use");
  assert.deepEqual(await w.buttons(), ["Close", "Back"]);

  await w.click("Back");
  await w.view("Storage");
  assert.deepEqual(await entries(w), { data: "/mnt/node data", amount: "1,5", unit: "TB" });
  await w.click("Next");
  await w.view("Desktop app");
  assert.equal(await w.page.getByRole("checkbox", { name: "Install the desktop app" }).isChecked(), false);
  await w.click("Install");
  // No wait for the Installing view: the page asks for the run's state as
  // soon as it draws it, and a run that has already failed replaces it at once.
  await w.polledView("Setup failed");
  const installs = w.sent("POST /api/setup/install");
  assert.equal(installs.length, 2);
  assert.deepEqual(installs[0].body, { data: "/mnt/node data", capacity: "1.5TB", app: false });
  assert.deepEqual(installs[1].body, installs[0].body);
  assert.deepEqual(await shownSteps(w), failed);
});

test("an install the wizard refuses leaves the desktop app view with the wizard's message", async (t) => {
  const w = await setup(t, { env: { ORVIX_SIM_MACHINE: "node" } });
  await nextReady(w);
  await toDesktop(w);
  await w.click("Install");
  await w.polledView("Done");
  // A page loaded anew after a successful run: the wizard refuses another.
  await w.page.reload();
  await nextReady(w);
  await toDesktop(w);
  await w.click("Install");
  await w.until(() => w.page.locator("main > p.err").count(), "the refusal");
  assert.equal(await w.text("main > p.err"), "the setup runs already");
  assert.equal(await w.title(), "Desktop app");
});

test("a state request that fails leaves the last state on screen and polling goes on", async (t) => {
  const w = await setup(t, { gated: true });
  await nextReady(w);
  await toDesktop(w, "1", "TB");
  await w.click("Install");
  w.release(3);
  await w.until(async () => (await w.state()).steps?.length === 2, "two steps in the wizard");
  await w.polledView("Installing 2 of 5");

  const failing = (url) => url.pathname === "/api/setup";
  await w.page.route(failing, (route) => route.abort());
  // The page polls again only once the last poll is answered, so a poll sent
  // after the route is in place means none can still bring the third step.
  const routed = w.sent("GET /api/setup").length;
  await w.polled(async () => w.sent("GET /api/setup").length > routed, "a poll after the route");
  w.release(6);
  await w.until(async () => (await w.state()).steps?.length === 3, "three steps in the wizard");
  const before = w.sent("GET /api/setup").length;
  await w.polled(async () => w.sent("GET /api/setup").length >= before + 3, "three failed polls");
  assert.deepEqual(await w.titles(), ["Installing 2 of 5"]);

  await w.page.unroute(failing);
  await w.polledView("Installing 3 of 5");
  w.releaseAll();
  await w.polledView("Add the node to your account");
});

test("the walk with the keyboard alone: Tab, typing, Enter and Space, the focus kept through redraws", async (t) => {
  const w = await setup(t, { gated: true });
  const p = w.page;
  const keys = p.keyboard;
  await nextReady(w);
  await tabTo(p, "main button.primary");
  await keys.press("Enter");
  await w.view("Storage");

  await tabTo(p, 'input[aria-label="Data folder"]');
  await keys.press("Control+A");
  await keys.type("/mnt/small-disk");
  // Leaving the field asks the folder's plan, and its answer draws the view
  // again: the focus stays where the Tab key put it.
  await keys.press("Tab");
  await w.until(async () => (await w.text("main .card .small.muted")).startsWith("1.50"), "the folder's free space");
  assert.ok(await focused(w.button("Browse")));
  await keys.press("Tab");
  assert.ok(await focused(p.getByLabel("Space to offer")));
  await keys.type("2");
  await tabTo(p, 'select[aria-label="Unit"]');
  await keys.press("ArrowDown");
  await tabTo(p, "main button.primary");
  await keys.press("Enter");
  await w.until(() => p.locator("main > p.err").count(), "the error line");
  assert.ok(await focused(w.button("Next")));
  await tabTo(p, 'input[aria-label="Space to offer"]');
  await keys.press("Control+A");
  await keys.type("1");
  await tabTo(p, "main button.primary");
  await keys.press("Enter");
  await w.view("Desktop app");
  assert.deepEqual(w.sent("GET /api/setup/plan").at(-1).query, { data: "/mnt/small-disk", capacity: "1TB" });

  await tabTo(p, 'input[type="checkbox"]');
  await keys.press("Space");
  await tabTo(p, "main button.primary");
  await keys.press("Enter");
  await w.view("Installing");
  assert.deepEqual(w.sent("POST /api/setup/install").at(-1).body, { data: "/mnt/small-disk", capacity: "1TB", app: false });
  w.releaseAll();
  await w.polledView("Add the node to your account");

  await tabTo(p, 'button[aria-label="Copy the code"]');
  await keys.press("Enter");
  assert.equal(await p.evaluate(() => navigator.clipboard.readText()), (await w.state()).code);
  await tabTo(p, "main .actions button:not(.primary)");
  await keys.press("Enter");
  await w.until(() => w.sent("POST /api/setup/close").length, "the close request");
  assert.deepEqual(w.errors, []);
});
