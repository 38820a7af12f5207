// Pictures of every tab in both colour schemes, for a person to look at
// (written to OVIK_SCREENSHOT_DIR).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, settle, shot } from "../support/harness.mjs";

let browser;
before(async () => { browser = await new Browser().start(); });
after(async () => { await browser?.stop(); });

const ACCOUNT = {
  signed_in: true,
  current: "3f9c2a1b-77e0-4c1d-9a55-0d2e8b7c6f10",
  user: { email: "dana@example.com" },
  default_ignores: ["node_modules", "vendor", ".git", "storage/framework"],
  servers: [
    {
      id: 12, server_id: "3f9c2a1b-77e0-4c1d-9a55-0d2e8b7c6f10", name: "Studio", tailnet_name: "ovik", member: false, plan: "Pro",
      ovik_version: "1.4.2", projects: ["blog", "shop", "api-gateway", "docs", "playground"],
      sync: { version: 2, enabled: true, synced_projects: ["blog", "api-gateway"], active_defaults: ["node_modules", "vendor", ".git"], ignores: ["storage/app/uploads", "*.sqlite"] },
    },
    { id: 15, server_id: "b7a4e2c9-0000-4000-8000-1234567890ab", name: "Team box", member: true, ovik_version: "1.4.4", projects: [], sync: { enabled: false } },
  ],
};
const STATUS = {
  connected: true, healthy: true, server: "ovik",
  report: "Server:     ok (100.101.7.12)\nSSH:        ok\nDNS:        ok\nFile sync:  watching (2 projects)\nSharing:    on\n",
  sites: ["blog", "shop", "api-gateway", "a-project-with-a-really-long-folder-name-for-testing"],
};
const TABLE = {
  status: { ok: STATUS },
  account: { ok: ACCOUNT },
  open_link: { ok: null },
  env_projects: { ok: ["blog", "shop", "api-gateway"] },
  env_read: { ok: [{ key: "APP_ENV", value: "local" }, { key: "APP_KEY", value: "base64:Zm9vYmFy" }, { key: "DB_PASSWORD", value: "hunter2" }] },
  terminals: {
    ok: {
      installed: [{ id: "gnome-terminal", name: "GNOME Terminal", path: "/usr/bin/gnome-terminal" }, { id: "kitty", name: "kitty", path: "/usr/bin/kitty" }],
      chosen: "builtin",
      external: "kitty",
    },
  },
  shots_enabled: { ok: true },
  shots_keep_days: { ok: 7 },
  desktop_prefs: { ok: { open_at_login: false, close_to_tray: true, tray_visible: false } },
  about: { ok: { version: "1.4.4", cli: "ovik 1.3.9 (laptop)" } },
  git_status: {
    ok: {
      accounts: [
        { name: "work", host: "github.com", kind: "ssh", owners: ["acme", "acme-labs"], public_key: "ssh-ed25519 AAAAC3Nza work", key_page: "https://github.com/settings/ssh/new" },
        { name: "company", host: "git.mycompany.com", kind: "token", username: "dana", owners: [] },
      ],
      pending_hosts: [{ host: "git.mycompany.com", fingerprints: ["SHA256:n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg"] }],
      public_key: "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHq0d7cW1m4f3aT9kq2wE8rY5uJ6nB0xL3sV7pZ2cQe ovik@studio",
    },
  },
  git_add_account: { ok: "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPk3Gm2c9rX0vN8tQ4yW7bZ1sL6eH5dJ2fA0uR3oK9xM ovik-personal\n" },
};

async function tab(page, name) {
  await page.click(`.tab[data-tab="${name}"]`);
  await settle(page);
  await settle(page);
}

for (const colorScheme of ["light", "dark"]) {
  test(`tabs, ${colorScheme}`, async () => {
    const page = await browser.open(TABLE, { colorScheme });
    await shot(page, `tab-sites-${colorScheme}`);
    await page.evaluate(() => document.querySelector("#tab-sites details").open = true);
    await shot(page, `tab-sites-details-${colorScheme}`);

    await tab(page, "sync");
    await shot(page, `tab-sync-${colorScheme}`);

    await tab(page, "env");
    await page.click("#env-add");
    await page.keyboard.type("MAIL_FROM");
    await page.locator("#env-rows .env-row").nth(1).getByRole("button", { name: "Show" }).click();
    await shot(page, `tab-env-${colorScheme}`);

    await tab(page, "integrations");
    await shot(page, `tab-integrations-${colorScheme}`);
    await page.fill("#git-name", "personal");
    await page.fill("#git-host", "github.com");
    await page.click("#git-add");
    await settle(page);
    await page.evaluate(() => document.getElementById("git-new-key").scrollIntoView({ block: "center" }));
    await shot(page, `tab-integrations-key-${colorScheme}`);
    await page.selectOption("#git-kind", "token");
    await page.evaluate(() => document.getElementById("git-test-url").scrollIntoView({ block: "end" }));
    await shot(page, `tab-integrations-token-${colorScheme}`);
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await shot(page, `tab-integrations-end-${colorScheme}`);

    await tab(page, "settings");
    await shot(page, `tab-settings-${colorScheme}`);
    await page.evaluate(() => document.querySelector("#tab-settings section:last-child").scrollIntoView());
    await shot(page, `tab-settings-end-${colorScheme}`);

    await tab(page, "about");
    await shot(page, `tab-about-${colorScheme}`);

    assert.deepEqual(page.problems, []);
    await page.close();

    // Signed out, a code waiting for approval.
    const out = await browser.open({
      ...TABLE, account: [{ ok: ACCOUNT }, { ok: { signed_in: false } }], sign_in: { ok: { device_code: "d", user_code: "QHTX-WPLM", verification_url: "https://ovik.dev/d", interval: 5 } },
      sign_in_poll: { ok: "pending" },
    }, { colorScheme });
    await tab(out, "settings");
    await out.click("#sign-in");
    await settle(out);
    await out.evaluate(() => document.getElementById("sign-in-code").scrollIntoView({ block: "center" }));
    await shot(out, `tab-settings-signed-out-${colorScheme}`);
    await out.close();

    // The lost server's notice.
    const lost = await browser.open({ ...TABLE, account: { ok: { ...ACCOUNT, current: null } } }, { colorScheme });
    await shot(lost, `tab-sites-lost-${colorScheme}`);
    await lost.close();
  });
}
