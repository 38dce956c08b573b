"use strict";
// Answers of GET /api/history as the program gives them, made up for the
// page tests and the screenshots: a node filling its disk, traffic with a
// daily rhythm, a stretch without the helper and a night without the app.
const SPANS = {
  "24h": { length: 86400, step: 0, every: 15 },
  "7d": { length: 7 * 86400, step: 300, every: 300 },
  "30d": { length: 30 * 86400, step: 3600, every: 3600 },
  "1y": { length: 365 * 86400, step: 86400, every: 86400 },
};

// `to` in seconds; `gaps` lists [from, to, why] in seconds before `to`
// (why "absent": no point at all, the app was not running).
function history(span, to, gaps = defaultGaps(span)) {
  const { length, step, every } = SPANS[span];
  const out = { span, from: to - length, to, step, at: [], n: [], why: [], used: [], down: [], up: [], online: [], active: [] };
  const first = Math.ceil((to - length * 0.9) / every) * every;
  for (let t = first; t <= to - every; t += every) {
    const gap = gaps.find(([a, b]) => t >= to - a && t < to - b);
    if (gap && gap[2] === "absent") continue;
    const phase = (2 * Math.PI * (t % 86400)) / 86400;
    const age = (t - first) / length;
    out.at.push(t);
    out.n.push(Math.max(1, every / 15));
    out.why.push(gap ? gap[2] : "");
    out.used.push(gap ? null : Math.round(1.2e12 + age * 0.35e12));
    out.down.push(gap ? null : Math.round(60e6 + 30e6 * Math.sin(phase)));
    out.up.push(gap ? null : Math.round(25e6 + 15e6 * Math.cos(phase)));
    out.online.push(gap ? 0 : t % 86400 < 3600 && span !== "24h" ? 0.9 : 1);
    out.active.push(gap ? 0 : 1);
  }
  out.days = days(out);
  return out;
}

// The days as the route counts them, here by UTC day, each named by its
// noon, which lies in the same day in the pages' zones.
function days(r) {
  const by = new Map();
  r.at.forEach((t, i) => {
    const at = Math.floor(t / 86400) * 86400 + 43200;
    const d = by.get(at) || { n: 0, online: 0, active: 0 };
    d.n += r.n[i];
    d.online += r.online[i] * r.n[i];
    d.active += r.active[i] * r.n[i];
    by.set(at, d);
  });
  const list = [...by.entries()];
  return {
    at: list.map(([at]) => at),
    n: list.map(([, d]) => d.n),
    online: list.map(([, d]) => d.online / d.n),
    active: list.map(([, d]) => d.active / d.n),
  };
}

function defaultGaps(span) {
  const { length } = SPANS[span];
  return [
    [length * 0.5, length * 0.45, "no_helper"],
    [length * 0.3, length * 0.22, "absent"],
  ];
}

module.exports = { history, SPANS };
