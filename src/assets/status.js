"use strict";

// Reading the helper's status document, for every view and for the pace.
//
// The status comes from another program, and one of another version or a
// broken one may leave out any part or send another kind of value. Such a
// part reads as missing: the views show "-" for it and go on, as the tray
// does with the same document.

function part(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function textOf(value) {
  return typeof value === "string" ? value : null;
}

function numberOf(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// A table's own entry only: a code such as "constructor" is no entry.
function own(table, key) {
  return typeof key === "string" && Object.hasOwn(table, key) ? table[key] : undefined;
}

function nodeOf(s) {
  return part(s && s.node);
}

function relayOf(s) {
  return part(s && s.relay) || {};
}

function statsOf(s) {
  return part(relayOf(s).stats);
}

function moveOf(s) {
  return part(s && s.move);
}

function updatingOf(s) {
  return (s && textOf(s.updating)) || "";
}

function classicOf(s) {
  return textOf(s.classic) || "";
}

// The phases of a move under way and what the page calls them.
const MOVE = {
  copy: "Copying",
  check: "Checking",
  switch: "Switching over",
  clean: "Removing the old copy",
};

function moving(s) {
  const m = moveOf(s);
  return Boolean(m && own(MOVE, m.phase));
}

function waiting(s) {
  return Boolean(nodeOf(s) && relayOf(s).online !== true);
}
