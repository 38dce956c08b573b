"use strict";

// The Settings view: the date form, the start at log-in, and the versions.

let autostart = true;
let appSerial = 0; // this app's own build serial, 0 for a development build

function settingsCard(s) {
  const now = Date.now() / 1000;
  const form = (value, label) =>
    h(
      "label",
      { class: "choice" },
      h("input", {
        type: "radio",
        name: "date",
        value,
        "data-key": "date-" + value,
        checked: dateFormat === value,
        onchange: () => saveSettings({ date: value }),
      }),
      h("span", null, label),
      h("span", { class: "muted" }, when(now, value)),
    );
  return h(
    "div",
    { class: "card settings" },
    h("h2", null, "Settings"),
    h("div", { class: "field" }, h("div", { class: "label" }, "Date and time"), form("eu", "EU"), form("us", "US")),
    h(
      "div",
      { class: "field" },
      h("div", { class: "label" }, "Start"),
      h(
        "label",
        { class: "choice" },
        h("input", {
          type: "checkbox",
          name: "autostart",
          "data-key": "autostart",
          checked: autostart,
          onchange: (ev) => saveSettings({ autostart: ev.currentTarget.checked }),
        }),
        h("span", null, "Start the app when I log in"),
      ),
    ),
    h(
      "div",
      { class: "field" },
      h("div", { class: "label" }, "Versions"),
      h(
        "dl",
        { class: "facts versions" },
        fact("App", appSerial ? ver(appSerial) : "development build"),
        fact("Helper", s ? serial((part(s.helper) || {}).serial) : "-"),
        fact("Node", nodeOf(s) ? serial(nodeOf(s).serial) : "-"),
      ),
    ),
  );
}

async function saveSettings(change) {
  try {
    const reply = await api("POST", "/api/settings", { date: dateFormat, autostart, ...change });
    dateFormat = reply.date;
    autostart = reply.autostart;
  } catch (e) {
    // Render first: it rebuilds the stack, and the error belongs on top of it.
    render();
    show(e);
    return;
  }
  render();
}

// The app's serial and the settings, asked once at the start.
function loadSettings() {
  api("GET", "/api/app").then(
    (reply) => {
      appSerial = Number(reply.serial) || 0;
      render();
    },
    () => {},
  );
  api("GET", "/api/settings").then(
    (reply) => {
      if (reply.date) dateFormat = reply.date;
      if (typeof reply.autostart === "boolean") autostart = reply.autostart;
      render();
    },
    () => {},
  );
}

const settingsView = { name: "settings", label: "Settings", cards: (s) => [settingsCard(s)] };
