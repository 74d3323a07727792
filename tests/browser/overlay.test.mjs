// A JSON export while the post-export script is still running: the overlay and the
// spinner stay up until the reply's alert has been dismissed. Also the order in which
// the exports call into the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  FIXTURE_SITE, dialogQueue, holdingScript, keysBound, launchBrowser, makeArchive, startZiphost,
  tempDir,
} from "./support.mjs";

const SPINNER_OPTIONS = {
  lines: 13, length: 28, width: 14, radius: 42, scale: 1, corners: 1, color: "#000",
  opacity: 0.25, rotate: 0, direction: 1, speed: 1, trail: 60, fps: 20, zIndex: 2e9,
  className: "spinner", top: "50%", left: "50%", shadow: false, hwaccel: false,
  position: "absolute",
};

function oneEntry() {
  setFixture({
    exportStr: "x", workspace: 1, size: 2, sizeWithWorkspace: 3,
    files: [{ retention: "r", type: "F", file: "f", f: 1, s: 2, sd: 3, c: 4, t: 5, d: 6 }],
  });
}

describe("a JSON export held by the post-export script", () => {
  let work, host, hold, browser, page, dialogs;

  before(async () => {
    work = tempDir("overlay");
    const zip = makeArchive(FIXTURE_SITE, path.join(work, "fixture.zip"));
    hold = holdingScript(work);
    const cwd = path.join(work, "cwd");
    fs.mkdirSync(cwd);
    host = await startZiphost({ zip, cwd, args: [`-postscript=${hold.script}`] });
    browser = await launchBrowser();
    page = await browser.newPage();
    dialogs = dialogQueue(page);
    await page.goto(host.url + "/");
    await keysBound(page);
  });

  after(async () => {
    hold?.release();
    await browser?.close();
    await host?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test("keeps the overlay and the spinner up until the alert is dismissed", async () => {
    await page.evaluate(oneEntry);
    const pressed = page.keyboard.press("j");
    const prompt = await dialogs.next();
    await prompt.accept("held.json");

    const spinner = page.locator("#overlay > .spinner");
    await spinner.waitFor({ state: "attached" });
    assert.equal(await page.locator("#overlay").isVisible(), true);
    assert.deepEqual(await page.evaluate(() => spinnerOptions), SPINNER_OPTIONS);
    assert.equal(dialogs.pending(), 0, "the reply came before the script ended");

    hold.release();
    const alert = await dialogs.next(30000);
    assert.equal(alert.message(), "held.json");
    await alert.accept();
    await pressed;
    await page.locator("#overlay").waitFor({ state: "hidden" });
    assert.equal(await spinner.count(), 0);
    assert.ok(fs.existsSync(path.join(host.cwd, "held.json")));
  });

  test("the exports call into the page in their order", async () => {
    await page.evaluate(oneEntry);
    const csv = page.keyboard.press("c");
    await (await dialogs.next()).accept("order.csv");
    await (await dialogs.next()).accept();
    await csv;
    await page.waitForFunction(() => calls.includes("settled"));
    assert.deepEqual(await page.evaluate(() => calls), [
      "GUIStateVariables", "backupResult", "getWorstCaseFiles", "getExportStr", "prompt",
      "getDataStats", "toSimpleRetentionString", "fullfile", "f", "worstCaseDayWorkingSpace",
      "ajax savecsv", "alert Exported to CSV : order.csv (overlay down)", "settled",
    ]);

    await page.evaluate(oneEntry);
    const json = page.keyboard.press("j");
    await (await dialogs.next()).accept("order.json");
    hold.release();
    await (await dialogs.next(30000)).accept();
    await json;
    await page.waitForFunction(() => calls.includes("settled"));
    assert.deepEqual(await page.evaluate(() => calls), [
      "GUIStateVariables", "backupResult", "getWorstCaseFiles", "prompt", "getExportStr",
      "getDataStats", "toSimpleRetentionString", "type", "fullfile", "f", "s", "sd", "c",
      "t", "d", "worstCaseDayWorkingSpace", "worstCaseSize", "worstCaseSizeWithWorkingSpace",
      "Spinner", "spin #overlay", "ajax savejson", "alert order.json (overlay up, spinner)",
      "stop spinner", "settled",
    ]);
  });
});
