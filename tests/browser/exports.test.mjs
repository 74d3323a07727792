// The add-on's CSV and JSON exports, its prompts and its inert keys, in a real browser
// against the built ziphost serving the tests' own host page.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import {
  FIXTURE_SITE, PRESET_VIEW, dialogQueue, endpointRequests, keysBound, launchBrowser,
  localStamp, makeArchive, startZiphost, tempDir,
} from "./support.mjs";

// Values that trip CSV writers up: a comma, double quotes, a line end, undefined, NaN,
// infinities, -0 and text beyond ASCII. Set inside the page so that undefined and NaN
// stay what they are.
function trickyResults() {
  setFixture({
    exportStr: 'http://h/?g=6,12,8,3&say="hi"',
    workspace: 2048.5,
    size: 10240,
    sizeWithWorkspace: NaN,
    files: [
      { retention: "restore point 2", type: "F", file: "repo/full,one.zbk",
        f: 1024, s: 2048, sd: undefined, c: 50, t: 50, d: 100 },
      { retention: 'say "weekly"', type: undefined, file: "repo/\u00e9t\u00e9.zbk",
        f: undefined, s: NaN, sd: 0.1 + 0.2, c: Infinity, t: 0, d: -0 },
      { retention: "two\nlines", type: "I", file: "plain.zbk",
        f: 1e21, s: null, sd: 1, c: 2, t: 3, d: 4 },
    ],
  });
}

const TRICKY_CSV =
  '#,"http://h/?g=6,12,8,3&say=""hi"""\r\n' +
  'restore point 2,"repo/full,one.zbk",1024\r\n' +
  '"say ""weekly""",repo/\u00e9t\u00e9.zbk,\r\n' +
  '"two\nlines",plain.zbk,1e+21\r\n' +
  ",Workspace,2048.5";

function trickyJson(datestamp, origfname) {
  return (
    '{"srcurl":"http://h/?g=6,12,8,3&say=\\"hi\\"","datestamp":"' + datestamp +
    '","origfname":"' + origfname + '","workspace":2048.5,"size":10240,' +
    '"sizeandworkspace":null,"files":[' +
    '{"retention":"restore point 2","backuptype":"F","filename":"repo/full,one.zbk",' +
    '"filesize":1024,"source":2048,"compression":50,"transferCompression":50,"delta":100},' +
    '{"retention":"say \\"weekly\\"","filename":"repo/\u00e9t\u00e9.zbk","source":null,' +
    '"sourcedelta":0.30000000000000004,"compression":null,"transferCompression":0,"delta":0},' +
    '{"retention":"two\\nlines","backuptype":"I","filename":"plain.zbk","filesize":1e+21,' +
    '"source":null,"sourcedelta":1,"compression":2,"transferCompression":3,"delta":4}]}'
  );
}

function noResults() {
  setFixture({ exportStr: "empty", workspace: 0, size: 0, sizeWithWorkspace: 0, files: [] });
}

describe("exports", () => {
  let work, host, browser, page, dialogs, requests;

  before(async () => {
    work = tempDir("exports");
    const zip = makeArchive(FIXTURE_SITE, path.join(work, "fixture.zip"));
    const cwd = path.join(work, "cwd");
    fs.mkdirSync(cwd);
    host = await startZiphost({ zip, cwd });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  beforeEach(async () => {
    await page?.close();
    page = await browser.newPage();
    dialogs = dialogQueue(page);
    requests = endpointRequests(page);
    await page.goto(host.url + "/");
    await keysBound(page);
  });

  const exported = (name) => fs.readFileSync(path.join(host.cwd, name));
  const calls = () => page.evaluate(() => calls);

  // Presses `key`, answers its prompt with `answer` (null cancels) and gives back the
  // prompt and the alert that follows (none when `expectAlert` is false). The key's
  // release waits for the dialogs, so the press is awaited last.
  async function exportWith(key, answer, { expectAlert = true } = {}) {
    const pressed = page.keyboard.press(key);
    const prompt = await dialogs.next();
    const shown = { type: prompt.type(), message: prompt.message(), preset: prompt.defaultValue() };
    if (answer === null) await prompt.dismiss();
    else await prompt.accept(answer === undefined ? prompt.defaultValue() : answer);
    let alert;
    if (expectAlert) {
      const dialog = await dialogs.next();
      alert = dialog.message();
      await dialog.accept();
    }
    await pressed;
    return { prompt: shown, alert };
  }

  test("c accepted at its default writes the CSV under the default name", async () => {
    await page.evaluate(trickyResults);
    const before = localStamp();
    const { prompt, alert } = await exportWith("c");
    const after = localStamp();

    assert.equal(prompt.type, "prompt");
    assert.equal(prompt.message, "Define CSV export name");
    const stamp = prompt.preset.match(/^zulout-(\d{14})\.csv$/)?.[1];
    assert.ok(stamp >= before && stamp <= after, `${prompt.preset} is not local time now`);
    assert.equal(alert, "Exported to CSV : " + prompt.preset);
    assert.deepEqual(exported(prompt.preset), Buffer.from(TRICKY_CSV, "utf8"));
  });

  test("c with a typed name uses it as typed and only the endpoint's headers", async () => {
    await page.evaluate(trickyResults);
    const { alert } = await exportWith("c", "typed name.txt");

    assert.equal(alert, "Exported to CSV : typed name.txt");
    assert.deepEqual(exported("typed name.txt"), Buffer.from(TRICKY_CSV, "utf8"));
    assert.equal(requests.length, 1);
    const request = requests[0];
    const headers = await request.allHeaders();
    assert.equal(request.method(), "POST");
    assert.equal(headers["x-action"], "savecsv");
    assert.equal(headers["x-savefile"], "typed name.txt");
    // The browser's own label for a text body, not a form encoding of jQuery's.
    assert.match(headers["content-type"], /^text\/plain/);
  });

  test("a typed name beyond ASCII reaches the disk and the alert as typed", async () => {
    // Accents alone would go out in Latin-1, CJK and the rest not at all, were the name
    // not sent as its UTF-8 bytes.
    for (const name of ["R\u00e9sum\u00e9.csv", "R\u00e9sum\u00e9 \u6771\u4eac \u{1f600}.csv"]) {
      await page.evaluate(noResults);
      const { alert } = await exportWith("c", name);
      assert.equal(alert, "Exported to CSV : " + name);
      assert.equal(exported(name).toString("utf8"), '#,"empty"\r\n,Workspace,0');
    }
    await page.evaluate(noResults);
    const name = "Donn\u00e9es \u6771\u4eac.json";
    const { alert } = await exportWith("j", name);
    assert.equal(alert, name);
    assert.equal(JSON.parse(exported(name)).origfname, name);
  });

  test("the reply is shown as text even when it looks like markup", async () => {
    await page.evaluate(noResults);
    const name = '<?xml version="1.0"?>.csv';
    const { alert } = await exportWith("c", name);
    assert.equal(alert, "Exported to CSV : " + name);
  });

  test("a cancelled prompt sends nothing", async () => {
    await page.evaluate(trickyResults);
    await exportWith("c", null, { expectAlert: false });
    await exportWith("j", null, { expectAlert: false });

    const seen = await calls();
    assert.ok(!seen.some((c) => c.startsWith("ajax")), seen.join(" | "));
    assert.equal(requests.length, 0);
    assert.equal(await page.locator("#overlay").isVisible(), false);
  });

  test("zero entries give the two-line CSV and an empty files array", async () => {
    await page.evaluate(noResults);
    await exportWith("c", "none.csv");
    assert.equal(exported("none.csv").toString("utf8"), '#,"empty"\r\n,Workspace,0');

    await page.evaluate(noResults);
    await exportWith("j", "none.json");
    const record = JSON.parse(exported("none.json"));
    assert.deepEqual(record.files, []);
    assert.equal(record.origfname, "none.json");
  });

  test("j at its default writes the JSON in member order with that datestamp", async () => {
    await page.evaluate(trickyResults);
    const before = localStamp();
    const { prompt, alert } = await exportWith("j");
    const after = localStamp();

    assert.equal(prompt.message, "Define JSON export name");
    const stamp = prompt.preset.match(/^zulout-(\d{14})\.json$/)?.[1];
    assert.ok(stamp >= before && stamp <= after, `${prompt.preset} is not local time now`);
    assert.equal(alert, prompt.preset);
    assert.equal(exported(prompt.preset).toString("utf8"), trickyJson(stamp, prompt.preset));
    const headers = await requests[0].allHeaders();
    assert.equal(headers["x-action"], "savejson");
    assert.equal(headers["x-savefile"], prompt.preset);
    assert.equal(await page.locator("#overlay").isVisible(), false);
  });

  test("an empty answer keeps the default name and an empty origfname", async () => {
    await page.evaluate(trickyResults);
    const { prompt, alert } = await exportWith("j", "");
    const stamp = prompt.preset.slice("zulout-".length, -".json".length);
    assert.equal(alert, prompt.preset);
    assert.equal(exported(prompt.preset).toString("utf8"), trickyJson(stamp, ""));

    await page.evaluate(noResults);
    const csv = await exportWith("c", "");
    assert.equal(csv.alert, "Exported to CSV : " + csv.prompt.preset);
    assert.equal(exported(csv.prompt.preset).toString("utf8"), '#,"empty"\r\n,Workspace,0');
  });

  test("C, J, Q and o do nothing", async () => {
    await page.evaluate(noResults);
    await page.evaluate(() => {
      window.codes = [];
      document.addEventListener("keypress", (event) => codes.push(event.which));
    });
    for (const key of ["C", "J", "Q", "o"]) await page.keyboard.press(key);
    assert.deepEqual(await page.evaluate(() => codes), [67, 74, 81, 111]);
    assert.deepEqual(await calls(), []);
    assert.equal(dialogs.pending(), 0);
    assert.equal(requests.length, 0);
    assert.equal(page.url(), host.url + "/");
  });

  test("keys typed where the user types are text, not commands", async () => {
    await page.evaluate(noResults);
    for (const field of ["#field", "#notes", "#choice", "#editor"]) {
      await page.focus(field);
      for (const key of ["c", "j", "q", "O"]) await page.keyboard.press(key);
    }
    assert.equal(await page.inputValue("#field"), "cjqO");
    assert.equal(await page.inputValue("#notes"), "cjqO");
    assert.equal(await page.locator("#editor").innerText(), "cjqO");
    assert.deepEqual(await calls(), []);
    assert.equal(dialogs.pending(), 0);
    assert.equal(requests.length, 0);
    assert.equal(page.url(), host.url + "/");
  });

  test("the keys act with the focus on a button or on no element", async () => {
    await page.focus("#field");
    for (const focused of ["#button", null]) {
      await page.evaluate(noResults);
      await page.evaluate((selector) => {
        if (selector) document.querySelector(selector).focus();
        else document.activeElement.blur();
      }, focused);
      const { prompt } = await exportWith("c", null, { expectAlert: false });
      assert.equal(prompt.message, "Define CSV export name", String(focused));
    }
  });

  test("a failed export says so with the reply's text", async () => {
    // A folder that does not exist: ziphost answers with an error status.
    await page.evaluate(noResults);
    const csv = await exportWith("c", "no/such/folder.csv");
    assert.equal(csv.alert, "CSV export failed : Something went wrong");

    await page.evaluate(noResults);
    const json = await exportWith("j", "no/such/folder.json");
    assert.equal(json.alert, "error : Something went wrong");
    await page.locator("#overlay").waitFor({ state: "hidden" });
    assert.equal(fs.existsSync(path.join(host.cwd, "no")), false);
  });

  test("O opens the preset view, which loads the add-on again", async () => {
    await page.evaluate(() => (window.beforeNavigation = true));
    await page.keyboard.press("O");
    await page.waitForURL(host.url + PRESET_VIEW);
    await keysBound(page);
    assert.deepEqual(
      await page.evaluate(() => [window.beforeNavigation, location.search, isOffline()]),
      [undefined, PRESET_VIEW.slice(1), true],
    );
    // The keys are bound again: c asks for a name.
    await page.evaluate(noResults);
    const { prompt } = await exportWith("c", null, { expectAlert: false });
    assert.equal(prompt.message, "Define CSV export name");
  });
});
