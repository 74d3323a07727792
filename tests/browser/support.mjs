// Shared pieces of the browser tests: archives of a site with the real page libraries,
// a ziphost on a free loopback port, a headless Chromium, and the page's dialogs as a
// queue. Every process started here is stopped by its process id.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

// import.meta.dirname is newer than Debian 12's Node.js 18.
const HERE = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(HERE, "..", "..");
export const BUILD = process.env.ZIPHOST_BUILD || path.join(ROOT, "build");
export const BIN = process.env.ZIPHOST_BIN || path.join(BUILD, "ziphost");
export const FIXTURE_SITE = path.join(HERE, "fixture");
export const PRESET_VIEW =
  "/?m=3&s=102400&r=5&c=50&d=10&i=D&dgr=10&dgy=1&dg=0&re=1&gaf=0&g=6,12,8,3&e";

const LIBS = [
  "jquery/dist/jquery.min.js",
  "moment/min/moment.min.js",
  "spin.js/spin.js",
].map((lib) => path.join(ROOT, "node_modules", lib));

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `ziphost-${prefix}-`));
}

// Zips the site's files below zul-master/, with the page libraries in zul-master/lib/.
export function makeArchive(siteDir, zipPath) {
  const stage = tempDir("stage");
  const base = path.join(stage, "zul-master");
  fs.mkdirSync(path.join(base, "lib"), { recursive: true });
  for (const name of fs.readdirSync(siteDir)) {
    fs.copyFileSync(path.join(siteDir, name), path.join(base, name));
  }
  for (const lib of LIBS) fs.copyFileSync(lib, path.join(base, "lib", path.basename(lib)));
  const cmake = process.env.CMAKE_COMMAND || "cmake";
  const run = spawnSync(cmake, ["-E", "tar", "cf", zipPath, "--format=zip", "zul-master"], {
    cwd: stage,
    encoding: "utf8",
  });
  fs.rmSync(stage, { recursive: true, force: true });
  if (run.status !== 0) throw new Error(`zipping ${siteDir} failed: ${run.stderr || run.error}`);
  return zipPath;
}

// A shell script for -postscript that holds the JSON export's reply until release()
// is called (or 60 s have passed), so a test can look at the page in the meantime.
export function holdingScript(dir) {
  const gate = path.join(dir, "release");
  const script = path.join(dir, "hold.sh");
  fs.writeFileSync(
    script,
    `#!/bin/sh\ni=0\nwhile [ ! -e '${gate}' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n` +
      `rm -f '${gate}'\n`,
    { mode: 0o755 },
  );
  return { script, release: () => fs.writeFileSync(gate, "") };
}

function canListen(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.on("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

// Tests run side by side: port 0 handed two of them the same port. Ports picked at random
// below the range the kernel hands out (32768 and up) rarely meet.
async function freePort() {
  for (let tries = 0; tries < 200; tries++) {
    const port = 20000 + Math.floor(Math.random() * 12768);
    if (await canListen(port)) return port;
  }
  throw new Error("no free port between 20000 and 32767");
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.end();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Starts ziphost on archive `zip` in working directory `cwd` and waits until it listens,
// on `port` (a restart on the same address: the browser's cache is the same origin's) or a
// free one.
export async function startZiphost({ zip, cwd, args = [], port }) {
  port ??= await freePort();
  const proc = spawn(
    BIN,
    ["-browse=false", "-bind=127.0.0.1", `-port=${port}`, `-tgtzip=${zip}`, ...args],
    { cwd, stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  proc.stderr.setEncoding("utf8");
  proc.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((resolve) => proc.once("exit", (code, signal) => resolve(code ?? signal)));
  let running = true;
  // Should the test process end before stop(), ziphost must not outlive it.
  const killOnExit = () => running && process.kill(proc.pid, "SIGKILL");
  process.once("exit", killOnExit);
  exited.then(() => {
    running = false;
    process.off("exit", killOnExit);
  });

  const host = {
    port,
    url: `http://127.0.0.1:${port}`,
    cwd,
    log: () => log,
    // Exit status (or the signal's name) once the process has ended.
    exited: (ms = 15000) => withTimeout(exited, ms, "ziphost's exit"),
    async stop() {
      if (!running) return;
      process.kill(proc.pid, "SIGTERM");
      try {
        await host.exited(10000);
      } catch {
        if (running) process.kill(proc.pid, "SIGKILL");
        await exited;
      }
    },
  };
  for (let i = 0; i < 500; i++) {
    if (!running) throw new Error(`ziphost ended before listening:\n${log}`);
    if (log.includes("Starting  ") && (await canConnect(port))) return host;
    await sleep(20);
  }
  await host.stop();
  throw new Error(`ziphost did not start listening on ${port}:\n${log}`);
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const candidate = path.join(dir || ".", "chromium");
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error("no chromium on PATH; install Debian's chromium or set CHROMIUM");
}

// A headless Chromium with a fresh profile that talks to nothing but the page's host.
export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// The page's dialogs in the order they open. A dialog holds the page's script thread,
// so a key that opens one is pressed with press() and awaited after the dialog closes.
export function dialogQueue(page) {
  const opened = [];
  const waiting = [];
  page.on("dialog", (dialog) => {
    const waiter = waiting.shift();
    if (waiter) waiter(dialog);
    else opened.push(dialog);
  });
  return {
    next(ms = 15000) {
      if (opened.length) return Promise.resolve(opened.shift());
      let waiter;
      const arrived = new Promise((resolve) => waiting.push((waiter = resolve)));
      // A wait that gives up leaves the queue: a dialog coming later must wait for the
      // next call, not go to this one and stay open unseen, holding the page.
      return withTimeout(arrived, ms, "a dialog").catch((error) => {
        const at = waiting.indexOf(waiter);
        if (at >= 0) waiting.splice(at, 1);
        throw error;
      });
    },
    // Dialogs opened and not yet taken with next().
    pending: () => opened.length,
  };
}

// Waits until the page's ready handlers have run, the add-on's key bindings among them.
// The page's jQuery runs them on a task after the load event, which is where goto() and
// waitForURL() return: a key pressed in between would do nothing.
export async function keysBound(page) {
  await page.evaluate(() => new Promise((resolve) => jQuery(resolve)));
}

// The requests the page makes to the endpoint, with all headers as sent.
export function endpointRequests(page) {
  const seen = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/offlinehandler") seen.push(request);
  });
  return seen;
}

// The page's local time in the add-on's 14-digit form, as Node sees the same clock.
export function localStamp(date = new Date()) {
  const two = (n) => String(n).padStart(2, "0");
  return (
    date.getFullYear() + two(date.getMonth() + 1) + two(date.getDate()) +
    two(date.getHours()) + two(date.getMinutes()) + two(date.getSeconds())
  );
}
