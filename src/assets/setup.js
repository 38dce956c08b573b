"use strict";

// Filled in by the build with the host of the migration site address, so that
// no reply of the local API has to carry it.
const MIGRATION_HOST = "__MIGRATION_HOST__";

const STATES = {
  run: ["Running", null],
  done: ["Done", "ok"],
  failed: ["Failed", "bad"],
};

const PAGES = {
  welcome: welcome,
  storage: storage,
  app: desktop,
  install: installing,
  done: done,
};

const TB = 1e12;
const GB = 1e9;

let page = "welcome";
let plan = null;
let err = "";
let data = "";
let amount = "";
let unit = "GB";
let app = true;
let run = null;
let checking = false;
let checked = Promise.resolve(true); // the latest plan check's outcome

const main = document.getElementById("main");

function capacity() {
  if (!amount) return "";
  return amount.replace(",", ".") + unit;
}

// The number the amount starts with; null when it starts with none. A bare
// parseFloat would take "Infinity" and "-1" as numbers.
function leadingNumber(text) {
  const m = /^(\d+(\.\d*)?|\.\d+)/.exec(text.replace(",", "."));
  return m ? Number(m[1]) : null;
}

// Why the space to offer is refused before asking the wizard, or "".
function amountError() {
  const n = leadingNumber(amount);
  if (n === null || !(n > 0)) return "Space to offer: a number in GB or TB, like 1 TB or 2 TB";
  if ((unit === "TB" ? n * 1000 : n) < 900) return "Space to offer: at least 900 GB";
  if (plan.free != null && n * (unit === "TB" ? TB : GB) > plan.free) {
    return "Space to offer: at most " + size(plan.free) + ", what this drive has free";
  }
  return "";
}

function check(withCapacity) {
  checked = planCheck(withCapacity);
  return checked;
}

async function planCheck(withCapacity) {
  checking = true;
  err = "";
  render();
  const query = new URLSearchParams({ data });
  if (withCapacity) query.set("capacity", capacity());
  let ok = false;
  try {
    const reply = await api("GET", "/api/setup/plan?" + query);
    plan = { ...plan, free: reply.free };
    ok = true;
  } catch (e) {
    err = e.message;
  }
  checking = false;
  render();
  return ok;
}

function card(title, ...children) {
  return h("div", { class: "card" }, h("h2", null, title), ...children);
}

function actions(...buttons) {
  return h("div", { class: "actions" }, ...buttons);
}

function errLine() {
  return !!err && h("p", { class: "err" }, err);
}

function go(to) {
  page = to;
  err = "";
  render();
}

function welcome() {
  return [
    card(
      "Welcome",
      h("p", null, "Sets up an Orvix storage node on this computer."),
      plan && plan.update && h("p", { class: "muted" }, "The node on this computer is updated, its data stays."),
      !!(plan && plan.classic) && [
          h("dl", { class: "facts" }, h("dt", null, "v2 node"), h("dd", { class: "mono" }, plan.classic)),
          h("p", { class: "muted" }, "It moves to the new network: its service stops, its shards stay where they are."),
        ],
    ),
    errLine(),
    actions(
      h(
        "button",
        { class: "primary", "data-key": "welcome-next", disabled: !plan, onclick: () => go("storage") },
        plan || err ? "Next" : "Checking...",
      ),
    ),
  ];
}

async function browse() {
  let reply;
  try {
    reply = await api("POST", "/api/setup/folder", { start: data });
  } catch {
    return;
  }
  if (reply.path) {
    data = reply.path;
    await check(false);
  }
}

async function storageNext() {
  // A folder committed by the press on Next is still being checked, and the
  // space to offer is tested against its free space.
  if (checking && !(await checked)) return;
  if (!plan.classic) {
    const why = amountError();
    if (why) {
      err = why;
      render();
      return;
    }
  }
  if (await check(true)) go("app");
}

function storage() {
  const folder = h(
    "div",
    { class: "field" },
    h("span", { class: "label" }, "Data folder"),
    h(
      "div",
      { class: "line" },
      h("input", {
        type: "text",
        class: "text grow",
        spellcheck: "false",
        "aria-label": "Data folder",
        "data-key": "storage-data",
        value: data,
        onchange: (e) => {
          data = e.target.value.trim();
          check(false);
        },
      }),
      h("button", { "data-key": "storage-browse", onclick: browse }, "Browse"),
    ),
    plan.free != null && h("div", { class: "small muted" }, size(plan.free) + " free on this drive"),
  );
  const space =
    !plan.classic &&
    h(
      "div",
      { class: "field" },
      h("span", { class: "label" }, "Space to offer"),
      h(
        "div",
        { class: "line" },
        h("input", {
          type: "text",
          class: "text",
          inputmode: "decimal",
          placeholder: "1000",
          "aria-label": "Space to offer",
          "data-key": "storage-amount",
          value: amount,
          oninput: (e) => {
            amount = e.target.value.trim();
          },
        }),
        h(
          "select",
          {
            "aria-label": "Unit",
            "data-key": "storage-unit",
            onchange: (e) => {
              unit = e.target.value;
            },
          },
          h("option", { selected: unit === "GB" }, "GB"),
          h("option", { selected: unit === "TB" }, "TB"),
        ),
      ),
    );
  return [
    card("Storage", folder, space),
    errLine(),
    actions(
      h("button", { "data-key": "storage-back", onclick: () => go("welcome") }, "Back"),
      h(
        "button",
        { class: "primary", "data-key": "storage-next", disabled: checking, onclick: storageNext },
        checking ? "Checking..." : "Next",
      ),
    ),
  ];
}

function desktop() {
  return [
    card(
      "Desktop app",
      h(
        "label",
        { class: "choice" },
        h("input", {
          type: "checkbox",
          "data-key": "app-choice",
          checked: app,
          onchange: (e) => {
            app = e.target.checked;
          },
        }),
        h("span", null, "Install the desktop app"),
      ),
      h("p", { class: "small muted" }, "The node's state and controls, in a window and the tray."),
    ),
    errLine(),
    actions(
      h("button", { "data-key": "app-back", onclick: () => go("storage") }, "Back"),
      h("button", { class: "primary", "data-key": "app-install", onclick: install }, "Install"),
    ),
  ];
}

async function install() {
  try {
    await api("POST", "/api/setup/install", {
      data,
      capacity: plan.classic ? "" : capacity(),
      app,
    });
  } catch (e) {
    err = e.message;
    render();
    return;
  }
  run = null;
  go("install");
  poll();
}

async function poll() {
  try {
    run = await api("GET", "/api/setup");
  } catch {
    // The last state stays on screen; the next poll may get through.
  }
  if (run && run.done && !run.running) {
    go("done");
    return;
  }
  render();
  setTimeout(poll, 500);
}

function steps() {
  const list = (run && run.steps) || [];
  return h(
    "ul",
    { class: "steps" },
    list.map((step) => {
      const [label, kind] = Object.hasOwn(STATES, step.state) ? STATES[step.state] : [step.state, null];
      return h("li", null, h("span", null, step.what), pill(label, kind));
    }),
  );
}

function installing() {
  const received = (run && run.steps && run.steps.length) || 0;
  const title = run && run.of ? "Installing " + received + " of " + run.of : "Installing";
  return [card(title, steps())];
}

function closeSetup() {
  api("POST", "/api/setup/close").catch(() => {});
}

function migrateButton() {
  return h(
    "button",
    {
      class: "primary",
      "data-key": "done-migrate",
      onclick: () =>
        api("POST", "/api/setup/dashboard").catch((e) => {
          err = e.message;
          render();
        }),
    },
    "Open " + MIGRATION_HOST,
  );
}

function done() {
  if (run.error) {
    return [
      card("Setup failed", steps(), h("p", { class: "err" }, run.error)),
      actions(
        h("button", { "data-key": "done-close", onclick: closeSetup }, "Close"),
        h("button", { class: "primary", "data-key": "done-back", onclick: () => go("storage") }, "Back"),
      ),
    ];
  }
  const moving = run.code && run.classic;
  let title = "Done";
  let body = h("p", null, "The node runs and is in your account.");
  if (moving) {
    title = "Move the node to V3";
    body = h(
      "p",
      null,
      "Open " + MIGRATION_HOST + ", sign in with the wallet that owns V2 node " + run.classic + " and press Migrate.",
    );
  } else if (run.code) {
    title = "Add the node to your account";
    body = [codeBox(run.code), h("p", { class: "muted" }, "Enter it under Add node in the dashboard, valid for 24 hours.")];
  }
  return [
    card(title, body, !!run.gui_error && h("p", { class: "err" }, "The desktop app is not installed: " + run.gui_error)),
    errLine(),
    actions(h("button", { "data-key": "done-close", onclick: closeSetup }, "Close"), !!run.code && migrateButton()),
  ];
}

// Leaving the folder field by pressing Next commits the folder, and its plan
// check redraws the view while the button is down: redraw keeps the click.
function draw() {
  main.replaceChildren(...PAGES[page]().filter(Boolean));
}

function render() {
  redraw(draw);
}

render();

api("GET", "/api/setup").then(
  (reply) => {
    document.getElementById("ver").textContent = reply.serial ? ver(reply.serial) : "";
  },
  () => {},
);

api("GET", "/api/setup/plan").then(
  (reply) => {
    plan = reply;
    data = reply.data || "";
    const cap = Number(reply.capacity) || 0;
    if (cap) {
      const whole = cap % TB === 0;
      amount = String(whole ? cap / TB : cap / GB);
      unit = whole ? "TB" : "GB";
    }
    render();
  },
  (e) => {
    err = e.message;
    render();
  },
);
