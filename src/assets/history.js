"use strict";

// The History view: the node over time, as the app's own samples of the
// status keep it. Drawn as SVG by the page itself: three small charts need
// a path, a few rectangles and a cursor, which a charting library would
// bring with a layout and a theme of its own to undo.

const SPANS = [
  ["24h", "24 hours", 86400],
  ["7d", "7 days", 7 * 86400],
  ["30d", "30 days", 30 * 86400],
  ["1y", "1 year", 365 * 86400],
];

// Why the picture has no figures for a while, in the page's words.
const GAPS = {
  no_helper: "No helper",
  not_allowed: "Not allowed",
  not_ready: "Helper not ready",
  cut: "Answer cut short",
  absent: "App not running",
};

// The tray reads the status every 15 seconds: the spacing of raw samples.
const SAMPLE_EVERY = 15;
// A read of the status may take the helper up to 90 seconds, and the tray
// skips the ticks it missed meanwhile: a stretch that long between samples
// is a slow helper, not the app away.
const READ_LIMIT = 90;

// The charts' own coordinates; the SVG stretches them to the card's width.
const CHART_W = 440;
const CHART_H = 110;

let histSpan = "24h";
let hist = null; // the last answer of /api/history for histSpan
let histErr = "";
let histAt = null; // the point under the cursor, null: the latest
let histDay = null; // the day under the strip's cursor, null: the latest
let histAsked = 0;

async function loadHistory() {
  const span = histSpan;
  const ask = ++histAsked;
  const now = Math.floor(Date.now() / 1000);
  const length = SPANS.find(([name]) => name === span)[2];
  try {
    const reply = await api("GET", "/api/history?span=" + span + "&zone=" + zoneText(now - length - 2 * 86400, now + 86400));
    if (ask !== histAsked) return;
    hist = reply;
    histErr = "";
  } catch (e) {
    if (ask !== histAsked) return;
    hist = null;
    // A history that cannot be read is not an empty one: the user must not
    // take two years of it for lost.
    histErr = e.status >= 500 ? "The history cannot be read now: " + e.message + "." : e.message;
  }
  changed(historyView);
}

// This page's time zone for the route, which groups the history by the
// user's days: the offset east of UTC in minutes at from, then each change
// up to to as TIME:MINUTES (daylight saving), found to the second.
function zoneText(from, to) {
  const east = (t) => -new Date(t * 1000).getTimezoneOffset();
  let last = east(from);
  const parts = [String(last)];
  for (let t = from; t < to; t += 3600) {
    let hi = Math.min(t + 3600, to);
    if (east(hi) === last) continue;
    let lo = t;
    while (hi - lo > 1) {
      const mid = Math.floor((lo + hi) / 2);
      if (east(mid) === last) lo = mid;
      else hi = mid;
    }
    last = east(hi);
    parts.push(hi + ":" + last);
  }
  return parts.join(",");
}

// It stays in place while the helper is away: its latest gap tells since when.
const historyView = {
  name: "history",
  label: "History",
  cards: historyCards,
  load: loadHistory,
  staysWhileAway: true,
};

function pickSpan(span) {
  if (span === histSpan) return;
  histSpan = span;
  hist = null;
  histAt = null;
  histDay = null;
  render();
  loadHistory();
}

// The answer's points as records, those without figures carrying the reason.
function points(reply) {
  const at = listOf(reply && reply.at);
  const col = (name, i) => numberOf(listOf(reply[name])[i]);
  return at.map((t, i) => ({
    at: t,
    n: col("n", i) || 0,
    why: textOf(listOf(reply.why)[i]) || "",
    used: col("used", i),
    down: col("down", i),
    up: col("up", i),
    online: col("online", i),
    active: col("active", i),
  }));
}

// The spacing of the span's points: its step, or the tray's pace.
function spacing(reply) {
  return numberOf(reply.step) || SAMPLE_EVERY;
}

// The longest stretch between two points while the app runs: two points
// missed, the tray's tick and the slowest read.
function longest(reply) {
  return 2 * spacing(reply) + SAMPLE_EVERY + READ_LIMIT;
}

// Stretches without points or whose points failed, each with its reason;
// the time before the first point is no gap, the history began there.
function gaps(reply, list) {
  const every = spacing(reply);
  const out = [];
  let open = null;
  const close = (end) => {
    if (open) out.push({ from: open.from, to: end, why: open.why });
    open = null;
  };
  list.forEach((p, i) => {
    const prev = list[i - 1];
    if (prev && p.at - prev.at > longest(reply)) {
      close(prev.at + every);
      out.push({ from: prev.at + every, to: p.at, why: "absent" });
    }
    if (p.why) {
      if (open && open.why !== p.why) close(p.at);
      if (!open) open = { from: p.at, why: p.why };
    } else {
      close(p.at);
    }
  });
  const lastPoint = list[list.length - 1];
  if (lastPoint) {
    close(lastPoint.at + every);
    const to = numberOf(reply.to);
    if (to !== null && to - lastPoint.at > longest(reply)) out.push({ from: lastPoint.at + every, to, why: "absent" });
  }
  return out;
}

function svg(name, attrs, ...children) {
  const el = document.createElementNS("http://www.w3.org/2000/svg", name);
  for (const [key, value] of Object.entries(attrs)) if (value != null) el.setAttribute(key, String(value));
  el.append(...children);
  return el;
}

// A line through the points' values, broken wherever a value is missing and
// across a stretch without points.
function linePath(reply, list, key, x, y) {
  let d = "";
  let prev = null;
  for (const p of list) {
    const v = p[key];
    if (v === null || p.why) {
      prev = null;
      continue;
    }
    const pen = prev !== null && p.at - prev.at <= longest(reply);
    // A piece begins with a dot of the line's width, so that a lone point shows.
    d += (pen ? "L" : "M") + x(p.at).toFixed(1) + " " + y(v).toFixed(1) + (pen ? "" : "h0");
    prev = p;
  }
  return d;
}

function dayText(seconds) {
  return when(seconds).split(" ")[0];
}

function pointTime(reply, p) {
  return spacing(reply) >= 86400 ? dayText(p.at) : when(p.at);
}

// Where the cursor can stand: each point, and each stretch in which the app
// was not running, which has no point of its own.
function stopsOf(list, gapList) {
  const out = list.map((p) => ({ at: p.at, point: p }));
  for (const g of gapList) if (g.why === "absent") out.push({ at: g.from, gap: g });
  return out.sort((a, b) => a.at - b.at);
}

function readoutText(reply, stop, figure) {
  if (stop.gap) return when(stop.gap.from) + " to " + when(stop.gap.to) + ": " + GAPS.absent;
  const p = stop.point;
  const reason = p.why ? own(GAPS, p.why) || p.why : "";
  return pointTime(reply, p) + ": " + (reason || figure(p));
}

function storedFigure(p) {
  return p.used === null ? "-" : size(p.used);
}

function trafficFigure(p) {
  if (p.down === null && p.up === null) return "-";
  return "down " + megabits(p.down) + ", up " + megabits(p.up) + " Mbit/s";
}

const STORED = {
  key: "stored",
  title: "Stored",
  label: "Stored data over time",
  series: ["used"],
  figure: storedFigure,
  top: (hi) => size(hi),
  scale(values) {
    if (!values.length) return [0, 1];
    const lo = Math.min(...values);
    const hi = Math.max(...values);
    const pad = (hi - lo) * 0.1 || hi * 0.01 || 1;
    return [Math.max(0, lo - pad), hi + pad];
  },
};

const TRAFFIC = {
  key: "traffic",
  title: "Traffic",
  label: "Traffic down and up over time",
  series: ["down", "up"],
  figure: trafficFigure,
  top: (hi) => megabits(hi) + " Mbit/s",
  scale: (values) => [0, values.length ? Math.max(...values) * 1.1 || 1 : 1],
};

// Moves the cursor of every time chart to the stop at i (null: none, the
// latest is read out).
function follow(i) {
  histAt = i;
  for (const el of document.querySelectorAll(".chart[data-follow]")) el.follow();
}

// One chart over the span: its SVG, a cursor that follows the pointer and
// the arrow keys, and the readout under it.
function timeChart(reply, list, gapList, stops, kind) {
  const from = numberOf(reply.from);
  const to = numberOf(reply.to);
  const x = (t) => ((t - from) / Math.max(1, to - from)) * CHART_W;
  const values = list.flatMap((p) => (p.why ? [] : kind.series.map((s) => p[s]).filter((v) => v !== null)));
  const [lo, hi] = kind.scale(values);
  const y = (v) => CHART_H - 4 - ((v - lo) / Math.max(1e-9, hi - lo)) * (CHART_H - 8);
  const cursor = svg("line", { class: "cursor", x1: 0, x2: 0, y1: 0, y2: CHART_H, visibility: "hidden" });
  const lines = kind.series.map((s, i) => svg("path", { class: "series s" + i, d: linePath(reply, list, s, x, y) }));
  const shades = gapList.map((g) =>
    svg("rect", { class: "gap", x: x(g.from), y: 0, width: Math.max(1, x(g.to) - x(g.from)), height: CHART_H }),
  );
  const chart = svg(
    "svg",
    { viewBox: `0 0 ${CHART_W} ${CHART_H}`, preserveAspectRatio: "none", "aria-hidden": "true" },
    ...shades,
    ...lines,
    cursor,
  );
  const readout = h("div", { class: "readout", "aria-hidden": "true" });
  const last = stops.length - 1;
  const frame = h(
    "div",
    {
      class: "chart",
      role: "slider",
      tabindex: 0,
      "aria-label": kind.label,
      "aria-valuemin": 0,
      "aria-valuemax": last,
      "data-key": "chart-" + kind.key,
      "data-follow": "",
      onpointermove: (ev) => {
        const box = frame.getBoundingClientRect();
        const t = from + ((ev.clientX - box.left) / Math.max(1, box.width)) * (to - from);
        follow(nearest(stops, t));
      },
      onpointerleave: () => follow(null),
      onkeydown: (ev) => {
        const at = histAt === null ? last : histAt;
        const page = Math.max(1, Math.round(stops.length / 10));
        const keys = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: last, PageUp: at - page, PageDown: at + page };
        if (!(ev.key in keys)) return;
        ev.preventDefault();
        follow(Math.max(0, Math.min(last, keys[ev.key])));
      },
    },
    chart,
  );
  frame.follow = () => {
    const i = histAt === null ? last : Math.min(histAt, last);
    const stop = stops[i];
    readout.textContent = readoutText(reply, stop, kind.figure);
    readout.classList.toggle("muted", Boolean(stop.gap || stop.point.why));
    cursor.setAttribute("x1", x(stop.at));
    cursor.setAttribute("x2", x(stop.at));
    cursor.setAttribute("visibility", histAt === null ? "hidden" : "visible");
    frame.setAttribute("aria-valuenow", String(i));
    frame.setAttribute("aria-valuetext", readout.textContent);
  };
  frame.follow();
  const legend =
    kind.series.length > 1
      ? h(
          "div",
          { class: "legend" },
          kind.series.map((s, i) => h("span", { class: "key s" + i }, s === "down" ? "Down" : "Up")),
        )
      : null;
  return card(
    kind.title,
    legend,
    h("div", { class: "scale muted small" }, kind.top(hi)),
    frame,
    axis(from, to, reply),
    readout,
  );
}

function nearest(list, t) {
  let best = 0;
  for (let i = 0; i < list.length; i++) if (Math.abs(list[i].at - t) < Math.abs(list[best].at - t)) best = i;
  return best;
}

function axis(from, to, reply) {
  const label = (t) =>
    spacing(reply) < 300
      ? new Date(t * 1000).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })
      : new Date(t * 1000).toLocaleDateString(undefined, { month: "short", day: "numeric" });
  return h("div", { class: "axis muted small" }, h("span", null, label(from)), h("span", null, label((from + to) / 2)), h("span", null, label(to)));
}

// The local days of the span, oldest first, each with the shares of its
// reads online and running as the route counted them in this page's zone;
// a day with no read has none.
function days(reply) {
  const counted = new Map();
  const d = reply.days || {};
  const col = (name, i) => numberOf(listOf(d[name])[i]);
  listOf(d.at).forEach((t, i) => counted.set(dayStart(t), { n: col("n", i) || 0, online: col("online", i), active: col("active", i) }));
  const out = [];
  const start = new Date(numberOf(reply.from) * 1000);
  start.setHours(0, 0, 0, 0);
  const end = numberOf(reply.to) * 1000;
  for (const day = start; day.getTime() <= end; day.setDate(day.getDate() + 1)) {
    const at = day.getTime() / 1000;
    out.push({ at, ...(counted.get(at) || { n: 0, online: null, active: null }) });
  }
  return out;
}

function dayStart(seconds) {
  const d = new Date(seconds * 1000);
  d.setHours(0, 0, 0, 0);
  return d.getTime() / 1000;
}

function stripText(d) {
  if (!d.n) return dayText(d.at) + ": no record";
  return dayText(d.at) + ": online " + pct(d.online) + ", running " + pct(d.active);
}

function strip(reply) {
  const all = days(reply);
  const w = CHART_W / Math.max(1, all.length);
  const cells = (key, y0) =>
    all.map((d, i) => svg("rect", { class: "day " + (d.n ? uptimeKind(d[key]) : "none"), x: i * w, y: y0, width: Math.max(0.6, w - 1), height: 14 }));
  const cursor = svg("rect", { class: "daycursor", x: 0, y: 0, width: Math.max(1, w - 1), height: 34, visibility: "hidden" });
  const pic = svg(
    "svg",
    { viewBox: `0 0 ${CHART_W} 34`, preserveAspectRatio: "none", "aria-hidden": "true" },
    ...cells("online", 0),
    ...cells("active", 20),
    cursor,
  );
  const readout = h("div", { class: "readout", "aria-hidden": "true" });
  const show = (i) => {
    readout.textContent = stripText(all[i]);
    cursor.setAttribute("x", i * w);
    cursor.setAttribute("visibility", histDay === null ? "hidden" : "visible");
    frame.setAttribute("aria-valuenow", String(i));
    frame.setAttribute("aria-valuetext", readout.textContent);
  };
  const move = (i) => {
    histDay = Math.max(0, Math.min(all.length - 1, i));
    show(histDay);
  };
  const frame = h(
    "div",
    {
      class: "chart strip",
      role: "slider",
      tabindex: 0,
      "aria-label": "Online and running, per day",
      "aria-valuemin": 0,
      "aria-valuemax": all.length - 1,
      "data-key": "chart-days",
      onpointermove: (ev) => {
        const box = frame.getBoundingClientRect();
        move(Math.floor(((ev.clientX - box.left) / Math.max(1, box.width)) * all.length));
      },
      onpointerleave: () => {
        histDay = null;
        show(all.length - 1);
      },
      onkeydown: (ev) => {
        const at = histDay === null ? all.length - 1 : histDay;
        const keys = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: all.length - 1, PageUp: at - 7, PageDown: at + 7 };
        if (!(ev.key in keys)) return;
        ev.preventDefault();
        move(keys[ev.key]);
      },
    },
    pic,
  );
  show(histDay === null ? all.length - 1 : Math.min(histDay, all.length - 1));
  return [h("div", { class: "legend" }, h("span", null, "Online, top row; running, bottom row")), frame, readout];
}

function spanTabs() {
  return h(
    "div",
    { class: "tabs", role: "group", "aria-label": "Span" },
    SPANS.map(([span, label]) =>
      h(
        "button",
        {
          class: histSpan === span ? "on" : null,
          "aria-pressed": histSpan === span ? "true" : "false",
          "data-key": "span-" + span,
          onclick: () => pickSpan(span),
        },
        label,
      ),
    ),
  );
}

function historyCards() {
  const tabs = card(null, spanTabs());
  if (histErr) return [tabs, card(null, h("p", { class: "err" }, histErr))];
  if (!hist) return [tabs, card(null, h("p", { class: "muted" }, "Loading..."))];
  const list = points(hist);
  if (!list.length) {
    return [
      tabs,
      card(
        null,
        h(
          "p",
          { class: "muted" },
          "No history for this span yet: the app keeps the node's figures from each status it reads while it runs, every 15 seconds.",
        ),
      ),
    ];
  }
  const gapList = gaps(hist, list);
  const stops = stopsOf(list, gapList);
  return [
    tabs,
    timeChart(hist, list, gapList, stops, STORED),
    timeChart(hist, list, gapList, stops, TRAFFIC),
    card("Online", ...strip(hist)),
  ];
}
