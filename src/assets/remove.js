"use strict";

const PAGES = {
  choose: choose,
  confirm: confirmPage,
  removing: removing,
  done: done,
};

let page = "choose";
let plan = null;
let err = "";
let cfgs = false;
let data = false;
let run = null;

const main = document.getElementById("main");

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

function closeIt() {
  api("POST", "/api/setup/close").catch(() => {});
}

function choice(key, label, folder, value, set) {
  return h(
    "label",
    { class: "choice top" },
    h("input", {
      type: "checkbox",
      "data-key": key,
      checked: value,
      onchange: (e) => {
        set(e.target.checked);
        render();
      },
    }),
    h("span", null, label, h("br"), h("span", { class: "muted small mono" }, folder)),
  );
}

function choose() {
  const stored = !!(plan && plan.data);
  return [
    card(
      "Uninstall",
      h("p", null, "Stops the node and removes it from this computer."),
      !!plan &&
        h(
          "div",
          { class: "stack" },
          choice("choose-cfgs", "Delete the settings and the node's key", plan.cfgs, cfgs, (on) => (cfgs = on)),
          stored && choice("choose-data", "Delete the stored data", plan.data, data, (on) => (data = on)),
        ),
      cfgs &&
        !data &&
        stored &&
        h("p", { class: "small muted" }, "The data belongs to this node's key, a new install cannot use it."),
    ),
    errLine(),
    actions(
      h("button", { "data-key": "choose-cancel", onclick: closeIt }, "Cancel"),
      h(
        "button",
        { class: "primary", "data-key": "choose-remove", disabled: !plan, onclick: () => (cfgs || data ? go("confirm") : remove()) },
        plan || err ? "Remove" : "Checking...",
      ),
    ),
  ];
}

function confirmPage() {
  return [
    card(
      "This cannot be undone",
      h(
        "ul",
        { class: "gone" },
        cfgs && h("li", null, "The settings and the node's key"),
        data && h("li", null, "The stored data in ", h("span", { class: "mono" }, plan.data)),
      ),
    ),
    errLine(),
    actions(
      h("button", { "data-key": "confirm-back", onclick: () => go("choose") }, "Back"),
      h("button", { class: "danger", "data-key": "confirm-remove", onclick: remove }, "Delete and remove"),
    ),
  ];
}

async function remove() {
  try {
    await api("POST", "/api/setup/remove", { cfgs, data });
  } catch (e) {
    err = e.message;
    render();
    return;
  }
  run = null;
  go("removing");
  poll();
}

async function poll() {
  try {
    run = await api("GET", "/api/setup");
  } catch {
    // The last state stays; the next poll may get through.
  }
  if (run && run.done && !run.running) {
    go("done");
    return;
  }
  render();
  setTimeout(poll, 500);
}

function removing() {
  return [card("Removing", h("div", { class: "row" }, pill("Running")))];
}

function done() {
  const said = (run.said || []).map((line) => h("p", { class: "muted" }, line));
  if (run.error) {
    return [
      card("Removal failed", said, h("p", { class: "err" }, run.error)),
      errLine(),
      actions(
        h("button", { "data-key": "done-close", onclick: closeIt }, "Close"),
        h("button", { class: "primary", "data-key": "done-back", onclick: () => go("choose") }, "Back"),
      ),
    ];
  }
  return [card("Orvix Node removed", said), errLine(), actions(h("button", { class: "primary", "data-key": "done-close", onclick: closeIt }, "Close"))];
}

function draw() {
  main.replaceChildren(...PAGES[page]().filter(Boolean));
}

function render() {
  redraw(draw);
}

render();

api("GET", "/api/setup/remove-plan").then(
  (reply) => {
    plan = reply;
    render();
  },
  (e) => {
    err = e.message;
    render();
  },
);
