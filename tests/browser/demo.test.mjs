// The bundled demo archive end to end, as `make run` serves it: the page works with the
// add-on's keys, and a screenshot shows the JSON export's spinner.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  BUILD, PRESET_VIEW, dialogQueue, holdingScript, keysBound, launchBrowser, startZiphost,
  tempDir,
} from "./support.mjs";

const DEMO_ZIP = path.join(BUILD, "demo", "zulmaster.zip");
const SCREENSHOT = path.join(BUILD, "browser-screenshots", "demo-spinner.png");

describe("the demo page", () => {
  let work, host, hold, browser, page, dialogs;

  before(async () => {
    work = tempDir("demo");
    hold = holdingScript(work);
    host = await startZiphost({ zip: DEMO_ZIP, cwd: work, args: [`-postscript=${hold.script}`] });
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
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

  const rows = () => page.locator("#files tbody tr").count();

  test("knows it runs under ziphost and lists the keys", async () => {
    assert.equal(await page.evaluate(() => document.body.classList.contains("offline")), true);
    assert.equal(await page.locator("#keys dl").isVisible(), true);
    assert.equal(await page.locator("#overlay").isVisible(), false);
    // The stylesheet applied: the overlay is the page-wide veil.
    assert.equal(await page.locator("#overlay").evaluate((e) => getComputedStyle(e).position), "fixed");
    assert.ok((await rows()) > 0);
  });

  test("the form recomputes the table and the shared address", async () => {
    const before = await rows();
    await page.fill("input[name=r]", "30");
    assert.equal(await rows(), before + 16);
    assert.match(await page.locator("#share").innerText(), /[?&]r=30&/);
    // Out of the field, where the keys are commands again.
    await page.locator("input[name=r]").blur();
  });

  test("c saves the table as CSV", async () => {
    const pressed = page.keyboard.press("c");
    const prompt = await dialogs.next();
    const name = prompt.defaultValue();
    await prompt.accept(name);
    const alert = await dialogs.next();
    assert.equal(alert.message(), "Exported to CSV : " + name);
    await alert.accept();
    await pressed;

    const lines = fs.readFileSync(path.join(work, name), "utf8").split("\r\n");
    assert.match(lines[0], new RegExp(`^#,"${host.url}/\\?m=1&s=102400&r=30&.*"$`));
    assert.equal(lines.length, (await rows()) + 2);
    assert.match(lines.at(-1), /^,Workspace,\d/);
  });

  test("O opens the preset view", async () => {
    await page.keyboard.press("O");
    await page.waitForURL(host.url + PRESET_VIEW);
    await keysBound(page);
    assert.equal(await page.inputValue("select[name=m]"), "3");
    assert.equal(await page.inputValue("input[name=g]"), "6,12,8,3");
    assert.equal(await page.locator("#share").innerText(), host.url + PRESET_VIEW);
  });

  test("j saves JSON behind the spinner", async () => {
    const pressed = page.keyboard.press("j");
    const prompt = await dialogs.next();
    const name = prompt.defaultValue();
    await prompt.accept("");
    await page.locator("#overlay > .spinner").waitFor({ state: "attached" });
    fs.mkdirSync(path.dirname(SCREENSHOT), { recursive: true });
    await page.screenshot({ path: SCREENSHOT });

    hold.release();
    const alert = await dialogs.next(30000);
    assert.equal(alert.message(), name);
    await alert.accept();
    await pressed;
    await page.locator("#overlay").waitFor({ state: "hidden" });

    const record = JSON.parse(fs.readFileSync(path.join(work, name), "utf8"));
    assert.deepEqual(Object.keys(record),
                     ["srcurl", "datestamp", "origfname", "workspace", "size", "sizeandworkspace", "files"]);
    assert.equal(record.srcurl, host.url + PRESET_VIEW);
    assert.equal(record.origfname, "");
    assert.equal(record.files.length, await rows());
    assert.deepEqual(Object.keys(record.files[0]), [
      "retention", "backuptype", "filename", "filesize", "source", "sourcedelta", "compression",
      "transferCompression", "delta",
    ]);
  });

  test("q stops ziphost", async () => {
    const pressed = page.keyboard.press("q");
    const alert = await dialogs.next();
    assert.equal(alert.message(), "Stopping");
    await alert.accept();
    await pressed;
    assert.equal(await host.exited(), 0);
  });
});
