// The setup flow, step by step, with its failures.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, calls, release, setAnswer, settle, text, until, visible } from "../support/harness.mjs";
import { SETTINGS } from "../support/harness.mjs";

let browser;
before(async () => { browser = await new Browser().start(); });
after(async () => { await browser?.stop(); });

const SERVERS = {
  signed_in: true,
  current: null,
  user: { email: "dev@example.com" },
  servers: [
    { id: 7, server_id: "srv-7", name: "Studio", tailnet_name: "ovik", member: false, plan: "Pro" },
    { id: 9, server_id: "srv-9", name: "Team box", tailnet_name: "", member: true },
  ],
};
const RUNNING = { state: "running", peers: [["laptop", true], ["old", false], ["ovik", true], ["spare", true]] };
const DEVICE = { device_code: "dev-123", user_code: "WXYZ-1234", verification_url: "https://ovik.dev/device", interval: 5 };

const stepShown = (page) => page.evaluate(() => [...document.querySelectorAll("#setup .step")].filter((s) => !s.hidden).map((s) => s.dataset.step).join());
const indicator = (page) => page.evaluate(() => [...document.querySelectorAll("#setup .steps li")].map((li) => li.className || "-").join());
const count = async (page, name) => (await calls(page, name)).length;

async function atServerStep(table = {}) {
  const page = await browser.open({ account: { ok: SERVERS }, setup_tailnet: { ok: RUNNING }, ...table });
  await until(page, () => !document.querySelector('#setup .step[data-step="server"]').hidden, null, "server step");
  await settle(page);
  return page;
}

test("the whole flow, from sign-in to the normal mode", async () => {
  const page = await browser.open({
    sign_in: { ok: DEVICE },
    sign_in_poll: [{ ok: "pending" }, { ok: "approved" }],
    setup_tailnet: { ok: RUNNING },
    setup_ssh: { ok: "ready" },
    setup_folder_check: { ok: null },
    connect: { ok: "==> Connecting\n  done\n" },
  });
  assert.equal(await stepShown(page), "account");
  assert.equal(await indicator(page), "current,-,-,-,-,-");
  assert.ok(await page.evaluate(() => document.body.classList.contains("setup-mode")));
  assert.equal(await visible(page, ".tabs"), false);

  await setAnswer(page, "account", { ok: SERVERS });
  await page.click("#setup-sign-in");
  await settle(page);
  assert.equal(await text(page, "#setup-user-code"), "WXYZ-1234");
  assert.ok(await visible(page, "#setup-code"));
  assert.ok(await page.isDisabled("#setup-sign-in"));
  // The first poll comes one whole interval after the code is shown.
  await page.clock.runFor(4999);
  await settle(page);
  assert.equal(await count(page, "sign_in_poll"), 0);
  await page.clock.runFor(1);
  await until(page, () => window.__fake.calls.some((c) => c.name === "sign_in_poll"));
  assert.deepEqual((await calls(page, "sign_in_poll"))[0].args, { deviceCode: "dev-123" });
  await page.clock.runFor(5000);
  await until(page, () => !document.querySelector('#setup .step[data-step="server"]').hidden, null, "server step");
  assert.equal(await count(page, "sign_in_poll"), 2);
  assert.equal(await visible(page, "#setup-code"), false);
  assert.equal(await page.isDisabled("#setup-sign-in"), false);
  assert.equal(await indicator(page), "done,done,current,-,-,-");

  // Server step: the first server is chosen; it names its machine itself.
  assert.deepEqual(await page.locator("#setup-servers label").allTextContents(), ["Studio (ovik · Pro)", "Team box (your environment)"]);
  assert.equal(await visible(page, "#setup-peer-row"), false);
  await page.click("#setup-server-next");
  await until(page, () => !document.querySelector('#setup .step[data-step="folder"]').hidden, null, "folder step");
  assert.deepEqual((await calls(page, "setup_ssh"))[0].args, { id: 7, server: "ovik" });
  assert.equal(await count(page, "setup_ssh_ready"), 0);
  assert.equal(await text(page, "#setup-folder"), "~/Code");

  await page.click("#setup-folder-next");
  await until(page, () => !document.querySelector("#setup-done").hidden, null, "connected");
  assert.deepEqual((await calls(page, "setup_folder_check"))[0].args, { codeDir: "~/Code" });
  assert.deepEqual((await calls(page, "connect"))[0].args, { server: "ovik", codeDir: "~/Code", force: false });
  assert.equal(await text(page, "#setup-connect-text"), `All set. Your projects open at https://<folder>.${SETTINGS.siteDomain}.`);
  assert.equal(await visible(page, "#setup-log"), false);
  assert.equal(await text(page, "#setup-log"), "==> Connecting\n  done\n");
  assert.equal(await visible(page, "#setup-connect-retry"), false);
  assert.equal(await indicator(page), "done,done,done,done,done,current");

  await setAnswer(page, "status", { ok: CONNECTED });
  await setAnswer(page, "account", { ok: { ...SERVERS, current: "srv-7" } });
  await page.click("#setup-done");
  await until(page, () => !document.body.classList.contains("setup-mode"), null, "normal mode");
  assert.equal(await visible(page, "#setup"), false);
  assert.ok(await visible(page, ".tabs"));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("the sign-in poll waits at least a second, and stops with the page", async () => {
  const page = await browser.open({ sign_in: { ok: { ...DEVICE, interval: 0 } }, sign_in_poll: { ok: "pending" } });
  await page.click("#setup-sign-in");
  await settle(page);
  await page.clock.runFor(999);
  await settle(page);
  assert.equal(await count(page, "sign_in_poll"), 0);
  await page.clock.runFor(1);
  await until(page, () => window.__fake.calls.filter((c) => c.name === "sign_in_poll").length === 1);
  await page.clock.runFor(1000);
  await until(page, () => window.__fake.calls.filter((c) => c.name === "sign_in_poll").length === 2);
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
  await page.clock.runFor(60000);
  await settle(page);
  assert.equal(await count(page, "sign_in_poll"), 2);
  await page.close();
});

test("sign-in failures", async () => {
  // An expired code.
  let page = await browser.open({ sign_in: { ok: { ...DEVICE, interval: 2 } }, sign_in_poll: [{ ok: "pending" }, { ok: "expired" }] });
  await page.click("#setup-sign-in");
  await page.clock.runFor(2000);
  await until(page, () => window.__fake.calls.filter((c) => c.name === "sign_in_poll").length === 1);
  await page.clock.runFor(2000);
  await until(page, () => !document.getElementById("setup-error").hidden, null, "error");
  assert.equal(await text(page, "#setup-error"), "Error: The code expired. Sign in again.");
  assert.equal(await visible(page, "#setup-code"), false);
  assert.equal(await page.isDisabled("#setup-sign-in"), false);
  assert.equal(await stepShown(page), "account");
  await page.close();

  // Approved, but the account cannot be read: the flow stays, a new sign-in starts over.
  page = await browser.open({ sign_in: { ok: DEVICE }, sign_in_poll: { ok: "approved" } });
  await setAnswer(page, "account", { error: "cannot reach https://ovik.dev: timed out" });
  await page.click("#setup-sign-in");
  await page.clock.runFor(5000);
  await until(page, () => !document.getElementById("setup-error").hidden, null, "error");
  assert.equal(await text(page, "#setup-error"), "cannot reach https://ovik.dev: timed out");
  assert.equal(await stepShown(page), "account");
  await page.click("#setup-sign-in");
  await settle(page);
  assert.equal(await count(page, "sign_in"), 2);
  await page.close();

  // sign_in itself fails.
  page = await browser.open({ sign_in: { error: "cannot open the browser: no such file" } });
  await page.click("#setup-sign-in");
  await until(page, () => !document.getElementById("setup-error").hidden);
  assert.equal(await text(page, "#setup-error"), "cannot open the browser: no such file");
  assert.equal(await visible(page, "#setup-code"), false);
  await page.close();
});

test("the Tailscale step", async () => {
  const page = await browser.open({ account: { ok: SERVERS }, setup_tailnet: { ok: { state: "missing" } }, open_link: { ok: null } });
  assert.equal(await stepShown(page), "tailscale");
  await settle(page);
  assert.equal(await text(page, "#setup-tailscale-text"), "Install Tailscale, then log in with the account your server uses.");
  assert.ok(await visible(page, "#setup-tailscale-download"));
  await page.click("#setup-tailscale-download");
  await settle(page);
  assert.deepEqual((await calls(page, "open_link"))[0].args, { url: SETTINGS.tailscaleDownloadUrl });

  await setAnswer(page, "setup_tailnet", { ok: { state: "logged_out", backend: "NeedsLogin" } });
  await page.click("#setup-tailscale-check");
  await settle(page);
  assert.equal(await text(page, "#setup-tailscale-text"), "Open Tailscale and log in with the account your server uses.");
  assert.equal(await visible(page, "#setup-tailscale-download"), false);

  await setAnswer(page, "setup_tailnet", { error: "tailscale status: unreadable" });
  await page.click("#setup-tailscale-check");
  await settle(page);
  assert.equal(await text(page, "#setup-tailscale-text"), "tailscale status: unreadable");

  await setAnswer(page, "setup_tailnet", { hold: true });
  await page.click("#setup-tailscale-check");
  await settle(page);
  assert.equal(await text(page, "#setup-tailscale-text"), "Checking…");
  await release(page, "setup_tailnet", { ok: RUNNING });
  await until(page, () => !document.querySelector('#setup .step[data-step="server"]').hidden, null, "server step");
  await page.close();
});

test("server step: names, machines online and Check again", async () => {
  const page = await atServerStep({
    account: {
      ok: {
        signed_in: true,
        current: null,
        servers: [
          { id: 1, name: "<b>Bare</b>", tailnet_name: "", member: false, plan: "" },
          { id: 2, name: "Later", tailnet_name: "$&{server}", member: false, plan: "Solo" },
        ],
      },
    },
  });
  const labels = await page.locator("#setup-servers label").allTextContents();
  assert.deepEqual(labels, ["<b>Bare</b> ()", "Later ($&{server} · Solo)"]);
  assert.equal(await page.locator("#setup-servers b").count(), 0);
  // No tailnet name: choose among the online machines, "ovik" first.
  assert.ok(await visible(page, "#setup-peer-row"));
  assert.deepEqual(await page.locator("#setup-peer option").allTextContents(), ["laptop", "ovik", "spare"]);
  assert.equal(await page.inputValue("#setup-peer"), "ovik");
  // A server whose machine is not online.
  await page.locator("#setup-servers input").nth(1).check();
  assert.equal(await visible(page, "#setup-peer-row"), false);
  await page.click("#setup-server-next");
  await settle(page);
  assert.equal(await text(page, "#setup-error"), "$&{server} is not online on your tailnet. Check the server, then try again.");
  assert.equal(await stepShown(page), "server");
  // It comes online; Check again reads the tailnet again and keeps the choice.
  await setAnswer(page, "setup_tailnet", { ok: { state: "running", peers: [["$&{server}", true], ["ovik", true]] } });
  await setAnswer(page, "setup_ssh", { hold: true });
  await page.click("#setup-servers-reload");
  await until(page, () => window.__fake.calls.filter((c) => c.name === "setup_tailnet").length === 2);
  await settle(page);
  assert.ok(await page.locator("#setup-servers input").nth(1).isChecked());
  await page.click("#setup-server-next");
  await until(page, () => !document.querySelector('#setup .step[data-step="ssh"]').hidden, null, "ssh step");
  assert.equal(await visible(page, "#setup-error"), false);
  assert.deepEqual((await calls(page, "setup_ssh"))[0].args, { id: 2, server: "$&{server}" });
  await page.close();
});

test("server step: no servers, a failing account, an empty machine list", async () => {
  let page = await atServerStep({ account: { ok: { signed_in: true, current: null, servers: [] } } });
  assert.ok(await visible(page, "#setup-no-servers"));
  assert.ok(await page.isDisabled("#setup-server-next"));
  await page.close();

  page = await atServerStep({ setup_tailnet: { ok: { state: "running", peers: [["ovik", false]] } } });
  await page.locator("#setup-servers input").nth(1).check();
  assert.deepEqual(await page.locator("#setup-peer option").allTextContents(), []);
  await page.click("#setup-server-next");
  await settle(page);
  assert.equal(await stepShown(page), "server");
  assert.equal(await visible(page, "#setup-error"), false);
  // The account fails on Check again: the message shows, the servers stay.
  await setAnswer(page, "account", { error: "signed out; sign in again" });
  await page.click("#setup-servers-reload");
  await until(page, () => !document.getElementById("setup-error").hidden);
  assert.equal(await text(page, "#setup-error"), "signed out; sign in again");
  assert.equal(await page.locator("#setup-servers label").count(), 2);
  await page.close();
});

test("SSH step: 40 polls three seconds apart, then Try again", async () => {
  const page = await atServerStep({ setup_ssh: { ok: "queued" }, setup_ssh_ready: { ok: false } });
  await page.click("#setup-server-next");
  await until(page, () => window.__fake.calls.some((c) => c.name === "setup_ssh"));
  assert.equal(await text(page, "#setup-ssh-text"), "Adding this laptop's SSH key to your server…");
  for (let poll = 1; poll <= 40; poll++) {
    await page.clock.runFor(2999);
    await settle(page);
    assert.equal(await count(page, "setup_ssh_ready"), poll - 1);
    await page.clock.runFor(1);
    await until(page, (n) => window.__fake.calls.filter((c) => c.name === "setup_ssh_ready").length === n, poll, "poll " + poll);
  }
  await until(page, () => !document.getElementById("setup-ssh-retry").hidden, null, "Try again");
  await page.clock.runFor(30000);
  await settle(page);
  assert.equal(await count(page, "setup_ssh_ready"), 40);
  assert.deepEqual((await calls(page, "setup_ssh_ready"))[0].args, { server: "ovik" });
  assert.equal(await text(page, "#setup-ssh-text"), "Error: The server has not let this laptop in yet. Check that it is online, then try again.");

  // Try again: this time the second poll says ready.
  await setAnswer(page, "setup_ssh_ready", [{ ok: false }, { ok: true }]);
  await page.click("#setup-ssh-retry");
  await settle(page);
  assert.equal(await visible(page, "#setup-ssh-retry"), false);
  assert.equal(await count(page, "setup_ssh"), 2);
  await page.clock.runFor(3000);
  await until(page, () => window.__fake.calls.filter((c) => c.name === "setup_ssh_ready").length === 41);
  await page.clock.runFor(3000);
  await until(page, () => !document.querySelector('#setup .step[data-step="folder"]').hidden, null, "folder step");

  // A failing command shows its text.
  await page.evaluate(() => showStep("ssh"));
  await setAnswer(page, "setup_ssh", { error: "not signed in" });
  await page.evaluate(() => letLaptopIn());
  await until(page, () => !document.getElementById("setup-ssh-retry").hidden);
  assert.equal(await text(page, "#setup-ssh-text"), "not signed in");
  await page.close();
});

async function atFolderStep(table) {
  const page = await atServerStep({ setup_ssh: { ok: "ready" }, ...table });
  await page.click("#setup-server-next");
  await until(page, () => !document.querySelector('#setup .step[data-step="folder"]').hidden, null, "folder step");
  return page;
}

test("folder step: a folder another sync session holds", async () => {
  const concern = "/home/dev/Code is already synced by another file sync session ('work'). Syncing it with your ovik server too would copy everything between both machines.";
  const page = await atFolderStep({
    setup_folder_check: [{ ok: concern }, { ok: "" }],
    "plugin:dialog|open": [{ ok: null }, { ok: "/home/dev/src" }, { error: "the dialog broke" }],
    connect: { hold: true },
  });
  await page.click("#setup-folder-next");
  await until(page, () => !document.getElementById("setup-folder-warning").hidden);
  assert.equal(await text(page, "#setup-folder-concern"), concern);
  assert.equal(await page.isDisabled("#setup-folder-next"), false);
  assert.equal(await stepShown(page), "folder");

  // Cancel changes nothing; a chosen folder replaces the shown one and hides the warning.
  await page.click("#setup-folder-other");
  await settle(page);
  assert.deepEqual((await calls(page, "plugin:dialog|open"))[0].args, { options: { directory: true, multiple: false, title: "Code folder on this laptop" } });
  assert.ok(await visible(page, "#setup-folder-warning"));
  await page.click("#setup-browse");
  await settle(page);
  assert.equal(await text(page, "#setup-folder"), "/home/dev/src");
  assert.equal(await visible(page, "#setup-folder-warning"), false);
  await page.click("#setup-browse");
  await settle(page);
  assert.equal(await text(page, "#setup-error"), "the dialog broke");
  assert.equal(await text(page, "#setup-folder"), "/home/dev/src");

  // An empty concern is no concern.
  await page.click("#setup-folder-next");
  await until(page, () => window.__fake.calls.some((c) => c.name === "connect"));
  assert.deepEqual((await calls(page, "setup_folder_check")).map((c) => c.args), [{ codeDir: "~/Code" }, { codeDir: "/home/dev/src" }]);
  assert.deepEqual((await calls(page, "connect"))[0].args, { server: "ovik", codeDir: "/home/dev/src", force: false });
  assert.equal(await text(page, "#setup-connect-text"), `Trusting the server's certificate, sending *.${SETTINGS.siteDomain} to it and starting file sync. You will be asked for your password once.`);
  await page.close();
});

test("folder step: Sync it anyway connects with force", async () => {
  const page = await atFolderStep({ setup_folder_check: { ok: "held by 'work'" }, connect: { ok: "done" } });
  await page.click("#setup-folder-next");
  await until(page, () => !document.getElementById("setup-folder-warning").hidden);
  await page.click("#setup-folder-force");
  await until(page, () => !document.getElementById("setup-done").hidden);
  assert.deepEqual((await calls(page, "connect"))[0].args, { server: "ovik", codeDir: "~/Code", force: true });
  assert.equal(await count(page, "setup_folder_check"), 1);
  await page.close();
});

test("connect step: failure, then Try again", async () => {
  const failure = "==> Finding the server\n  ovik at 100.64.0.2\nerror: the administrator script failed";
  const page = await atFolderStep({ setup_folder_check: { ok: null }, connect: [{ error: failure }, { ok: "all good" }] });
  await page.click("#setup-folder-next");
  await until(page, () => !document.getElementById("setup-connect-retry").hidden);
  assert.ok(await visible(page, "#setup-log"));
  assert.equal(await text(page, "#setup-log"), failure);
  assert.equal(await text(page, "#setup-connect-text"), "Connecting failed. Fix what the output says, then try again.");
  assert.equal(await visible(page, "#setup-done"), false);
  await page.click("#setup-connect-retry");
  await until(page, () => !document.getElementById("setup-done").hidden);
  assert.equal(await visible(page, "#setup-log"), false);
  assert.equal(await visible(page, "#setup-connect-retry"), false);
  assert.deepEqual((await calls(page, "connect")).map((c) => c.args.force), [false, false]);
  await page.close();
});
