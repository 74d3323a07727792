// The browser's side of reload_bench.py: opens a page in headless Chromium, then reloads
// it, in a fresh browser context each run (an empty cache), and prints each load's time
// from the navigation's start to the end of its load event, as one JSON line per load.
//
//   node reload_pages.mjs RUNS NAME=URL...
//
// Run r visits the servers in the order given when r is even, reversed when it is odd,
// so a busy moment of a shared machine falls on all of them alike. Every reply must be
// 200 or 304 and the page whole (every script ran, every image decoded): a load that
// misses a file is no figure, and the run ends with the reason.
import { launchBrowser } from "../tests/browser/support.mjs";

const [runsText, ...named] = process.argv.slice(2);
const runs = Number(runsText);
const servers = named.map((pair) => {
  const at = pair.indexOf("=");
  return { name: pair.slice(0, at), url: pair.slice(at + 1) };
});
if (!(runs > 0) || servers.length === 0 || servers.some((s) => !s.url)) {
  console.error("usage: node reload_pages.mjs RUNS NAME=URL...");
  process.exit(2);
}

// Time of the page's last navigation, what it loaded, and how many of its files the
// browser used without asking (nothing crossed; a 304 reports a size like a fetch's).
function measured(page) {
  return page.evaluate(() => {
    const [nav] = performance.getEntriesByType("navigation");
    const files = [nav, ...performance.getEntriesByType("resource")];
    return {
      ms: nav.loadEventEnd - nav.startTime,
      files: files.length,
      cached: files.filter((r) => r.transferSize === 0).length,
      scripts: Object.keys(window.versions || {}).length,
      images: [...document.images].filter((img) => img.complete && img.naturalWidth > 0).length,
      expected: document.scripts.length,
      expectedImages: document.images.length,
    };
  });
}

async function load(page, server, run, kind, go) {
  const statuses = {};
  const count = (response) => {
    const status = response.status();
    statuses[status] = (statuses[status] || 0) + 1;
  };
  page.on("response", count);
  await go();
  const got = await measured(page);
  page.off("response", count);
  const bad = Object.keys(statuses).filter((s) => s !== "200" && s !== "304");
  if (bad.length || got.scripts !== got.expected || got.images !== got.expectedImages) {
    throw new Error(`${server.name} ${kind}: statuses ${JSON.stringify(statuses)}, ` +
      `${got.scripts}/${got.expected} scripts, ${got.images}/${got.expectedImages} images`);
  }
  // How the browser had each file: over the network whole ("fetched"), its copy confirmed
  // by a 304 ("revalidated", the headers alone crossed), or its copy used without asking.
  const revalidated = statuses["304"] || 0;
  const how = { fetched: got.files - got.cached - revalidated, revalidated, cached: got.cached };
  console.log(JSON.stringify({ server: server.name, run, kind, ms: got.ms, how }));
}

const browser = await launchBrowser();
try {
  for (let run = 0; run < runs; run++) {
    const order = run % 2 ? [...servers].reverse() : servers;
    for (const server of order) {
      const context = await browser.newContext();
      // Room for every file's timing entry (the default keeps 250).
      await context.addInitScript(() => performance.setResourceTimingBufferSize(1000));
      const page = await context.newPage();
      await load(page, server, run, "first", () => page.goto(server.url, { waitUntil: "load" }));
      await load(page, server, run, "reload", () => page.reload({ waitUntil: "load" }));
      await context.close();
    }
  }
} finally {
  await browser.close();
}
