"use strict";

// The Account view: the code that adds the node to an account, and the way
// to the migration site.

// Filled in by the build with the host of the migration site address, so that
// no reply of the local API has to carry it.
const MIGRATION_HOST = "__MIGRATION_HOST__";

let code = null; // the last code the helper gave, while the node is in no account
let asked = false; // a code was asked for by itself once
let note = ""; // what the last click on Generate Node Code came to, when no code

function inAccount(s) {
  const stats = statsOf(s);
  return Boolean(relayOf(s).online === true || (stats && stats.state !== "pending") || (code && code.in_account));
}

// A code is of no use once the node is in an account.
function forgetCode(s) {
  if (code && inAccount(s)) code = null;
}

// A node that is in no account is about to be added: its code is asked for
// once, without a click. Gives whether the page has a code to show now.
async function askFirstCode(s) {
  if (asked || !nodeOf(s) || inAccount(s)) return false;
  asked = true;
  const reply = await api("POST", "/api/code");
  if (textOf(reply.code)) code = reply;
  return true;
}

function migrateText(s) {
  return (
    "Open " + MIGRATION_HOST + ", sign in with the wallet that owns V2 node " + classicOf(s) + " and press Migrate."
  );
}

function dashboardButton(primary) {
  return h(
    "button",
    {
      class: primary ? "primary" : null,
      "data-key": "migrate",
      onclick: () => api("POST", "/api/dashboard").catch(show),
    },
    "Open " + MIGRATION_HOST,
  );
}

async function askCode() {
  let reply;
  try {
    reply = await api("POST", "/api/code");
  } catch (e) {
    show(e);
    return;
  }
  if (textOf(reply.code)) {
    code = reply;
    note = "";
  } else {
    code = null;
    note = "No code needed.";
  }
  render();
}

function codeCard(s) {
  const joined = inAccount(s);
  let body = null;
  if (classicOf(s) && !joined) body = h("p", { class: "muted" }, migrateText(s));
  else if (code)
    body = [codeBox(code.code), h("p", { class: "muted" }, "Enter it under Add node in the dashboard, valid for 24 hours.")];
  else if (joined) body = h("p", { class: "muted" }, "This node is in an account.");
  return card(
    "Account",
    body,
    note ? h("p", { class: "muted" }, note) : null,
    h(
      "div",
      { class: "row" },
      h("button", { class: joined || code ? null : "primary", "data-key": "code-ask", onclick: askCode }, "Generate Node Code"),
      dashboardButton(false),
    ),
  );
}

function addCard(s) {
  const joined = inAccount(s);
  if (classicOf(s) && !joined) {
    return h(
      "div",
      { class: "card hero" },
      h("h2", null, "Move this node to V3"),
      h("p", { class: "muted" }, migrateText(s)),
      h("div", { class: "row" }, dashboardButton(true)),
    );
  }
  if (!joined && code) {
    return h(
      "div",
      { class: "card hero" },
      h("h2", null, "Add this node to your account"),
      codeBox(code.code),
      h("p", { class: "muted" }, "Enter the code under Add node in the dashboard. It is valid for 24 hours."),
      h("div", { class: "row" }, dashboardButton(true)),
    );
  }
  return null;
}

function accountCards(s) {
  return [codeCard(s)];
}

const accountView = { name: "account", label: "Account", needsNode: true, cards: accountCards };
