"use strict";
// Status documents as the helper service sends them, built from an online
// node in an account with changes laid over it.

const GiB = 1024 ** 3;

function merge(a, b) {
  if (b === null || typeof b !== "object" || Array.isArray(b)) return b;
  const out = { ...a };
  for (const [k, v] of Object.entries(b)) out[k] = a && typeof a[k] === "object" && a[k] ? merge(a[k], v) : v;
  return out;
}

function status(over = {}, now = Date.now()) {
  const base = {
    helper: { serial: 117 },
    node: {
      state: "active",
      enabled: true,
      serial: 117,
      failed: 0,
      capacity: 2e12,
      data: "/srv/orvix",
      free: 6e11,
      total: 1e12,
    },
    relay: {
      answered: true,
      online: true,
      since: Math.floor(now / 1000) - 36 * 3600,
      stats: {
        state: "active",
        used: 4.2e11,
        tier: 2,
        down: 94.6e6,
        up: 20.4e6,
        shards: 1234,
        asked: 40,
        passed: 39,
        windows: [0.999, 0.95, 0.8999, 0.99],
        epoch: 31,
        uptime: [1, 1, 1, 1, 1, 1, 1],
      },
    },
    updating: "",
    move: null,
    problems: [],
    classic: "",
  };
  return merge(base, over);
}

// A node that is set up but not yet added to an account.
const NEW_NODE = { relay: { online: false, stats: null } };

// Words from the helper longer than any tile or card is wide, none with a
// place to break: a node outside an account (so that it holds a code) and
// one in an account (so that it shows its tier).
const LONG_CODE = "K7Q22XM4P9R8T6W3Z5Y2H7J4L9N6Q3S8V5B2N8";
const LONG = {
  node: { data: "/srv/" + "orvixdatafolder".repeat(5), state: "activating_" + "with_a_long_state_word".repeat(2) },
  relay: { stats: { state: "vetting", tier: "tier_" + "withanunusuallylongname".repeat(2) } },
  classic: "v2-" + "0123456789abcdef".repeat(4),
  problems: [{ code: "a_problem_code_the_page_does_not_know_" + "of_and_long".repeat(3), detail: "" }],
};
const LONG_NEW = { ...LONG, classic: "", relay: { online: false, stats: null } };

module.exports = { status, merge, GiB, NEW_NODE, LONG, LONG_NEW, LONG_CODE };
