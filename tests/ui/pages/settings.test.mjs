// The Settings tab: language, terminals, tray and start-up, file sharing and
// the account.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, calls, release, setAnswer, settle, text, until, visible } from "../support/harness.mjs";
import { SETTINGS } from "../support/harness.mjs";

let browser;
before(async () => { browser = await new Browser().start(); });
after(async () => { await browser?.stop(); });

const ACCOUNT = {
  signed_in: true,
  current: "3f9c2a1b-77e0",
  user: { email: "dana@example.com <b>" },
  servers: [
    { id: 12, server_id: "3f9c2a1b-77e0", member: false, plan: "Pro", ovik_version: "1.4.2", sync: { enabled: false } },
    { id: 15, server_id: "b7a4e2c9-0000", member: true, ovik_version: "1.4.4", sync: { enabled: false } },
  ],
};
const TERMINALS = {
  installed: [{ id: "gnome-terminal", name: "GNOME Terminal", path: "/usr/bin/gnome-terminal" }, { id: "kitty", name: "kitty", path: "/usr/bin/kitty" }],
  chosen: "kitty",
  external: "gnome-terminal",
};
const BASE = {
  status: { ok: CONNECTED },
  account: { ok: ACCOUNT },
  terminals: { ok: TERMINALS },
  shots_enabled: { ok: true },
  shots_keep_days: { ok: 14 },
  desktop_prefs: { ok: { open_at_login: true, close_to_tray: false, tray_visible: true } },
};
const openSettings = async (table = {}, options) => {
  const page = await browser.open({ ...BASE, ...table }, options);
  await page.click('.tab[data-tab="settings"]');
  await settle(page);
  return page;
};
const count = async (page, name) => (await calls(page, name)).length;
const options = (page, id) => page.locator(`#${id} option`).evaluateAll((all) => all.map((o) => [o.value, o.textContent, o.selected]));

test("opening the tab loads its parts; the Linux words", async () => {
  const page = await openSettings();
  for (const name of ["account", "terminals", "shots_enabled", "shots_keep_days", "desktop_prefs"]) {
    assert.ok(await count(page, name) >= 1, name);
  }
  assert.equal(await text(page, "#tray-heading"), "Tray");
  assert.equal(await text(page, "#tray-label"), "Tray icon");
  assert.equal(await visible(page, "#shots-mac"), false);
  assert.equal(await page.isChecked("#open-at-login"), true);
  assert.equal(await page.isChecked("#close-to-tray"), false);
  assert.equal(await visible(page, "#tray-missing"), false);
  assert.equal(await page.isChecked("#shots-enabled"), true);
  assert.ok(await visible(page, "#shots-actions"));
  assert.equal(await page.inputValue("#shots-keep"), "14");
  assert.equal(await text(page, "#sign-in"), `Sign in with ${SETTINGS.vendorDomain}`);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("the language choice", async () => {
  const page = await openSettings({}, { saved: "de" });
  const all = await options(page, "language-select");
  assert.equal(all.length, 17);
  assert.deepEqual(all[0], ["", "Systemstandard", false]);
  assert.deepEqual(all.slice(1, 4).map((o) => o[1]), ["English", "Türkçe", "Deutsch"]);
  assert.equal(await page.inputValue("#language-select"), "de");
  // Choosing stores the code and reloads the page.
  await page.evaluate(() => addEventListener("pagehide", () => sessionStorage.setItem("stored", String(localStorage.getItem("language")))));
  await Promise.all([page.waitForEvent("load"), page.selectOption("#language-select", "fr")]);
  assert.equal(await page.evaluate(() => sessionStorage.getItem("stored")), "fr");
  await page.evaluate(() => addEventListener("pagehide", () => sessionStorage.setItem("stored", String(localStorage.getItem("language")))));
  await until(page, () => typeof startApp === "function" && document.getElementById("language-select").options.length === 17);
  await page.evaluate(() => localStorage.setItem("language", "fr"));
  await page.click('.tab[data-tab="settings"]');
  await Promise.all([page.waitForEvent("load"), page.selectOption("#language-select", { index: 0 })]);
  assert.equal(await page.evaluate(() => sessionStorage.getItem("stored")), "null", "System default removes the key");
  await page.close();
});

test("terminals: the choices, the Sites hint and buttons, Save", async () => {
  const page = await openSettings({ terminal_choose: { hold: true }, open_terminal: { ok: null }, open_external_terminal: { error: "no terminal app found" }, open_project_terminal: { error: "`x` is not a project folder" } });
  assert.deepEqual(await options(page, "terminal-select"), [
    ["builtin", "Built-in terminal", false], ["gnome-terminal", "GNOME Terminal", false], ["kitty", "kitty", true],
  ]);
  assert.deepEqual(await options(page, "terminal-external-select"), [["gnome-terminal", "GNOME Terminal", true], ["kitty", "kitty", false]]);
  assert.ok(await visible(page, "#terminal-external-setting"));
  assert.equal(await text(page, "#terminal-hint"), "Opens in kitty. Change it in Settings.");

  await page.selectOption("#terminal-select", "builtin");
  await page.selectOption("#terminal-external-select", "kitty");
  await page.click("#terminal-save");
  await settle(page);
  assert.ok(await page.isDisabled("#terminal-save"));
  assert.deepEqual((await calls(page, "terminal_choose"))[0].args, { id: "builtin", external: "kitty" });
  const loads = await count(page, "terminals");
  await release(page, "terminal_choose", { ok: null });
  await settle(page);
  assert.equal(await text(page, "#terminal-saved"), "Saved. Terminal on the server now opens in Built-in terminal.");
  assert.ok(await visible(page, "#terminal-saved"));
  assert.equal(await count(page, "terminals"), loads + 1);
  assert.equal(await page.isDisabled("#terminal-save"), false);
  await page.clock.runFor(2999);
  assert.ok(await visible(page, "#terminal-saved"));
  await page.clock.runFor(1);
  assert.equal(await visible(page, "#terminal-saved"), false);

  await setAnswer(page, "terminal_choose", { error: "`foot` is not a terminal ovik knows" });
  await page.click("#terminal-save");
  await settle(page);
  assert.equal(await text(page, "#log"), "`foot` is not a terminal ovik knows");

  // The Sites tab's terminal buttons.
  await page.click('.tab[data-tab="sites"]');
  assert.ok(await visible(page, "#terminal-hint"));
  await page.click("#terminal");
  await page.click("#terminal-external");
  await settle(page);
  assert.equal(await count(page, "open_terminal"), 1);
  assert.equal(await text(page, "#log"), "no terminal app found");
  await page.locator("#sites button").first().click();
  await settle(page);
  assert.deepEqual((await calls(page, "open_project_terminal")).map((c) => c.args), [{ name: "blog" }]);
  assert.equal(await text(page, "#log"), "`x` is not a project folder");
  await page.close();
});

test("terminals: none installed, or the command fails", async () => {
  let page = await openSettings({ terminals: { ok: { installed: [], chosen: "builtin", external: "" } }, terminal_choose: { ok: null } });
  assert.equal(await visible(page, "#terminal-external-setting"), false);
  await page.click('.tab[data-tab="sites"]');
  assert.ok(await visible(page, "#terminal"));
  assert.equal(await visible(page, "#terminal-external"), false);
  assert.equal(await text(page, "#terminal-hint"), "Opens in Built-in terminal. Change it in Settings.");
  await page.click('.tab[data-tab="settings"]');
  await settle(page);
  await page.click("#terminal-save");
  await settle(page);
  assert.deepEqual((await calls(page, "terminal_choose"))[0].args, { id: "builtin", external: null });
  await page.close();

  // A chosen terminal that is no longer installed falls back to the built-in one.
  page = await openSettings({ terminals: { ok: { ...TERMINALS, chosen: "alacritty", external: "alacritty" } } });
  assert.equal(await page.inputValue("#terminal-select"), "builtin");
  assert.equal(await page.inputValue("#terminal-external-select"), "gnome-terminal");
  await page.close();

  // No answer: the hint hides and nothing offers a terminal.
  page = await openSettings({ terminals: { error: "the home directory is not set" } });
  assert.equal(await visible(page, "#tab-settings .needs-terminal"), false);
  assert.equal(await visible(page, "#log"), false, "the failure is not shown");
  await page.click('.tab[data-tab="sites"]');
  assert.equal(await visible(page, "#terminal-hint"), false);
  assert.equal(await visible(page, "#terminal"), false);
  assert.equal(await page.locator("#sites button:visible").count(), 0);
  await page.close();
});

test("tray icon and desktop preferences", async () => {
  let page = await openSettings({ tray_icon: { ok: true }, tray_icon_choose: [{ ok: null }, { error: "cannot write /x/tray-icon: Permission denied" }] });
  assert.equal(await page.inputValue("#tray-icon-select"), "color");
  await page.selectOption("#tray-icon-select", "mono");
  await page.selectOption("#tray-icon-select", "color");
  await settle(page);
  assert.deepEqual((await calls(page, "tray_icon_choose")).map((c) => c.args), [{ colored: false }, { colored: true }]);
  assert.equal(await text(page, "#log"), "cannot write /x/tray-icon: Permission denied");
  assert.equal(await page.inputValue("#tray-icon-select"), "color", "a refused choice stays on screen");
  await page.close();

  // A failed tray_icon leaves the first option; no tray host shows the note.
  page = await openSettings({
    tray_icon: { error: "x" },
    desktop_prefs: [{ ok: { open_at_login: false, close_to_tray: true, tray_visible: false } }, { ok: { open_at_login: false, close_to_tray: true } }],
    desktop_prefs_set: [{ ok: null }, { error: "cannot write ~/.config/autostart/dev.ovik.app.desktop: Read-only file system" }],
  });
  assert.equal(await page.inputValue("#tray-icon-select"), "mono");
  assert.ok(await visible(page, "#tray-missing"));
  await page.click("#tab-settings .switch:has(#close-to-tray)");
  await settle(page);
  assert.deepEqual((await calls(page, "desktop_prefs_set"))[0].args, { closeToTray: false });
  assert.equal(await page.isChecked("#close-to-tray"), false);
  // A refused change: the error, then the stored state again.
  await page.click("#tab-settings .switch:has(#open-at-login)");
  await settle(page);
  assert.deepEqual((await calls(page, "desktop_prefs_set"))[1].args, { openAtLogin: true });
  assert.equal(await text(page, "#log"), "cannot write ~/.config/autostart/dev.ovik.app.desktop: Read-only file system");
  assert.equal(await page.isChecked("#open-at-login"), false);
  assert.equal(await visible(page, "#tray-missing"), false, "tray_visible missing: no note");
  await page.close();

  page = await openSettings({ desktop_prefs: { error: "the home directory is not set" } });
  assert.equal(await text(page, "#log"), "the home directory is not set");
  await page.close();
});

test("file sharing", async () => {
  let page = await openSettings({ shots_enabled: [{ ok: true }, { error: "x" }], shots_keep_days: [{ ok: 14 }, { error: "x" }] });
  // Failures read as off and 7 days; the actions hide with sharing off.
  await page.click('.tab[data-tab="settings"]');
  await settle(page);
  assert.equal(await page.isChecked("#shots-enabled"), false);
  assert.equal(await visible(page, "#shots-actions"), false);
  assert.equal(await page.inputValue("#shots-keep"), "7");
  await page.close();

  page = await openSettings({
    shots_set: [{ ok: "  File sharing is off.\n" }, { error: "starting the file sharing sync failed: mutagen: not found" }],
    shots_set_keep: { ok: "  File sharing: ~/ovik-share -> ~/Share/laptop on the server\n" },
    shots_send: { error: "the clipboard holds no image" },
  });
  await setAnswer(page, "shots_enabled", { ok: false });
  await page.click("#tab-settings .switch:has(#shots-enabled)");
  await settle(page);
  assert.deepEqual((await calls(page, "shots_set"))[0].args, { on: false });
  assert.equal(await text(page, "#log"), "  File sharing is off.\n");
  assert.equal(await visible(page, "#shots-actions"), false);
  // A refused change is undone on screen.
  await page.click("#tab-settings .switch:has(#shots-enabled)");
  await settle(page);
  assert.deepEqual((await calls(page, "shots_set"))[1].args, { on: true });
  assert.equal(await text(page, "#log"), "starting the file sharing sync failed: mutagen: not found");
  assert.equal(await page.isChecked("#shots-enabled"), false);

  // The days: a whole number from 0 to 365, written back into the field.
  for (const [typed, days] of [["", 0], ["-3", 0], ["400", 365], ["12.7", 12], ["30", 30]]) {
    await page.fill("#shots-keep", typed);
    await page.dispatchEvent("#shots-keep", "change");
    await settle(page);
    assert.equal((await calls(page, "shots_set_keep")).at(-1).args.days, days, typed);
    assert.equal(await page.inputValue("#shots-keep"), String(days), typed);
  }
  assert.equal(await text(page, "#log"), "  File sharing: ~/ovik-share -> ~/Share/laptop on the server\n");

  // Send clipboard runs through run: the answer, then a refresh.
  await setAnswer(page, "shots_enabled", { ok: true });
  await page.evaluate(() => loadShots());
  const statuses = await count(page, "status");
  await page.click("#shots-send");
  await settle(page);
  assert.equal(await text(page, "#log"), "the clipboard holds no image");
  assert.equal(await count(page, "status"), statuses + 1);
  await page.close();
});

test("the account: signed in, signing in with a code, signing out", async () => {
  let page = await openSettings({ sign_out: [{ ok: null }] });
  assert.ok(await visible(page, "#tab-settings .signed-in"));
  assert.equal(await visible(page, "#tab-settings .signed-out"), false);
  assert.equal(await text(page, "#account-email"), "dana@example.com <b>");
  assert.deepEqual(await page.locator("#account-servers li").evaluateAll((items) => items.map((li) => [...li.children].map((c) => c.textContent))), [
    ["3f9c2a1b", "Pro · ovik 1.4.2 · this laptop"],
    ["b7a4e2c9", "your environment · ovik 1.4.4"],
  ]);
  await setAnswer(page, "account", { ok: { signed_in: false } });
  await page.click("#sign-out");
  await settle(page);
  assert.equal(await count(page, "sign_out"), 1);
  assert.ok(await visible(page, "#tab-settings .signed-out"));
  assert.equal(await page.evaluate(() => document.querySelector("#tab-sync .signed-out").hidden), false, "the Sync tab switches too");
  assert.equal(await page.evaluate(() => document.body.classList.contains("setup-mode")), false);

  // Signing in: the code, polls one interval apart, then the account.
  await setAnswer(page, "sign_in", { ok: { device_code: "dev-9", user_code: "ABCD-EFGH", verification_url: "https://ovik.dev/d", interval: 3 } });
  await setAnswer(page, "sign_in_poll", [{ ok: "pending" }, { ok: "approved" }]);
  await page.evaluate(() => showLog("old message"));
  await page.click("#sign-in");
  await settle(page);
  assert.equal(await visible(page, "#log"), false, "the message area is cleared");
  assert.ok(await visible(page, "#sign-in-code"));
  assert.equal(await text(page, "#user-code"), "ABCD-EFGH");
  assert.ok(await page.isDisabled("#sign-in"));
  await page.clock.runFor(2999);
  await settle(page);
  assert.equal(await count(page, "sign_in_poll"), 0);
  await setAnswer(page, "account", { ok: ACCOUNT });
  await page.clock.runFor(1);
  await until(page, () => window.__fake.calls.some((c) => c.name === "sign_in_poll"));
  await page.clock.runFor(3000);
  await until(page, () => !document.querySelector("#tab-settings .signed-in").hidden, null, "signed in");
  assert.deepEqual((await calls(page, "sign_in_poll")).map((c) => c.args), [{ deviceCode: "dev-9" }, { deviceCode: "dev-9" }]);
  assert.equal(await visible(page, "#sign-in-code"), false);
  assert.equal(await page.isDisabled("#sign-in"), false);
  await page.close();

  // An expired code, and a failed sign-out (the account loads anyway).
  page = await openSettings({
    account: [{ ok: ACCOUNT }, { ok: { signed_in: false } }],
    sign_in: { ok: { device_code: "d", user_code: "X", verification_url: "u", interval: 1 } },
    sign_in_poll: { ok: "expired" },
  });
  await page.click("#sign-in");
  await page.clock.runFor(1000);
  await until(page, () => !document.getElementById("log").hidden, null, "error");
  assert.equal(await text(page, "#log"), "Error: The code expired. Sign in again.");
  assert.equal(await visible(page, "#sign-in-code"), false);
  assert.equal(await page.isDisabled("#sign-in"), false);
  await page.close();

  page = await openSettings({ sign_out: { error: "cannot reach https://ovik.dev: timed out" } });
  const accounts = await count(page, "account");
  await page.click("#sign-out");
  await settle(page);
  assert.equal(await text(page, "#log"), "cannot reach https://ovik.dev: timed out");
  assert.equal(await count(page, "account"), accounts + 1);
  await page.close();
});
