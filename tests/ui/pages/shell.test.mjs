// The main page's shell: start-up, mode choice, update banner, tray notice,
// dropped files, translation and the security policy.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, calls, receive, setAnswer, settle, text, until, visible } from "../support/harness.mjs";
import { SETTINGS } from "../support/harness.mjs";

let browser;
before(async () => { browser = await new Browser().start({ failing: ["/locales/fr.js"] }); });
after(async () => { await browser?.stop(); });

const SIGNED_IN = { signed_in: true, current: "srv-1", servers: [{ id: 1, server_id: "srv-1", name: "Studio", tailnet_name: "ovik" }] };
const mode = (page) => page.evaluate(() => {
  if (!document.body.classList.contains("setup-mode")) return document.getElementById("setup").hidden ? "normal" : "?";
  return "setup:" + [...document.querySelectorAll("#setup .step")].filter((s) => !s.hidden).map((s) => s.dataset.step).join();
});

test("the page loads under the policy and starts in one pass", async () => {
  const page = await browser.open({});
  assert.deepEqual(page.problems, []);
  assert.equal(await page.title(), "ovik");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  const names = (await calls(page)).map((c) => c.name);
  assert.deepEqual(names.slice(0, 5), ["set_tray_labels", "tray_icon", "status", "account", "update_check"]);
  assert.deepEqual((await calls(page, "set_tray_labels"))[0].args, {
    labels: ["Open ovik", "Terminal on the server", "Open in an external terminal", "Send clipboard to the server", "Quit"],
  });
  assert.deepEqual(await page.locator(".tab").evaluateAll((tabs) => tabs.map((t) => [t.dataset.tab, t.title])), [
    ["sites", "Sites"], ["sync", "Sync"], ["env", "Env"], ["integrations", "Integrations"],
    ["gotify", "Gotify"], ["settings", "Settings"], ["about", "About"],
  ]);
  // The policy holds: no inline script, no fetch of the page's own files.
  const blocked = await page.evaluate(async () => {
    const script = document.createElement("script");
    script.textContent = "window.__inline = true";
    document.body.append(script);
    let fetched = "no";
    try { await fetch("index.html"); fetched = "yes"; } catch (_) { fetched = "blocked"; }
    return { inline: window.__inline === true, fetched };
  });
  assert.deepEqual(blocked, { inline: false, fetched: "blocked" });
  await page.close();
});

test("the start table chooses the mode", async () => {
  const cases = [
    { name: "connected and signed in", status: { ok: CONNECTED }, account: { ok: SIGNED_IN }, want: "normal" },
    { name: "status fails, signed in", status: { error: "the home directory is not set" }, account: { ok: SIGNED_IN }, want: "setup:tailscale" },
    { name: "connected, signed out", status: { ok: CONNECTED }, account: { ok: { signed_in: false } }, want: "setup:account" },
    { name: "connected, account fails", status: { ok: CONNECTED }, account: { error: "cannot reach https://ovik.dev: down" }, want: "setup:account" },
    { name: "not connected, signed in", status: { ok: { ...CONNECTED, connected: false } }, account: { ok: SIGNED_IN }, want: "setup:tailscale" },
    { name: "nothing", want: "setup:account" },
  ];
  for (const c of cases) {
    const table = { setup_tailnet: { hold: true } };
    if (c.status) table.status = c.status;
    if (c.account) table.account = c.account;
    const page = await browser.open(table);
    assert.equal(await mode(page), c.want, c.name);
    // Failures that choose the mode are not shown.
    assert.equal(await visible(page, "#setup-error"), false, c.name);
    assert.equal(await visible(page, "#log"), false, c.name);
    await page.close();
  }
});

test("the server-lost notice follows the account's current server", async () => {
  const cases = [
    { name: "current server listed", account: SIGNED_IN, lost: false },
    { name: "current null", account: { ...SIGNED_IN, current: null }, lost: true },
    { name: "no server list", account: { signed_in: true, current: "srv-1" }, lost: true },
    { name: "current not listed", account: { ...SIGNED_IN, current: "srv-2" }, lost: true },
  ];
  const page = await browser.open({ status: { ok: CONNECTED } });
  await page.evaluate(() => document.getElementById("tab-sites").append(Object.assign(document.createElement("div"), { id: "server-lost" })));
  for (const c of cases) {
    await setAnswer(page, "account", { ok: c.account });
    await page.evaluate(() => startApp());
    await settle(page);
    assert.equal(await page.evaluate(() => document.getElementById("server-lost").hidden), !c.lost, c.name);
    assert.equal(await mode(page), "normal", c.name);
  }
  await page.close();
});

test("the badge and the message area", async () => {
  const page = await browser.open({ status: { ok: CONNECTED }, account: { ok: SIGNED_IN } });
  assert.equal(await text(page, "#badge"), "Connected");
  assert.equal(await page.getAttribute("#badge", "class"), "badge on");
  await setAnswer(page, "status", { ok: { ...CONNECTED, healthy: false } });
  await page.evaluate(() => refresh());
  assert.equal(await text(page, "#badge"), "Check connection");
  assert.equal(await page.getAttribute("#badge", "class"), "badge warn");
  await setAnswer(page, "status", { error: "the home directory is not set" });
  await page.evaluate(() => refresh());
  assert.equal(await text(page, "#badge"), "Not connected");
  assert.equal(await page.getAttribute("#badge", "class"), "badge");

  // run: "Working…", then the answer; the button is usable again.
  await setAnswer(page, "shots_send", { hold: true });
  await page.evaluate(() => {
    const button = document.createElement("button");
    button.id = "probe";
    document.getElementById("tab-sites").append(button);
    run(button, "shots_send");
  });
  await settle(page);
  assert.equal(await text(page, "#log"), "Working…");
  assert.ok(await page.isDisabled("#probe"));
  await page.evaluate(() => window.__fake.release("shots_send", { ok: "Sent. Paste into the agent: ~/Share/x.png <b>" }));
  await settle(page);
  assert.equal(await text(page, "#log"), "Sent. Paste into the agent: ~/Share/x.png <b>");
  assert.equal(await page.locator("#log b").count(), 0);
  assert.equal(await page.isDisabled("#probe"), false);
  // Opening any tab, the same one too, clears the message.
  await page.click('.tab[data-tab="sites"]');
  assert.equal(await visible(page, "#log"), false);
  await page.click('.tab[data-tab="about"]');
  assert.equal(await page.getAttribute('.tab[data-tab="about"]', "class"), "tab active");
  assert.deepEqual(await page.locator("main > .panel").evaluateAll((ps) => ps.filter((p) => !p.hidden).map((p) => p.id)), ["tab-about"]);
  await page.close();
});

test("update banner outcomes", async () => {
  // Found while in the setup mode: set, but not visible until the normal mode.
  let page = await browser.open({ update_check: { ok: "1.5.0" } });
  assert.equal(await text(page, "#update-text"), "ovik 1.5.0 is available.");
  assert.equal(await page.evaluate(() => document.getElementById("update").hidden), false);
  assert.equal(await visible(page, "#update"), false);
  await setAnswer(page, "status", { ok: CONNECTED });
  await setAnswer(page, "account", { ok: SIGNED_IN });
  await page.evaluate(() => startApp());
  await settle(page);
  assert.ok(await visible(page, "#update"));

  // Installing fails: the error shows, the button reads Update again.
  await setAnswer(page, "update_install", { hold: true });
  await page.click("#update-install");
  await settle(page);
  assert.equal(await text(page, "#update-install"), "Updating…");
  assert.ok(await page.isDisabled("#update-install"));
  await page.evaluate(() => window.__fake.release("update_install", { error: "ovik is up to date" }));
  await settle(page);
  assert.equal(await text(page, "#log"), "ovik is up to date");
  assert.equal(await text(page, "#update-install"), "Update");
  assert.equal(await page.isDisabled("#update-install"), false);

  // Every six hours: a failure keeps the banner, nothing newer hides it.
  await setAnswer(page, "update_check", [{ error: "no network" }, { ok: null }]);
  await page.clock.runFor(21600000);
  await until(page, () => window.__fake.calls.filter((c) => c.name === "update_check").length === 2);
  assert.ok(await visible(page, "#update"));
  await page.clock.runFor(21600000);
  await until(page, () => window.__fake.calls.filter((c) => c.name === "update_check").length === 3);
  await settle(page);
  assert.equal(await visible(page, "#update"), false);
  assert.equal(await text(page, "#update-text"), "");
  await page.close();

  // The About tab's Latest row, when the tab is there.
  page = await browser.open({ update_check: [{ ok: "2.0.0" }, { ok: null }, { error: "x" }] });
  await page.evaluate(() => document.getElementById("tab-about").append(Object.assign(document.createElement("span"), { id: "about-latest" })));
  for (const want of ["up to date", "could not check"]) {
    await page.evaluate(() => checkUpdate());
    await settle(page);
    assert.equal(await text(page, "#about-latest"), want);
  }
  await page.close();
});

test("closed without a tray: one notification per page load", async () => {
  const page = await browser.open({ "plugin:notification|notify": { ok: null } });
  await receive(page, { type: "event", event: "closed-without-tray", payload: null });
  await receive(page, { type: "event", event: "closed-without-tray", payload: null });
  await settle(page);
  const notes = await calls(page, "plugin:notification|notify");
  assert.deepEqual(notes.map((c) => c.args), [{ options: { title: "ovik", body: "ovik is still running. Open it again from your app menu." } }]);
  await page.close();
});

test("dropped files", async () => {
  // In the setup mode the zone stays invisible and the answer lands in the setup's error area.
  let page = await browser.open({ shots_send_files: { ok: "Sent. Paste into the agent: ~/Share/a.txt ~/Share/b.png" } });
  await receive(page, { type: "dragdrop", payload: { type: "enter", paths: ["/tmp/a.txt"], position: { x: 1, y: 2 } } });
  assert.equal(await page.evaluate(() => document.getElementById("drop-zone").hidden), false);
  assert.equal(await visible(page, "#drop-zone"), false);
  await receive(page, { type: "dragdrop", payload: { type: "drop", paths: ["/tmp/a.txt", "/tmp/b.png"], position: { x: 1, y: 2 } } });
  await settle(page);
  assert.equal(await page.evaluate(() => document.getElementById("drop-zone").hidden), true);
  assert.deepEqual((await calls(page, "shots_send_files")).map((c) => c.args), [{ paths: ["/tmp/a.txt", "/tmp/b.png"] }]);
  assert.equal(await text(page, "#setup-error"), "Sent. Paste into the agent: ~/Share/a.txt ~/Share/b.png");
  assert.equal(await text(page, "#log"), "");
  await page.close();

  // In the normal mode: the zone shows while dragging; a drop without paths sends nothing.
  page = await browser.open({ status: { ok: CONNECTED }, account: { ok: SIGNED_IN }, shots_send_files: { error: "/tmp/dir is a folder; send its files, or a zip of it" } });
  await receive(page, { type: "dragdrop", payload: { type: "over", paths: [], position: { x: 5, y: 5 } } });
  assert.ok(await visible(page, "#drop-zone"));
  assert.equal(await text(page, "#drop-zone"), "Drop files to send them to the server");
  await receive(page, { type: "dragdrop", payload: { type: "leave" } });
  assert.equal(await visible(page, "#drop-zone"), false);
  await receive(page, { type: "dragdrop", payload: { type: "drop", paths: [] } });
  await settle(page);
  assert.equal((await calls(page, "shots_send_files")).length, 0);
  await receive(page, { type: "dragdrop", payload: { type: "drop", paths: ["/tmp/dir"] } });
  await settle(page);
  assert.equal(await text(page, "#log"), "/tmp/dir is a folder; send its files, or a zip of it");
  await page.close();
});

test("German from the system's languages", async () => {
  const page = await browser.open({}, { languages: ["de-DE", "en"] });
  assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
  assert.equal(await text(page, "#setup-sign-in"), `Mit ${SETTINGS.vendorDomain} anmelden`);
  assert.equal(await text(page, '.tab[data-tab="settings"]'), "Einstellungen");
  assert.equal(await page.getAttribute('.tab[data-tab="settings"]', "title"), "Einstellungen");
  assert.equal(await text(page, '.tab[data-tab="env"]'), "Env");
  assert.equal(await text(page, ".brand span"), "ovik");
  assert.equal(await text(page, '#setup .steps li[data-step="ssh"]'), "Zugang");
  assert.deepEqual((await calls(page, "set_tray_labels"))[0].args.labels, [
    "ovik öffnen", "Terminal auf dem Server", "In einem externen Terminal öffnen", "Zwischenablage an den Server senden", "Beenden",
  ]);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("a saved choice whose dictionary fails to load leaves the page English", async () => {
  const errors = [];
  const page = await browser.open({}, { saved: "fr", languages: ["de"], errors });
  assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");
  assert.equal(await text(page, "#setup-sign-in"), `Sign in with ${SETTINGS.vendorDomain}`);
  assert.equal(await text(page, '.tab[data-tab="settings"]'), "Settings");
  assert.equal((await calls(page, "set_tray_labels"))[0].args.labels[0], "Open ovik");
  assert.equal(errors.length, 1);
  await page.close();
});
