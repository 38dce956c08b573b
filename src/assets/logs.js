"use strict";

// The Logs view: the last lines of the node's or the helper's log. Its card
// is built once and kept, so that the text keeps its scroll position.

let logUnit = "node";

// Where the log text was scrolled when the Logs card left the page: taking
// an element out of the document loses its scroll position.
let logScroll = null;

// In the tab order, so that the keyboard can scroll the text too.
const logText = h("pre", { tabindex: 0 }, "...");
const logTabs = h("div", { class: "tabs" });
const logsCard = card("Logs", logTabs, logText);

function logsAtEnd() {
  return logText.scrollHeight - logText.scrollTop - logText.clientHeight < 20;
}

function logTab(label, unit) {
  return h(
    "button",
    {
      class: logUnit === unit ? "on" : null,
      "data-key": "logs-" + unit,
      onclick: () => {
        logUnit = unit;
        logText.textContent = "...";
        loadLogs();
      },
    },
    label,
  );
}

function drawLogTabs() {
  logTabs.replaceChildren(
    logTab("Node", "node"),
    logTab("Helper", "helper"),
    h("button", { "data-key": "logs-refresh", onclick: () => loadLogs() }, "Refresh"),
  );
}

async function loadLogs() {
  const atEnd = logsAtEnd();
  redraw(drawLogTabs);
  const unit = logUnit;
  let text;
  try {
    const reply = await api("GET", "/api/logs/" + unit);
    text = reply.lines && reply.lines.length ? reply.lines.join("\n") : "No entries.";
  } catch (e) {
    text = e.message;
  }
  // A tab switched while this load was out owns the text now.
  if (unit !== logUnit) return;
  logText.textContent = text;
  if (atEnd) logText.scrollTop = logText.scrollHeight;
}

// Put back on the page: where the text was, and the lines since.
function logsShown() {
  if (logScroll !== null) logText.scrollTop = logScroll;
  loadLogs();
}

function logsLeaving() {
  logScroll = logText.scrollTop;
}

// A reader at the end of the log follows it.
function logsCheck() {
  if (document.visibilityState === "visible" && logsCard.isConnected && logsAtEnd()) loadLogs();
}

const logsView = { name: "logs", label: "Logs", element: logsCard, shown: logsShown, leaving: logsLeaving };

setInterval(logsCheck, 30000);
