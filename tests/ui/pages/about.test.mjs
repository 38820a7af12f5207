// The About tab: versions, the command-line tool's hint, the vendor's pages,
// and the copying shared with the Integrations tab.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, calls, setAnswer, settle, text, visible } from "../support/harness.mjs";
import { SETTINGS } from "../support/harness.mjs";

let browser;
before(async () => {
  browser = await new Browser().start();
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"]);
});
after(async () => { await browser?.stop(); });

const SIGNED_IN = { signed_in: true, current: "srv-1", servers: [{ id: 1, server_id: "srv-1", name: "Studio" }] };
const openAbout = async (table = {}) => {
  const page = await browser.open({ status: { ok: CONNECTED }, account: { ok: SIGNED_IN }, open_link: { ok: null }, ...table });
  await page.click('.tab[data-tab="about"]');
  await settle(page);
  return page;
};
const COMMAND = `curl -fsSL ${SETTINGS.vendorOrigin}/install.sh | sh -s -- laptop`;

test("versions, the tool's hint with its command, the vendor's pages", async () => {
  const page = await openAbout({ about: { ok: { version: "1.4.4", cli: "ovik 1.0.4 (laptop)" } } });
  assert.equal(await text(page, "#about-version"), "1.4.4");
  assert.equal(await text(page, "#about-cli"), "1.0.4");
  assert.ok(await visible(page, "#about-cli-hint"));
  assert.equal(await text(page, "#about-cli-hint p"), "Older than the app. Update it in a terminal:");
  assert.equal(await text(page, "#about-cli-hint code"), COMMAND);
  await page.click("#about-cli-hint button");
  await settle(page);
  assert.equal(await text(page, "#log"), "Command copied.");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), COMMAND);
  // Every load runs the update check too.
  assert.equal((await calls(page, "update_check")).length, 2);

  for (const name of ["Website", "Docs", "Support"]) await page.getByRole("button", { name, exact: true }).click();
  await settle(page);
  const origin = SETTINGS.vendorOrigin;
  assert.deepEqual((await calls(page, "open_link")).map((c) => c.args.url), [origin, origin + "/docs", origin + "/support"]);
  assert.equal(await text(page, "#tab-about > section > p:last-child code"), "ovik licenses");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("what the tool's output shows, and when the hint appears", async () => {
  const cases = [
    { cli: null, shows: "not installed", hint: false },
    { cli: "", shows: "not installed", hint: false },
    { cli: "ovik 1.4.4", shows: "1.4.4", hint: false },
    { cli: "ovik 1.10.0 (laptop)", shows: "1.10.0", hint: false },
    { cli: "ovik 1.4.4-beta.2 (laptop)", shows: "1.4.4-beta.2", hint: true },
    { cli: "ovik development build", shows: "ovik development build", hint: true },
    { cli: "<b>1.4.3</b>", shows: "1.4.3</b>", hint: true },
  ];
  const page = await openAbout();
  for (const c of cases) {
    await setAnswer(page, "about", { ok: { version: "1.4.4", cli: c.cli } });
    await page.click('.tab[data-tab="about"]');
    await settle(page);
    assert.equal(await text(page, "#about-cli"), c.shows, String(c.cli));
    assert.equal(await visible(page, "#about-cli-hint"), c.hint, String(c.cli));
    assert.equal(await page.locator("#tab-about b").count(), 0);
  }
  // A failure of about shows its text; the update check still runs.
  await setAnswer(page, "about", { error: "Command about not found" });
  const checks = (await calls(page, "update_check")).length;
  await page.click('.tab[data-tab="about"]');
  await settle(page);
  assert.equal(await text(page, "#log"), "Command about not found");
  assert.equal((await calls(page, "update_check")).length, checks + 1);
  await page.close();
});

test("the version order", async () => {
  const page = await openAbout({ about: { ok: { version: "1.4.4", cli: null } } });
  const cases = [
    ["1.4.3", "1.4.4", true], ["1.4.4", "1.4.4", false], ["1.4.5", "1.4.4", false], ["1.3.99", "1.4.0", true],
    ["1.4.4-beta.2", "1.4.4-beta.10", true], ["1.4.4-beta.10", "1.4.4-beta.2", false], ["1.4.4-beta.2", "1.4.4", true],
    ["1.4.4", "1.4.4-rc.1", false], ["1.4", "1.4.0", false], ["1.4", "1.4.1", true], ["x.y.z", "0.0.1", true],
    ["1.4.4-rc", "1.4.4-rc.1", true], ["2", "10", true], ["1.4.4.9", "1.4.4", false],
  ];
  const got = await page.evaluate((all) => all.map(([a, b]) => olderVersion(a, b)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
  await page.close();
});

test("copying fails: the page says how to copy by hand", async () => {
  const page = await openAbout({ about: { ok: { version: "1.4.4", cli: "ovik 1.0.0" } } });
  await page.evaluate(() => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
    document.execCommand = () => false;
  });
  await page.click("#about-cli-hint button");
  await settle(page);
  assert.equal(await text(page, "#log"), "Copying failed; select the key and copy it.");
  await page.close();
});
