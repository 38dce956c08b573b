"use strict";
// axe-core's accessibility rules (WCAG 2.1 A and AA, and its best practices)
// run over what a page shows. A rule broken by a colour the look fixes is
// listed here as known, with the elements it may name and why; every other
// finding fails the test.
const fs = require("node:fs");

const SOURCE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const KNOWN = [
  // White text on the fixed accent #5786FF: 3.6:1 where AA asks 4.5:1.
  { rule: "color-contrast", selector: "button.primary" },
  // White text on the fixed danger colour of the dark scheme, #FF6B85.
  { rule: "color-contrast", selector: "button.danger" },
];

// The findings on the page as it is now, less the known ones: one line per
// rule and element, with axe's summary. axe waits on timers, and the page's
// clock is the test's: it runs a millisecond at a time until axe is done.
async function findings(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ content: SOURCE });
  await page.evaluate((known) => {
    window.__axe = null;
    const tags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];
    window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] }).then((result) => {
      const out = [];
      for (const v of result.violations) {
        for (const node of v.nodes) {
          const el = document.querySelector(node.target[0]);
          if (known.some((k) => k.rule === v.id && el && el.matches(k.selector))) continue;
          out.push(`${v.id} ${node.target.join(" ")}: ${node.failureSummary.replace(/\s+/g, " ")}`);
        }
      }
      window.__axe = out;
    });
  }, KNOWN);
  for (let i = 0; i < 5000; i++) {
    const out = await page.evaluate(() => window.__axe);
    if (out) return out;
    await page.clock.runFor(1);
  }
  throw new Error("axe did not finish");
}

module.exports = { findings, KNOWN };
