// The Sites tab: the connection's state and sites, the tool sites, refresh,
// disconnect and a new setup.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, calls, release, setAnswer, settle, text, until, visible } from "../support/harness.mjs";
import { SETTINGS } from "../support/harness.mjs";

let browser;
before(async () => { browser = await new Browser().start(); });
after(async () => { await browser?.stop(); });

const SIGNED_IN = { signed_in: true, current: "srv-1", servers: [{ id: 1, server_id: "srv-1", name: "Studio", tailnet_name: "ovik" }] };
const STATUS = { ...CONNECTED, server: "studio", report: "Server:     ok (100.64.0.7)\nSSH:        ok\n", sites: ["blog", "shop-2", "<b>x</b>"] };
const normal = (table = {}) => browser.open({ status: { ok: STATUS }, account: { ok: SIGNED_IN }, ...table });
const count = async (page, name) => (await calls(page, name)).length;

test("a connected laptop: server, sites, report", async () => {
  const page = await normal({ open_link: { ok: null }, open_project_terminal: { ok: null } });
  assert.ok(await visible(page, "#connected"));
  assert.equal(await text(page, "#server"), "studio");
  assert.equal(await text(page, "#report"), STATUS.report);
  assert.equal(await page.evaluate(() => document.querySelector("#report").closest("details").open), false, "the report is folded away");
  assert.equal(await visible(page, "#server-lost"), false);
  const domain = SETTINGS.siteDomain;
  assert.deepEqual(await page.locator("#sites a").evaluateAll((links) => links.map((a) => [a.textContent, a.title])), [
    [`blog.${domain}`, `https://blog.${domain}`],
    [`shop-2.${domain}`, `https://shop-2.${domain}`],
    [`<b>x</b>.${domain}`, `https://<b>x</b>.${domain}`],
  ]);
  assert.equal(await page.locator("#sites b").count(), 0, "names are text, never markup");
  assert.equal(await visible(page, "#no-sites"), false);

  await page.click("#sites li:nth-child(2) a");
  await settle(page);
  assert.deepEqual((await calls(page, "open_link")).map((c) => c.args), [{ url: `https://shop-2.${domain}` }]);
  assert.equal(page.url().endsWith("/index.html"), true, "the page does not navigate");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("no sites, not connected, a failed status", async () => {
  let page = await normal();
  await setAnswer(page, "status", { ok: { ...STATUS, sites: [] } });
  await page.click("#refresh");
  await settle(page);
  assert.ok(await visible(page, "#no-sites"));
  assert.equal(await text(page, "#no-sites"), `No projects yet. Each folder in ~/Code on the server opens as https://<folder>.${SETTINGS.siteDomain}.`);
  assert.equal(await page.locator("#sites li").count(), 0);

  // Not connected: nothing but the message area; the badge says so.
  await setAnswer(page, "status", { ok: { connected: false, healthy: false, server: null, report: "not connected", sites: [] } });
  await page.click("#refresh");
  await settle(page);
  assert.equal(await visible(page, "#connected"), false);
  assert.equal(await text(page, "#badge"), "Not connected");

  // A failed status counts as not connected, with its error as the report.
  await setAnswer(page, "status", [{ ok: STATUS }, { error: "the home directory is not set" }]);
  await page.evaluate(() => refresh());
  assert.ok(await visible(page, "#connected"));
  await page.click("#refresh");
  await settle(page);
  assert.equal(await visible(page, "#connected"), false);
  assert.equal(await text(page, "#report"), "the home directory is not set");
  assert.equal(await text(page, "#badge"), "Not connected");
  await page.close();

  // A Sites message goes when a tab opens; opening Sites loads nothing.
  page = await normal({ open_link: { error: "not a web address: x" } });
  await page.click("#sites li a");
  await settle(page);
  assert.equal(await text(page, "#log"), "not a web address: x");
  const before = (await calls(page)).length;
  await page.click('.tab[data-tab="sites"]');
  await settle(page);
  assert.equal(await visible(page, "#log"), false);
  assert.equal((await calls(page)).length, before);
  await page.close();
});

test("the tool sites open under the site domain", async () => {
  const page = await normal({ open_link: { ok: null } });
  for (const name of ["Mail", "Dumps", "Web terminal", "Errors", "Logs"]) {
    await page.getByRole("button", { name, exact: true }).click();
  }
  await settle(page);
  const domain = SETTINGS.siteDomain;
  assert.deepEqual((await calls(page, "open_link")).map((c) => c.args.url), [
    `https://mail.${domain}`, `https://dumps.${domain}`, `https://terminal.${domain}`, `https://errors.${domain}`, `https://logs.${domain}`,
  ]);
  await page.close();
});

test("Disconnect: progress, then a refresh; the page stays in the normal mode", async () => {
  const page = await normal({ disconnect: { hold: true }, shots_enabled: { ok: true }, shots_keep_days: { ok: 7 } });
  const statusCalls = await count(page, "status");
  await page.click("#disconnect");
  await settle(page);
  assert.equal(await text(page, "#log"), "Working…");
  assert.ok(await page.isDisabled("#disconnect"));
  await setAnswer(page, "status", { ok: { connected: false, healthy: false, server: "studio", report: "", sites: [] } });
  await release(page, "disconnect", { ok: "==> Stopping file sync\n  done\n==> Removing DNS routing\n" });
  await settle(page);
  assert.equal(await text(page, "#log"), "==> Stopping file sync\n  done\n==> Removing DNS routing\n");
  assert.equal(await page.isDisabled("#disconnect"), false);
  assert.equal(await count(page, "status"), statusCalls + 1);
  assert.equal(await text(page, "#badge"), "Not connected");
  assert.equal(await visible(page, "#connected"), false);
  assert.equal(await count(page, "shots_enabled"), 2, "the sharing controls reload");
  assert.equal(await page.evaluate(() => document.body.classList.contains("setup-mode")), false);
  await page.close();
});

test("Change server and Set up again: disconnect, then the setup flow", async () => {
  for (const id of ["#change-server", "#server-lost-setup"]) {
    const page = await normal({ account: { ok: { ...SIGNED_IN, current: null } }, disconnect: { hold: true }, setup_tailnet: { hold: true } });
    if (id === "#server-lost-setup") assert.ok(await visible(page, "#server-lost"), "the notice shows for a lost server");
    await page.click(id);
    await settle(page);
    assert.ok(await page.isDisabled(id));
    await setAnswer(page, "status", { ok: { connected: false, healthy: false, server: null, report: "", sites: [] } });
    await release(page, "disconnect", { ok: "==> Disconnected\n" });
    await until(page, () => document.body.classList.contains("setup-mode"), null, "setup mode");
    assert.equal(await visible(page, '#setup .step[data-step="tailscale"]'), true, id);
    assert.equal(await page.isDisabled(id), false);
    assert.equal(await visible(page, "#setup-error"), false, "the disconnect's answer is dropped");
    await page.close();
  }

  // A failed disconnect stops there, in the normal mode.
  const page = await normal({ disconnect: { error: "cannot run pkexec: not found" } });
  const accounts = await count(page, "account");
  await page.click("#change-server");
  await settle(page);
  assert.equal(await text(page, "#log"), "cannot run pkexec: not found");
  assert.equal(await count(page, "account"), accounts, "no new start");
  assert.equal(await page.evaluate(() => document.body.classList.contains("setup-mode")), false);
  assert.equal(await page.isDisabled("#change-server"), false);
  await page.close();
});
