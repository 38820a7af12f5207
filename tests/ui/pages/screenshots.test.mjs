// Pictures of the setup flow and the normal mode in both colour schemes, for
// a person to look at (written to OVIK_SCREENSHOT_DIR).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, settle, shot, until } from "../support/harness.mjs";

let browser;
before(async () => { browser = await new Browser().start(); });
after(async () => { await browser?.stop(); });

const ACCOUNT = {
  signed_in: true,
  current: "srv-1",
  servers: [
    { id: 1, server_id: "srv-1", name: "Studio", tailnet_name: "studio", member: false, plan: "Pro" },
    { id: 2, server_id: "srv-2", name: "Team box", tailnet_name: "", member: true },
  ],
};

for (const colorScheme of ["light", "dark"]) {
  test(`setup flow, ${colorScheme}`, async () => {
    let page = await browser.open({ sign_in: { ok: { device_code: "d", user_code: "QHTX-WPLM", verification_url: "https://ovik.dev/d", interval: 5 } }, sign_in_poll: { ok: "pending" } }, { colorScheme });
    await page.click("#setup-sign-in");
    await settle(page);
    await shot(page, `setup-account-${colorScheme}`);
    await page.close();

    page = await browser.open({
      account: { ok: ACCOUNT },
      setup_tailnet: { ok: { state: "running", peers: [["ovik", true], ["studio", true], ["nas", true]] } },
    }, { colorScheme });
    await until(page, () => !document.querySelector('#setup .step[data-step="server"]').hidden);
    await settle(page);
    await page.locator("#setup-servers input").nth(1).check();
    await shot(page, `setup-server-${colorScheme}`);

    await page.evaluate(() => { setupState.tailnetName = "ovik"; showStep("folder"); });
    await page.evaluate(() => {
      document.getElementById("setup-folder-concern").textContent =
        "/home/dev/Code is already synced by another file sync session ('work-laptop'). Syncing it with your ovik server too would copy everything between both machines.";
      document.getElementById("setup-folder-warning").hidden = false;
    });
    await shot(page, `setup-folder-${colorScheme}`);

    await page.evaluate(() => window.__fake.table.connect = {
      error: "==> Finding ovik on your tailnet\n  ovik at 100.101.7.12\n==> SSH\n  Logged in as dev\n==> Trusting the certificate\nerror: the administrator script failed (exit status 126)",
    });
    await page.evaluate(() => { showStep("connect"); runConnect(); });
    await until(page, () => !document.getElementById("setup-connect-retry").hidden);
    await shot(page, `setup-connect-${colorScheme}`);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test(`normal mode, ${colorScheme}`, async () => {
    const page = await browser.open({ status: { ok: CONNECTED }, account: { ok: ACCOUNT }, update_check: { ok: "1.5.0" } }, { colorScheme });
    await page.evaluate(() => showLog("Sent. Paste into the agent: ~/Share/laptop/screenshot-2026-01-05.png"));
    await shot(page, `normal-${colorScheme}`);
    await page.evaluate(() => window.__OVIK__.__receive({ type: "dragdrop", payload: { type: "over", paths: ["/tmp/a.png"], position: { x: 9, y: 9 } } }));
    await shot(page, `normal-drop-${colorScheme}`);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}
