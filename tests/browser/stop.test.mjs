// The stop key ends ziphost; after that the exports fail, and only j says so.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  FIXTURE_SITE, dialogQueue, endpointRequests, keysBound, launchBrowser, makeArchive,
  startZiphost, tempDir,
} from "./support.mjs";

function noResults() {
  setFixture({ exportStr: "x", workspace: 0, size: 0, sizeWithWorkspace: 0, files: [] });
}

describe("stop", () => {
  let work, host, browser, page, dialogs, requests;

  before(async () => {
    work = tempDir("stop");
    const zip = makeArchive(FIXTURE_SITE, path.join(work, "fixture.zip"));
    host = await startZiphost({ zip, cwd: work });
    browser = await launchBrowser();
    page = await browser.newPage();
    dialogs = dialogQueue(page);
    requests = endpointRequests(page);
    await page.goto(host.url + "/");
    await keysBound(page);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  // Presses `key` and waits until the request it made has settled in the page.
  async function pressAndSettle(key, answer) {
    await page.evaluate(noResults);
    const pressed = page.keyboard.press(key);
    if (answer !== undefined) await (await dialogs.next()).accept(answer);
    await pressed;
    await page.waitForFunction(() => calls.includes("settled"));
  }

  test("q asks nothing, shows Stopping, and ziphost exits with status 0", async () => {
    const pressed = page.keyboard.press("q");
    const alert = await dialogs.next();
    assert.equal(alert.type(), "alert");
    assert.equal(alert.message(), "Stopping");
    await alert.accept();
    await pressed;
    assert.equal(await host.exited(), 0);

    assert.equal(requests.length, 1);
    const headers = await requests[0].allHeaders();
    assert.equal(requests[0].method(), "GET");
    assert.equal(headers["x-action"], "stop");
    assert.equal(headers["x-savefile"], undefined);
    assert.equal(requests[0].postData(), null);
  });

  test("after the stop, c and q show nothing", async () => {
    await pressAndSettle("c", "late.csv");
    await pressAndSettle("q");
    assert.equal(dialogs.pending(), 0);
    assert.ok(!fs.existsSync(path.join(work, "late.csv")));
  });

  test("after the stop, j shows error and takes the overlay down", async () => {
    await page.evaluate(noResults);
    const pressed = page.keyboard.press("j");
    await (await dialogs.next()).accept("late.json");
    const alert = await dialogs.next();
    assert.equal(alert.message(), "error");
    await alert.accept();
    await pressed;
    await page.locator("#overlay").waitFor({ state: "hidden" });
    const seen = await page.evaluate(() => calls);
    assert.ok(seen.includes("alert error (overlay up, spinner)"), seen.join(" | "));
    assert.ok(seen.indexOf("stop spinner") > seen.indexOf("alert error (overlay up, spinner)"));
  });
});
