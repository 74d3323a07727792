// A browser that holds the files of an archive sees the new files once the archive is
// replaced and ziphost restarted on the same address: a reload, or the page opened again,
// shows the new page, with its new scripts, style sheets and images, never a copy of the
// old. The versions have the same file sizes, so only the bytes tell them apart.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { FILES_OF_EACH_KIND, imageName, writeManyFilesApp } from "./many_files_app.mjs";
import { launchBrowser, makeArchive, startZiphost, tempDir } from "./support.mjs";

let work, zip, host, browser;

// Replaces the archive with one of `version`, as a new download would (a new file renamed
// into place), and restarts ziphost on the same port.
async function serveVersion(version) {
  const port = host?.port;
  await host?.stop();
  const site = writeManyFilesApp(path.join(work, `site${version}`), version);
  makeArchive(site, zip + ".new");
  fs.renameSync(zip + ".new", zip);
  host = await startZiphost({ zip, cwd: work, port });
}

// The versions that the parts of the page came from, each as "<count>x<versions>": the
// page, the scripts, the sheets; and how many images loaded.
async function versionsShown(page) {
  return page.evaluate(() => {
    const summary = (versions) => `${versions.length}x${[...new Set(versions)].join(",")}`;
    const marks = [...document.querySelectorAll(".marks i")];
    return {
      page: document.getElementById("version").textContent,
      scripts: summary(Object.values(window.versions || {})),
      sheets: summary(marks.map((mark) => Number(getComputedStyle(mark).order))),
      images: [...document.images].filter((img) => img.complete && img.naturalWidth > 0).length,
    };
  });
}

function expectVersion(shown, version) {
  const all = `${FILES_OF_EACH_KIND}x${version}`;
  assert.deepEqual(shown, {
    page: `Version ${version}`, scripts: all, sheets: all, images: FILES_OF_EACH_KIND,
  });
}

// The bytes of image 0 as the page holds them, to compare with each version's file.
async function imageBytes(page) {
  return page.evaluate(async (name) => {
    const reply = await fetch(name, { cache: "force-cache" });
    return [...new Uint8Array(await reply.arrayBuffer())];
  }, imageName(0));
}

before(async () => {
  work = tempDir("replaced");
  zip = path.join(work, "app.zip");
  await serveVersion(1);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

test("a reload and a new visit after the archive is replaced show the new files", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const seen = [];
  page.on("response", (r) => seen.push(r.status()));
  await page.goto(host.url + "/");
  expectVersion(await versionsShown(page), 1);
  // Again, so the browser holds every file and has had its chance to keep them.
  await page.goto(host.url + "/");
  await page.reload();
  expectVersion(await versionsShown(page), 1);
  assert.ok(seen.every((status) => status === 200 || status === 304), `statuses: ${seen}`);

  await serveVersion(2);
  await page.reload();
  expectVersion(await versionsShown(page), 2);
  const image = fs.readFileSync(path.join(work, "site2", imageName(0)));
  assert.deepEqual(await imageBytes(page), [...image]);

  await serveVersion(3);
  await page.goto(host.url + "/");
  expectVersion(await versionsShown(page), 3);
  await context.close();
});
