"use strict";

// The dashboard's frame: the table of views, the navigation between them,
// the refresh of the status and its pace, and the errors. Each view keeps its
// state, its cards and its loading in a file of its own (overview.js,
// node.js, account.js, logs.js, history.js, settings.js) and is a record:
//   name, label   its key and its word in the navigation
//   needsNode     its cards read the node: before the first status (and while
//                 the helper updates) they are a skeleton, `skeleton(word)`
//                 where the view has its own, and without a node a sentence
//   cards(s)      its cards for the last status (null before the first)
//   element       instead of cards: one element, kept across renders;
//                 `shown()` when it is put on the page, `leaving()` before
//                 it is taken off
//   load()        its own request: asked when the view is opened, after each
//                 status, and while the helper is away
//   staysWhileAway  it stays in place while the helper is away, and loads
//                 again, where the others give way to the "No helper" screen
// Views call render, show, changed, refresh and again; they read nothing of the
// frame's state.

const ICON_COG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="20" height="20" fill="none" ' +
  'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M10.17 4.62L10.36 2.14L13.64 2.14L13.83 4.62L15.92 5.49L17.81 3.86L20.14 6.19L18.51 8.08' +
  "L19.38 10.17L21.86 10.36L21.86 13.64L19.38 13.83L18.51 15.92L20.14 17.81L17.81 20.14L15.92 18.51" +
  "L13.83 19.38L13.64 21.86L10.36 21.86L10.17 19.38L8.08 18.51L6.19 20.14L3.86 17.81L5.49 15.92" +
  'L4.62 13.83L2.14 13.64L2.14 10.36L4.62 10.17L5.49 8.08L3.86 6.19L6.19 3.86L8.08 5.49Z"/>' +
  '<circle cx="12" cy="12" r="3"/></svg>';

// The navigation, in its order; Settings is reached by the cog.
const VIEWS = [overviewView, nodeView, accountView, logsView, historyView];

const ALLOW_CMD = "sudo orvix-helper --allow $USER";

let last = null;
let view = "overview";
let updating = false;
let retry = null;
let lastAsk = 0;
let fittedFor = "";
const reported = new Set();
let paceTimer = null;

// ---- render ----

const main = document.getElementById("main");
const nav = document.getElementById("nav");
const stack = h("div", { class: "stack" });
const verSpan = h("span", { class: "ver" });
const cog = h(
  "button",
  {
    class: "icon cog",
    title: "Settings",
    "aria-label": "Settings",
    onclick: () => openView(settingsView),
  },
  icon(ICON_COG),
);

function viewNamed(name) {
  return VIEWS.find((v) => v.name === name) || settingsView;
}

function replaceMain(el) {
  const leaving = VIEWS.find((v) => v.element && v.element.parentNode === main);
  if (leaving) leaving.leaving();
  main.replaceChildren(el);
}

function cards(v) {
  if (!v.needsNode) return v.cards(last);
  if (!last || updating) {
    const word = updating ? "Updating helper..." : "Starting";
    return v.skeleton ? v.skeleton(word) : [card(null, h("p", { class: "muted" }, word))];
  }
  if (!nodeOf(last)) return [card(null, h("p", { class: "muted" }, "No node is set up on this machine."))];
  return v.cards(last);
}

function render() {
  redraw(draw);
}

// A view's own state changed (its request came back): the page follows when
// the view is the one shown.
function changed(v) {
  if (viewNamed(view) === v) render();
}

function openView(v) {
  view = v.name;
  render();
  if (v.load) v.load();
}

function draw() {
  nav.replaceChildren(
    ...VIEWS.map((v) =>
      h(
        "button",
        {
          class: view === v.name ? "on" : null,
          "aria-current": view === v.name ? "page" : null,
          "data-key": "view-" + v.name,
          onclick: () => openView(v),
        },
        v.label,
      ),
    ),
  );
  cog.classList.toggle("on", view === "settings");
  verSpan.textContent = appSerial ? ver(appSerial) : "";
  const v = viewNamed(view);
  if (v.element) {
    if (v.element.parentNode !== main) {
      replaceMain(v.element);
      v.shown();
    }
    return;
  }
  if (stack.parentNode !== main) replaceMain(stack);
  stack.replaceChildren(...cards(v).filter(Boolean));
}

// ---- errors ----

function report(text) {
  if (reported.has(text) || reported.size >= 20) return;
  reported.add(text);
  fetch("/api/report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ text }),
  }).catch(() => {});
}

function blocked(why) {
  const v = viewNamed(view);
  if (v.staysWhileAway) {
    v.load();
    return;
  }
  let content;
  if (why === "not_allowed") {
    const cmd = h("div", { class: "cmd", title: "Copy", onclick: () => copy(cmd, ALLOW_CMD) }, ALLOW_CMD);
    content = [h("h2", null, "Not allowed"), h("p", null, "This user may not ask the helper. Allow it with:"), cmd];
  } else {
    content = [h("h2", null, "No helper"), h("p", null, "The Orvix helper is not running on this machine.")];
  }
  redraw(() => replaceMain(card(null, content)));
}

function show(e) {
  if (e.why) {
    blocked(e.why);
    return;
  }
  if (e.status == null) report(e.message);
  else if (e.status >= 500) report(e.status + " " + e.message);
  // Through redraw, so that a render held for a pressed button comes first
  // and does not take the new toast away.
  redraw(() => {
    for (const old of stack.querySelectorAll(".toast")) old.remove();
    stack.prepend(h("p", { class: "err toast" }, e.message));
  });
}

// ---- refresh and pace ----

async function statusFailed(e) {
  if (e.why === "no_helper") {
    let app = {};
    try {
      app = await api("GET", "/api/app");
    } catch {
      app = {};
    }
    if (app.update === true) {
      updating = true;
      render();
    } else {
      blocked(e.why);
    }
  } else if (e.why) {
    blocked(e.why);
  } else if (e.status !== 503) {
    show(e);
  }
}

async function refresh() {
  lastAsk = Date.now();
  try {
    const s = await api("GET", "/api/status");
    last = s;
    updating = false;
    forgetCode(s);
    render();
    const v = viewNamed(view);
    if (v.load) v.load();
    fit();
    if (await askFirstCode(s)) {
      render();
      fit();
    }
  } catch (e) {
    await statusFailed(e);
  }
  if ((!last || updating) && !retry) {
    retry = setTimeout(() => {
      retry = null;
      refresh();
    }, 1000);
  }
}

// The helper asks the network for the node's figures once a minute, so
// looking faster than that only shows the same numbers. A node waiting to be
// added is being added in the browser right now, and the window should follow
// within seconds, shown or not.
function pace() {
  if (updating || updatingOf(last) || moving(last)) return 2000;
  if (waiting(last)) return 5000;
  if (document.visibilityState !== "visible") return 600000;
  if (document.hasFocus()) return 60000;
  return 300000;
}

// Set again however the refresh ended: one status the page could not take
// must not end the chain of refreshes.
function again() {
  clearTimeout(paceTimer);
  paceTimer = setTimeout(() => {
    paceTimer = null;
    refresh().finally(again);
  }, pace());
}

// A window brought up is shown and focused at once; the 2 s rule makes one
// refresh of the two events.
function back() {
  if (document.visibilityState === "visible" && Date.now() - lastAsk > 2000) refresh().finally(again);
  else again();
}

function fit() {
  const shape = view + ":" + stack.children.length;
  if (shape === fittedFor) return;
  fittedFor = shape;
  requestAnimationFrame(() => {
    const over = Math.ceil(document.documentElement.scrollHeight - window.innerHeight);
    if (over > 0) api("POST", "/api/fit", { over }).catch(() => {});
  });
}

async function appCheck() {
  if (document.visibilityState !== "visible" || updating || updatingOf(last)) return;
  let app;
  try {
    app = await api("GET", "/api/app");
  } catch {
    return;
  }
  if (app.update === true || app.updating) {
    await refresh();
    again();
  }
}

// ---- start ----

window.addEventListener("error", (ev) => {
  const err = ev.error;
  report(err && err.stack ? ev.message + "\n" + err.stack : String(ev.message));
});
window.addEventListener("unhandledrejection", (ev) => {
  const reason = ev.reason;
  report(reason && reason.stack ? String(reason.stack) : String(reason));
});
document.querySelector("header").append(verSpan, cog);

loadSettings();
render();
document.addEventListener("visibilitychange", back);
window.addEventListener("focus", back);
window.addEventListener("blur", again);
refresh().finally(again);
setInterval(appCheck, 15000);
