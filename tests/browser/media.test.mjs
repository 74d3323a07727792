// A video in the archive plays, and seeks: a browser asks for media in byte ranges and
// jumps ahead only where the server answers them, so seeking to the middle of a clip it
// has not yet fetched whole shows whether the ranges work.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { BUILD, launchBrowser, makeArchive, startZiphost, tempDir } from "./support.mjs";

// Made at build time with ffmpeg (tests/browser/CMakeLists.txt).
const CLIP = path.join(BUILD, "tests", "browser", "clip.webm");
const PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Clip</title></head>
<body><video id="clip" src="clip.webm" muted playsinline preload="metadata"></video></body>
</html>
`;

let work, host, browser;

before(async () => {
  assert.ok(fs.existsSync(CLIP), `${CLIP} is missing: build with ffmpeg installed`);
  work = tempDir("media");
  const site = path.join(work, "site");
  fs.mkdirSync(site);
  fs.writeFileSync(path.join(site, "index.html"), PAGE);
  fs.copyFileSync(CLIP, path.join(site, "clip.webm"));
  host = await startZiphost({ zip: makeArchive(site, path.join(work, "clip.zip")), cwd: work });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

test("the clip plays and seeks to its middle", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(host.url + "/");
  const outcome = await page.evaluate(async () => {
    const video = document.getElementById("clip");
    const event = (name, ms) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${name} within ${ms} ms`)), ms);
        video.addEventListener(name, () => (clearTimeout(timer), resolve()), { once: true });
      });
    if (video.readyState < HTMLMediaElement.HAVE_METADATA) await event("loadedmetadata", 10000);
    const played = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("did not play within 10 s")), 10000);
      video.addEventListener("timeupdate", function onTime() {
        if (video.currentTime > 0.2) {
          clearTimeout(timer);
          video.removeEventListener("timeupdate", onTime);
          resolve();
        }
      });
    });
    await video.play();
    await played;
    video.pause();
    const target = video.duration / 2;
    const seeked = event("seeked", 10000);
    video.currentTime = target;
    await seeked;
    return { duration: video.duration, target, landed: video.currentTime };
  });
  assert.ok(Math.abs(outcome.duration - 8) < 0.1, `duration ${outcome.duration}`);
  assert.ok(Math.abs(outcome.landed - outcome.target) < 0.25,
            `asked for ${outcome.target} s, landed at ${outcome.landed} s`);
  await context.close();
});
