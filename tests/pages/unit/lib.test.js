"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { libWindow } = require("../support/dom");

const NBSP = "\u00a0";

test("size picks the decimal unit and rounds at the unit borders", () => {
  const w = libWindow();
  const cases = [
    [0, "0.0 GB"],
    [1, "0 MB"],
    [499_999, "0 MB"],
    [500_000, "1 MB"],
    [5e8, "500 MB"],
    [1e9 - 1, "1000 MB"],
    [1e9, "1.0 GB"],
    [1.05e9, "1.1 GB"],
    [1e12 - 1, "1000.0 GB"],
    [1e12, "1.00 TB"],
    [1.005e12, "1.01 TB"],
    [1.5e12, "1.50 TB"],
    [123.456e12, "123.46 TB"],
  ];
  for (const [bytes, text] of cases) {
    assert.equal(w.size(bytes), text.replace(" ", NBSP), `size(${bytes})`);
  }
});

test("ver counts minor versions in base 101", () => {
  const w = libWindow();
  for (const [serial, text] of [
    [0, "3.0.0"],
    [100, "3.0.100"],
    [101, "3.1.0"],
    [117, "3.1.16"],
    [202, "3.2.0"],
    [10200, "3.100.100"],
  ]) {
    assert.equal(w.ver(serial), text, `ver(${serial})`);
  }
});

test("h sets attributes as text, listens for on-keys and flattens children", () => {
  const w = libWindow();
  let clicks = 0;
  const el = w.h(
    "button",
    { zero: 0, empty: "", off: false, none: null, gone: undefined, hidden: true, onclick: () => clicks++ },
    0,
    false,
    null,
    undefined,
    true,
    "",
    ["a", ["b", [w.h("i", null, "c")]]],
  );
  assert.equal(el.getAttribute("zero"), "0");
  assert.equal(el.getAttribute("empty"), "");
  assert.equal(el.getAttribute("hidden"), "");
  for (const name of ["off", "none", "gone", "onclick"]) assert.equal(el.hasAttribute(name), false, name);
  assert.equal(el.textContent, "0trueabc");
  assert.equal(el.querySelector("i").textContent, "c");
  el.click();
  assert.equal(clicks, 1);
});

test("h sets values as attributes, so they are only the initial state", () => {
  const w = libWindow();
  const input = w.h("input", { type: "checkbox", checked: true, value: "x", style: "width: 5%" });
  assert.equal(input.getAttribute("checked"), "");
  assert.equal(input.checked, true);
  assert.equal(input.getAttribute("style"), "width: 5%");
  input.checked = false;
  assert.equal(input.getAttribute("checked"), "");
});

test("h moves a node that is already in the document", () => {
  const w = libWindow();
  const child = w.h("span", null, "x");
  const first = w.h("div", null, child);
  w.document.body.append(first);
  const second = w.h("div", null, child);
  assert.equal(first.children.length, 0);
  assert.equal(second.firstChild, child);
});

test("h never turns helper text into markup", () => {
  const w = libWindow();
  const el = w.h("div", { title: '"><img src=x onerror=alert(1)>' }, "<b>bold</b>");
  assert.equal(el.querySelector("b"), null);
  assert.equal(el.textContent, "<b>bold</b>");
  assert.equal(el.querySelector("img"), null);
});

test("pill carries its kind and a tooltip only when there is one", () => {
  const w = libWindow();
  const plain = w.pill("Vetting");
  assert.equal(plain.tagName, "SPAN");
  assert.equal(plain.className, "pill");
  assert.equal(plain.hasAttribute("title"), false);
  const kind = w.pill("Online", "ok", "since noon");
  assert.equal(kind.className, "pill ok");
  assert.equal(kind.title, "since noon");
  assert.equal(w.pill("x", "bad", "").hasAttribute("title"), false);
});

test("codeBox copies the code from its button only and flashes the code", async () => {
  const w = libWindow();
  const written = [];
  Object.defineProperty(w.navigator, "clipboard", {
    value: { writeText: async (t) => written.push(t) },
  });
  const box = w.codeBox("K7Q-22X");
  const [code, button] = box.children;
  assert.equal(box.className, "codebox");
  assert.equal(code.className, "code");
  assert.equal(code.textContent, "K7Q-22X");
  assert.equal(button.className, "icon");
  assert.equal(button.title, "Copy");
  assert.equal(button.getAttribute("aria-label"), "Copy the code");
  assert.equal(button.querySelector("svg").getAttribute("aria-hidden"), "true");
  code.click();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(written, []);
  button.click();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(written, ["K7Q-22X"]);
  assert.ok(code.classList.contains("copied"));
  await new Promise((r) => setTimeout(r, 750));
  assert.ok(!code.classList.contains("copied"));
});

test("copy changes nothing and catches nothing when the clipboard refuses", () => {
  const w = libWindow();
  const handlers = [];
  // A write that never succeeds; what copy hangs on it shows whether it
  // would swallow the refusal (the page reports unhandled ones).
  const refused = {
    then: (...args) => {
      handlers.push(args.length);
      return refused;
    },
    catch: () => assert.fail("copy caught the refusal"),
  };
  Object.defineProperty(w.navigator, "clipboard", { value: { writeText: () => refused } });
  const el = w.h("span");
  w.copy(el, "x");
  assert.deepEqual(handlers, [1]);
  assert.equal(el.classList.contains("copied"), false);
});

function reply(status, body, statusText = "") {
  return new Response(body, { status, statusText });
}

test("api resolves and rejects by the status alone", async (t) => {
  const cases = [
    { name: "204 gives an empty object", res: () => reply(204, null), ok: {} },
    { name: "200 with JSON", res: () => reply(200, '{"code":"A1"}'), ok: { code: "A1" } },
    { name: "200 with an empty body", res: () => reply(200, ""), ok: {} },
    { name: "200 with a body that is not JSON", res: () => reply(200, "hello"), ok: {} },
    {
      name: "502 with an empty error and a why",
      res: () => reply(502, '{"error":"","why":"no_helper"}', "Bad Gateway"),
      err: { message: "Bad Gateway", why: "no_helper", status: 502 },
    },
    {
      name: "500 that is not JSON",
      res: () => reply(500, "<html>oops</html>", "Internal Server Error"),
      err: { message: "Internal Server Error", why: undefined, status: 500 },
    },
    {
      name: "400 with the program's own refusal",
      res: () => reply(400, '{"error":"date is eu or us","why":""}', "Bad Request"),
      err: { message: "date is eu or us", why: "", status: 400 },
    },
    {
      name: "403 with a why",
      res: () => reply(403, '{"error":"not yours","why":"not_allowed"}', "Forbidden"),
      err: { message: "not yours", why: "not_allowed", status: 403 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const w = libWindow(c.res);
      if (c.ok) {
        assert.deepEqual({ ...(await w.api("GET", "/api/x")) }, c.ok);
        return;
      }
      const err = await w.api("GET", "/api/x").then(
        () => assert.fail("resolved"),
        (e) => e,
      );
      assert.equal(err.message, c.err.message);
      assert.equal(err.why, c.err.why);
      assert.equal(err.status, c.err.status);
    });
  }
});

// A reply whose head came but whose body broke off on the way.
function cutReply(status, statusText = "") {
  const body = new ReadableStream({
    start(controller) {
      controller.enqueue(new TextEncoder().encode('{"node":{"sta'));
      controller.error(new TypeError("network error"));
    },
  });
  return new Response(body, { status, statusText });
}

test("api rejects an answer whose body could not be read as a missing helper", async () => {
  for (const [status, statusText] of [
    [200, "OK"],
    [502, "Bad Gateway"],
  ]) {
    const w = libWindow(() => cutReply(status, statusText));
    const err = await w.api("GET", "/api/status").then(
      (got) => assert.fail(`${status}: resolved with ${JSON.stringify(got)}`),
      (e) => e,
    );
    assert.equal(err.why, "no_helper", `${status}`);
    assert.equal(err.status, status);
    assert.equal(err.message, "the helper's answer broke off");
  }
});

test("api sends a JSON body with its content type only when given one", async () => {
  const sent = [];
  const w = libWindow((url, init) => {
    sent.push({ url, init });
    return reply(204, null);
  });
  await w.api("POST", "/api/check");
  await w.api("POST", "/api/settings", {});
  await w.api("POST", "/api/folder", { start: "C:\\Data" });
  assert.deepEqual(
    JSON.parse(JSON.stringify(sent.map(({ url, init }) => [url, init.method, init.headers, init.body]))),
    [
      ["/api/check", "POST", null, null],
      ["/api/settings", "POST", { "Content-Type": "application/json" }, "{}"],
      ["/api/folder", "POST", { "Content-Type": "application/json" }, '{"start":"C:\\\\Data"}'],
    ],
  );
});

test("api passes a network failure on without why or status", async () => {
  const w = libWindow(() => {
    throw new TypeError("Failed to fetch");
  });
  const err = await w.api("GET", "/api/status").catch((e) => e);
  assert.equal(err.message, "Failed to fetch");
  assert.equal(err.why, undefined);
  assert.equal(err.status, undefined);
});

test("redraw keeps the focus on its control, and holds a redraw while the mouse is down", async () => {
  const w = libWindow();
  const d = w.document;
  const drawn = [];
  // Draws two keyed buttons; "b" is disabled in the second drawing.
  const buttons = () => {
    drawn.push("buttons");
    const n = drawn.length;
    d.body.replaceChildren(w.h("button", { "data-key": "a" }, "A"), w.h("button", { "data-key": "b", disabled: n === 2 }, "B"));
  };
  const text = () => drawn.push("text");
  const focusedKey = () => (d.activeElement === d.body ? null : d.activeElement.dataset.key);

  w.redraw(buttons);
  d.querySelector('[data-key="b"]').focus();
  w.redraw(buttons);
  assert.equal(focusedKey(), null, "a disabled control cannot have the focus");
  w.redraw(buttons);
  assert.equal(focusedKey(), "b", "it gets the focus back once it can have it");

  w.redraw(buttons);
  w.redraw(buttons);
  d.body.replaceChildren(...d.body.children); // the focus is lost outside a redraw...
  d.querySelector('[data-key="a"]').focus(); // ...and the user puts it elsewhere
  w.redraw(buttons);
  assert.equal(focusedKey(), "a");

  w.dispatchEvent(new w.MouseEvent("mousedown"));
  const before = drawn.length;
  w.redraw(buttons);
  w.redraw(text);
  w.redraw(buttons);
  assert.equal(drawn.length, before, "nothing is drawn while the mouse is down");
  w.dispatchEvent(new w.MouseEvent("mouseup"));
  assert.equal(drawn.length, before, "nor before the click that follows the release");
  await new Promise((r) => w.setTimeout(r, 0));
  assert.deepEqual(drawn.slice(before), ["text", "buttons"], "each held redraw once, in the order of its latest call");
  assert.equal(focusedKey(), "a");
});
