"use strict";

// The copy glyph: a rounded square in front of the open outline of a second one.
const ICON_COPY =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="18" height="18" fill="none" ' +
  'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<rect x="9" y="9" width="12" height="12" rx="2"/>' +
  '<path d="M5 15a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2"/></svg>';

// Element builder. Attributes are set as attributes, never as properties, so
// `value` and `checked` give an input only its initial state and a re-render
// puts a refused change back.
function h(name, attrs, ...children) {
  const el = document.createElement(name);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key.startsWith("on")) {
      if (typeof value === "function") el.addEventListener(key.slice(2), value);
    } else if (value === true) {
      el.setAttribute(key, "");
    } else if (value !== false && value != null) {
      el.setAttribute(key, String(value));
    }
  }
  const add = (child) => {
    if (child == null || child === false) return;
    if (Array.isArray(child)) child.forEach(add);
    else if (child instanceof Node) el.append(child);
    else el.append(document.createTextNode(String(child)));
  };
  children.forEach(add);
  return el;
}

// Turns one of the page's own SVG constants into a node. Only constants of
// the scripts come here; helper data never goes through a parser.
function icon(markup) {
  const doc = new DOMParser().parseFromString(markup, "image/svg+xml");
  return document.importNode(doc.documentElement, true);
}

// Decimal units, rounded on whole counts of the last shown digit so that
// borders such as 10^9 - 1 come out as the next unit's worth of the smaller one.
function size(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1e12) return (Math.round(n / 1e10) / 100).toFixed(2) + "\u00a0TB";
  if (n >= 1e9 || n === 0) return (Math.round(n / 1e8) / 10).toFixed(1) + "\u00a0GB";
  return String(Math.round(n / 1e6)) + "\u00a0MB";
}

async function api(method, path, body) {
  const init = { method };
  if (body != null) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  if (res.status === 204) return {};
  let text;
  try {
    text = await res.text();
  } catch {
    // The head came but the rest broke off: what the helper said never
    // arrived, and half a document must not pass for an empty one.
    throw answerFailed("the helper's answer broke off", "no_helper", res.status);
  }
  let data = {};
  try {
    if (text) data = JSON.parse(text);
  } catch {
    data = {};
  }
  if (data === null || typeof data !== "object") data = {};
  if (!res.ok) throw answerFailed(data.error || res.statusText || "HTTP " + res.status, data.why, res.status);
  return data;
}

function answerFailed(message, why, status) {
  const err = new Error(message);
  if (why !== undefined) err.why = why;
  err.status = status;
  return err;
}

// A refused clipboard write is left uncaught on purpose: the page reports
// unhandled rejections, and the page itself has nothing to show for it.
function copy(el, text) {
  navigator.clipboard.writeText(text).then(() => {
    el.classList.add("copied");
    setTimeout(() => el.classList.remove("copied"), 700);
  });
}

function pill(text, kind, tip) {
  return h("span", { class: kind ? "pill " + kind : "pill", title: tip || null }, text);
}

function codeBox(code) {
  const text = h("span", { class: "code" }, code);
  return h(
    "div",
    { class: "codebox" },
    text,
    h(
      "button",
      {
        class: "icon",
        title: "Copy",
        "aria-label": "Copy the code",
        "data-key": "copy-code",
        onclick: () => copy(text, code),
      },
      icon(ICON_COPY),
    ),
  );
}

function ver(serial) {
  const s = Math.trunc(Number(serial) || 0);
  return "3." + Math.trunc(s / 101) + "." + (s % 101);
}

// ---- redraws ----

// A redraw builds new elements in place of the old ones. Two things go with
// the old ones unless the redraw takes care of them:
//
// The click of a pressed button: a redraw between the press and the release
// takes the button away, and the click never comes. So a redraw that comes
// while the mouse is down waits for the release, and runs after the click.
// A text field's change comes the same way in the middle of a move: leaving
// the field with Tab or a click changes it when it has lost the focus and
// before the focus or the click lands elsewhere, so a redraw asked for by
// such a change waits for the end of its event.
//
// The keyboard focus: it was on an element that is gone. Controls carry a
// data-key that names them across redraws, and the one that had the focus
// gets it back. One that is gone or disabled for now (a button that reads
// "Checking...") gets it back at a later redraw, unless the user has put the
// focus somewhere else by then.
let pressed = false;
let changing = false;
const heldDraws = new Set(); // the redraws waiting, oldest first
let lostKey = null; // the control whose focus a redraw took away

function letGo() {
  if (pressed || changing) return;
  const draws = [...heldDraws];
  heldDraws.clear();
  if (draws.length) setTimeout(() => draws.forEach(redraw));
}

function released() {
  pressed = false;
  letGo();
}
addEventListener("mousedown", () => (pressed = true), true);
addEventListener("mouseup", released, true);
addEventListener("dragend", released, true);
addEventListener("blur", released); // the window's own: an element's blur does not bubble
addEventListener("change", (ev) => (changing = ev.target !== document.activeElement), true);
addEventListener("change", () => {
  changing = false;
  letGo();
});
addEventListener("mousedown", () => (lostKey = null), true);
addEventListener("focusin", () => (lostKey = null), true);

function keyedControl(key) {
  for (const el of document.querySelectorAll("[data-key]")) {
    if (el.dataset.key === key) return el;
  }
  return null;
}

// Runs draw, a function that replaces part of the page, now or once the
// press or the change is over, and keeps the keyboard focus on its control.
// The same draw held twice runs once, at the place of its latest call.
function redraw(draw) {
  if (pressed || changing) {
    heldDraws.delete(draw);
    heldDraws.add(draw);
    return;
  }
  const had = document.activeElement;
  const key = had && had.dataset && had.dataset.key !== undefined ? had.dataset.key : lostKey;
  draw();
  const now = document.activeElement;
  if (key === null || (now && now !== document.body && now.isConnected)) return;
  const el = keyedControl(key);
  if (el && !el.disabled) {
    el.focus({ preventScroll: true });
    lostKey = null;
  } else {
    lostKey = key;
  }
}
