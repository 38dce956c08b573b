"use strict";

// How the dashboard's views write figures and times, and the small builders
// their cards share.

const NBSP = "\u00a0";

// The form of dates and times that the user chose in the settings.
let dateFormat = "eu";

function pct(fraction) {
  const f = Number(fraction) || 0;
  return (f >= 0.9995 ? "100" : (Math.round(f * 1000) / 10).toFixed(1)) + NBSP + "%";
}

function two(n) {
  return String(n).padStart(2, "0");
}

function when(seconds, form = dateFormat) {
  const d = new Date(seconds * 1000);
  const day = two(d.getDate());
  const month = two(d.getMonth() + 1);
  const year = d.getFullYear();
  const minutes = two(d.getMinutes());
  const hours = d.getHours();
  if (form === "us") {
    return `${month}/${day}/${year} ${two(hours % 12 || 12)}:${minutes} ${hours < 12 ? "AM" : "PM"}`;
  }
  return `${day}.${month}.${year} ${two(hours)}:${minutes}`;
}

function onlineFor(since) {
  if (numberOf(since) === null) return "-";
  const days = (Date.now() / 1000 - since) / 86400;
  return when(since) + " (" + days.toFixed(2) + " days)";
}

function uptimeKind(fraction) {
  if (fraction >= 0.99) return "ok";
  if (fraction >= 0.9) return "warn";
  return "bad";
}

function mbit(bitsPerSecond) {
  return Math.round(bitsPerSecond / 1e6);
}

function count(n) {
  return Number(n || 0).toLocaleString();
}

function megabits(value) {
  const n = numberOf(value);
  return n === null ? "-" : mbit(n);
}

function bytes(value) {
  const n = numberOf(value);
  return n === null ? "-" : size(n);
}

function serial(value) {
  const n = numberOf(value);
  return n === null ? "-" : ver(n);
}

function fact(term, ...desc) {
  return [h("dt", null, term), h("dd", null, ...desc)];
}

function card(heading, ...children) {
  return h("div", { class: "card" }, heading && h("h2", null, heading), ...children);
}

function bar(share) {
  return h("div", { class: "bar" }, h("div", { style: "width: " + share.toFixed(1) + "%" }));
}
