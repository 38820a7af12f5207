// The Sync tab: the chosen server's sync settings, edited in place and sent
// whole by "Save and apply".
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, calls, release, setAnswer, settle, text, until, visible } from "../support/harness.mjs";

let browser;
before(async () => { browser = await new Browser().start(); });
after(async () => { await browser?.stop(); });

const SYNC = { version: 3, enabled: true, synced_projects: ["blog"], active_defaults: ["node_modules"], ignores: ["storage/logs"], extra: { keep: [1, 2] } };
const ACCOUNT = {
  signed_in: true,
  current: "srv-2",
  user: { email: "dev@example.com" },
  default_ignores: ["node_modules", "vendor", ".git"],
  servers: [
    { id: 7, server_id: "srv-1", name: "Old", sync: { enabled: false, synced_projects: [], active_defaults: [], ignores: [] }, projects: ["legacy"] },
    { id: 9, server_id: "srv-2", name: "Studio", sync: SYNC, projects: ["blog", "shop", "<i>api</i>"] },
  ],
};
const openSync = async (table = {}) => {
  const page = await browser.open({ status: { ok: CONNECTED }, account: { ok: ACCOUNT }, ...table });
  await page.click('.tab[data-tab="sync"]');
  await settle(page);
  return page;
};
const checks = (page, id) => page.locator(`#${id} label`).evaluateAll((labels) =>
  labels.map((l) => l.textContent + (l.querySelector("input").checked ? " ✓" : "")));
const pills = (page) => page.locator("#sync-ignores .pill > span").allTextContents();

test("signed out: the sign-in section, whose button opens Settings", async () => {
  const page = await browser.open({ status: { ok: CONNECTED }, account: [{ ok: { ...ACCOUNT, current: "srv-2" } }, { ok: { signed_in: false } }] });
  await page.click('.tab[data-tab="sync"]');
  await settle(page);
  assert.ok(await visible(page, "#tab-sync .signed-out"));
  assert.equal(await visible(page, "#tab-sync .signed-in"), false);
  await page.click("#tab-sync .go-account");
  await settle(page);
  assert.equal(await page.getAttribute('.tab[data-tab="settings"]', "class"), "tab active");
  assert.equal(await page.evaluate(() => document.getElementById("tab-settings").hidden), false);
  await page.close();
});

test("the form shows the current server's settings", async () => {
  const page = await openSync();
  assert.ok(await visible(page, "#tab-sync .signed-in"));
  assert.equal(await visible(page, "#tab-sync .signed-out"), false);
  assert.equal(await page.isChecked("#sync-enabled"), true);
  assert.equal(await page.getAttribute("#tab-sync .switch", "title"), "Sync to laptops");
  assert.ok(await visible(page, "#sync-details"));
  assert.deepEqual(await checks(page, "sync-projects"), ["blog ✓", "shop", "<i>api</i>"]);
  assert.equal(await page.locator("#sync-projects i").count(), 0);
  assert.equal(await visible(page, "#sync-no-projects"), false);
  assert.deepEqual(await checks(page, "sync-defaults"), ["node_modules ✓", "vendor", ".git"]);
  assert.deepEqual(await pills(page), ["storage/logs"]);
  assert.equal(await page.getAttribute("#sync-ignores button", "title"), "Remove");
  assert.equal(await visible(page, "#log"), false);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("editing, then Save and apply sends the whole form", async () => {
  const page = await openSync({ save_sync: { hold: true }, shots_enabled: { ok: true }, shots_keep_days: { ok: 7 } });
  await page.locator("#sync-projects label", { hasText: "shop" }).click();
  await page.locator("#sync-projects label", { hasText: "blog" }).click();
  await page.locator("#sync-projects label", { hasText: "blog" }).click();
  await page.locator("#sync-defaults label", { hasText: "node_modules" }).click();
  await page.locator("#sync-defaults label", { hasText: ".git" }).click();
  // Patterns: the Enter key and the button both add; bad ones are dropped silently.
  for (const typed of ["  public/build  ", "has blank", "storage/logs", "vendor", "", "tmp/*"]) {
    await page.fill("#sync-pattern", typed);
    if (typed === "tmp/*") await page.click('#sync-add button[type="submit"]');
    else await page.press("#sync-pattern", "Enter");
    assert.equal(await page.inputValue("#sync-pattern"), "", "the field is emptied: " + typed);
  }
  assert.deepEqual(await pills(page), ["storage/logs", "public/build", "tmp/*"]);
  await page.locator("#sync-ignores .pill", { hasText: "storage/logs" }).locator("button").click();
  assert.deepEqual(await pills(page), ["public/build", "tmp/*"]);
  assert.equal(page.url().endsWith("/index.html"), true, "the form does not reload the page");

  const before = { status: (await calls(page, "status")).length, account: (await calls(page, "account")).length };
  const saved = { ...ACCOUNT, servers: [ACCOUNT.servers[0], { ...ACCOUNT.servers[1], sync: { ...SYNC, enabled: false } }] };
  await setAnswer(page, "account", { ok: saved });
  await page.click("#sync-save");
  await settle(page);
  assert.equal(await text(page, "#log"), "Saving…");
  assert.ok(await page.isDisabled("#sync-save"));
  const sent = (await calls(page, "save_sync"))[0].args;
  assert.deepEqual(sent, {
    server: 9,
    form: { version: 3, enabled: true, synced_projects: ["shop", "blog"], active_defaults: [".git"], ignores: ["public/build", "tmp/*"], extra: { keep: [1, 2] } },
  });
  await release(page, "save_sync", { ok: "Saved.\n  Applied the new sync rules.\n" });
  await settle(page);
  assert.equal(await text(page, "#log"), "Saved.\n  Applied the new sync rules.\n");
  assert.equal(await page.isDisabled("#sync-save"), false);
  assert.equal((await calls(page, "account")).length, before.account + 1);
  assert.equal((await calls(page, "status")).length, before.status + 1);
  assert.equal((await calls(page, "shots_enabled")).length, 2, "the sharing controls reload");
  // The form now shows what the service holds.
  assert.equal(await page.isChecked("#sync-enabled"), false);
  assert.equal(await visible(page, "#sync-details"), false);
  await page.close();
});

test("the switch shows and hides the details; nothing is sent before saving", async () => {
  const page = await openSync({ save_sync: { error: "signed out; sign in again" } });
  await page.click("#tab-sync .switch");
  assert.equal(await visible(page, "#sync-details"), false);
  await page.click("#tab-sync .switch");
  assert.ok(await visible(page, "#sync-details"));
  await page.click("#tab-sync .switch");
  assert.equal((await calls(page, "save_sync")).length, 0);
  await page.click("#sync-save");
  await settle(page);
  assert.equal((await calls(page, "save_sync"))[0].args.form.enabled, false);
  assert.equal(await text(page, "#log"), "signed out; sign in again");
  assert.equal(await page.isDisabled("#sync-save"), false);
  await page.close();
});

test("which server the form edits, and accounts without servers or projects", async () => {
  // current matches no server: the first listed.
  let page = await openSync({ account: { ok: { ...ACCOUNT, current: "srv-9" } }, save_sync: { ok: "Saved." } });
  assert.deepEqual(await checks(page, "sync-projects"), ["legacy"]);
  assert.equal(await page.isChecked("#sync-enabled"), false);
  assert.equal(await visible(page, "#sync-details"), false);
  await page.click("#sync-save");
  await settle(page);
  assert.equal((await calls(page, "save_sync"))[0].args.server, 7);
  await page.close();

  // A server that has not reported its projects.
  page = await openSync({ account: { ok: { ...ACCOUNT, servers: [{ id: 3, server_id: "srv-2", sync: { enabled: true } }] } } });
  assert.ok(await visible(page, "#sync-no-projects"));
  assert.equal(await page.locator("#sync-projects label").count(), 0);
  await page.close();

  // Signed in without servers: Sync and Settings both say so.
  page = await openSync({ account: { ok: { signed_in: true, current: null, servers: [] } }, desktop_prefs: { ok: { open_at_login: false, close_to_tray: true, tray_visible: true } } });
  assert.equal(await text(page, "#log"), "No server on this account yet.");
  await page.click('.tab[data-tab="settings"]');
  await settle(page);
  assert.equal(await text(page, "#log"), "No server on this account yet.");
  await page.close();

  // A failed account read counts as signed out and shows its error.
  page = await openSync({ account: [{ ok: ACCOUNT }, { error: "cannot reach https://ovik.dev: timed out" }] });
  assert.equal(await text(page, "#log"), "cannot reach https://ovik.dev: timed out");
  assert.ok(await visible(page, "#tab-sync .signed-out"));
  await page.close();
});
