// The Integrations tab: Git accounts, hosts waiting to be trusted, access
// tests and the server's own key.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, calls, release, setAnswer, settle, text, visible } from "../support/harness.mjs";

let browser;
before(async () => {
  browser = await new Browser().start();
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"]);
});
after(async () => { await browser?.stop(); });

const SIGNED_IN = { signed_in: true, current: "srv-1", servers: [{ id: 1, server_id: "srv-1", name: "Studio" }] };
const WORK_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIWork ovik-work";
const STATUS = {
  accounts: [
    { name: "work", host: "github.com", kind: "ssh", owners: ["acme", "acme-labs"], public_key: WORK_KEY, key_page: "https://github.com/settings/ssh/new" },
    { name: "gitea <b>", host: "git.example.org", kind: "token", username: "dana", owners: [] },
    { name: "lab", host: "gitlab.example.org", kind: "ssh", public_key: "ssh-ed25519 AAAALab", owners: [] },
    { name: "old", host: "bitbucket.org", kind: "token" },
  ],
  pending_hosts: [{ host: "git.example.org", fingerprints: ["SHA256:abc", "SHA256:def"] }],
  public_key: "ssh-ed25519 AAAAServer ovik@studio",
};
const openIntegrations = async (table = {}) => {
  const page = await browser.open({ status: { ok: CONNECTED }, account: { ok: SIGNED_IN }, git_status: { ok: STATUS }, open_link: { ok: null }, ...table });
  await page.click('.tab[data-tab="integrations"]');
  await settle(page);
  return page;
};
const items = (page, id) => page.locator(`#${id} li`).evaluateAll((all) => all.map((li) => [
  ...[...li.querySelector(".item-text").children].map((c) => c.textContent),
  [...li.querySelectorAll("button")].map((b) => b.textContent).join("|"),
]));
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const count = async (page, name) => (await calls(page, name)).length;

test("accounts, pending hosts and the server key", async () => {
  const page = await openIntegrations({ git_remove_account: { ok: "Removed the account work." }, git_trust: { ok: "Trusted git.example.org." } });
  assert.deepEqual(await items(page, "git-accounts"), [
    ["work", "github.com · SSH key · acme, acme-labs", "Copy key|Add on host|Remove"],
    ["gitea <b>", "git.example.org · token (dana) · every owner", "Remove"],
    ["lab", "gitlab.example.org · SSH key · every owner", "Copy key|Remove"],
    ["old", "bitbucket.org · token () · every owner", "Remove"],
  ]);
  assert.equal(await page.locator("#git-accounts b").count(), 0);
  assert.equal(await visible(page, "#git-accounts-empty"), false);
  assert.ok(await visible(page, "#git-pending-section"));
  assert.deepEqual(await items(page, "git-pending"), [["git.example.org", "SHA256:abc  SHA256:def", "Trust"]]);
  assert.equal(await text(page, "#git-default-key"), STATUS.public_key);
  assert.equal(await count(page, "git_default_key"), 0);

  // Copy key, Add on host.
  await page.locator("#git-accounts li").first().getByRole("button", { name: "Copy key" }).click();
  await settle(page);
  assert.equal(await text(page, "#log"), "Copied the work key.");
  assert.equal(await clipboard(page), WORK_KEY);
  await page.evaluate(() => navigator.clipboard.writeText(""));
  await page.locator("#git-accounts li").first().getByRole("button", { name: "Add on host" }).click();
  await settle(page);
  assert.equal(await text(page, "#log"), "Key copied: paste it on the page that opened.");
  assert.equal(await clipboard(page), WORK_KEY);
  assert.deepEqual((await calls(page, "open_link")).map((c) => c.args), [{ url: "https://github.com/settings/ssh/new" }]);

  // Remove asks nothing; Trust sends the first fingerprint; both load again.
  const loads = await count(page, "git_status");
  await page.locator("#git-accounts li").nth(1).getByRole("button", { name: "Remove" }).click();
  await settle(page);
  assert.deepEqual((await calls(page, "git_remove_account")).map((c) => c.args), [{ name: "gitea <b>" }]);
  assert.equal(await text(page, "#log"), "Removed the account work.");
  await page.getByRole("button", { name: "Trust" }).click();
  await settle(page);
  assert.deepEqual((await calls(page, "git_trust")).map((c) => c.args), [{ host: "git.example.org", fingerprint: "SHA256:abc" }]);
  assert.equal(await text(page, "#log"), "Trusted git.example.org.");
  assert.equal(await count(page, "git_status"), loads + 2);

  // The server key's Copy.
  await page.click("#git-default-copy");
  await settle(page);
  assert.equal(await text(page, "#log"), "Server key copied.");
  assert.equal(await clipboard(page), STATUS.public_key);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("an empty status, the default key, and failures", async () => {
  let page = await openIntegrations({ git_status: { ok: {} }, git_default_key: { ok: "ssh-ed25519 AAAADefault" } });
  assert.ok(await visible(page, "#git-accounts-empty"));
  assert.equal(await page.locator("#git-accounts li").count(), 0);
  assert.equal(await visible(page, "#git-pending-section"), false);
  assert.equal(await text(page, "#git-default-key"), "ssh-ed25519 AAAADefault");
  await page.close();

  page = await openIntegrations({ git_status: [{ ok: STATUS }, { error: "ssh: connect to host ovik port 22: No route to host" }], git_default_key: { error: "x" }, git_remove_account: { error: "no account named work" } });
  await page.locator("#git-accounts li").first().getByRole("button", { name: "Remove" }).click();
  await settle(page);
  assert.equal(await text(page, "#log"), "no account named work");
  // A failed status keeps what the tab showed.
  await page.click('.tab[data-tab="integrations"]');
  await settle(page);
  assert.equal(await text(page, "#log"), "ssh: connect to host ovik port 22: No route to host");
  assert.equal(await page.locator("#git-accounts li").count(), 4);
  assert.equal(await text(page, "#git-default-key"), STATUS.public_key);
  await page.close();

  // Neither a key in the status nor a default key: "…".
  page = await openIntegrations({ git_status: { ok: { accounts: [] } }, git_default_key: { error: "ovik: command not found" } });
  assert.equal(await text(page, "#git-default-key"), "…");
  assert.equal(await visible(page, "#log"), false);
  await page.close();
});

test("adding an SSH account shows its key and the host's key page", async () => {
  const page = await openIntegrations({ git_add_account: { hold: true } });
  assert.equal(await visible(page, "#git-token-fields"), false);
  await page.fill("#git-name", "  work  ");
  await page.fill("#git-host", " GitHub.com:443 ");
  await page.fill("#git-owners", " acme, ,acme-labs ,");
  // A user name typed for a token stays in its field, and is sent whatever the kind.
  await page.selectOption("#git-kind", "token");
  await page.fill("#git-user", "ignored-but-sent");
  await page.fill("#git-token", "not sent");
  await page.selectOption("#git-kind", "ssh");
  await page.click("#git-add");
  await settle(page);
  assert.ok(await page.isDisabled("#git-add"));
  assert.deepEqual((await calls(page, "git_add_account"))[0].args, {
    name: "work", host: "github.com:443", owners: ["acme", "acme-labs"], token: null, user: "ignored-but-sent",
  });
  await release(page, "git_add_account", { ok: WORK_KEY + "\nAdd this key on github.com.\n" });
  await settle(page);
  assert.equal(await page.isDisabled("#git-add"), false);
  assert.equal(await text(page, "#log"), "Account added. Add its key on the host, then clone as usual.");
  assert.ok(await visible(page, "#git-new-key"));
  assert.equal(await text(page, "#git-new-key-text"), WORK_KEY);
  assert.ok(await visible(page, "#git-new-key-open"));
  assert.equal(await page.inputValue("#git-name"), "  work  ", "the fields keep their text");
  assert.equal(await page.inputValue("#git-host"), " GitHub.com:443 ");

  await page.click("#git-new-key-copy");
  await settle(page);
  assert.equal(await text(page, "#log"), "Key copied.");
  assert.equal(await clipboard(page), WORK_KEY);
  await page.click("#git-new-key-open");
  await settle(page);
  assert.equal(await text(page, "#log"), "Key copied: paste it on the page that opened.");
  assert.deepEqual((await calls(page, "open_link")).map((c) => c.args.url), ["https://github.com/settings/ssh/new"]);

  // A host without a known key page: no button for it.
  for (const [host, page2] of [["gitlab.com", "https://gitlab.com/-/user_settings/ssh_keys"], ["BITBUCKET.ORG", "https://bitbucket.org/account/settings/ssh-keys/"], ["git.mycompany.com", null], ["constructor", null]]) {
    await setAnswer(page, "git_add_account", { ok: "ssh-rsa AAAAB3 key" });
    await page.fill("#git-host", host);
    await page.click("#git-add");
    await settle(page);
    assert.equal(await visible(page, "#git-new-key-open"), page2 !== null, host);
    if (page2) {
      await page.click("#git-new-key-open");
      await settle(page);
      assert.equal((await calls(page, "open_link")).at(-1).args.url, page2);
    }
  }
  await page.close();
});

test("adding a token account, and a refused one", async () => {
  const page = await openIntegrations({ git_add_account: [{ ok: "Added the account gitea." }, { error: "an account named gitea exists" }] });
  await page.selectOption("#git-kind", "token");
  assert.ok(await visible(page, "#git-token-fields"));
  assert.equal(await page.getAttribute("#git-token", "type"), "password");
  await page.fill("#git-name", "gitea");
  await page.fill("#git-host", "git.example.org");
  await page.fill("#git-user", "  dana ");
  await page.fill("#git-token", " tok en ");
  await page.click("#git-add");
  await settle(page);
  assert.deepEqual((await calls(page, "git_add_account"))[0].args, {
    name: "gitea", host: "git.example.org", owners: [], token: " tok en ", user: "dana",
  });
  assert.equal(await text(page, "#log"), "Added the account gitea.");
  assert.equal(await visible(page, "#git-new-key"), false);
  assert.equal(await page.inputValue("#git-token"), "");
  // Refused: its text; the token field is emptied all the same.
  await page.fill("#git-token", "second");
  await page.fill("#git-user", "");
  await page.click("#git-add");
  await settle(page);
  assert.equal((await calls(page, "git_add_account"))[1].args.user, null);
  assert.equal(await text(page, "#log"), "an account named gitea exists");
  assert.equal(await page.inputValue("#git-token"), "");
  assert.equal(await page.isDisabled("#git-add"), false);
  await page.selectOption("#git-kind", "ssh");
  assert.equal(await visible(page, "#git-token-fields"), false);
  await page.close();
});

test("testing a repository", async () => {
  const page = await openIntegrations({ git_test: [{ hold: true }, { error: "Permission denied (publickey)." }] });
  await page.click("#git-test");
  await settle(page);
  assert.equal(await count(page, "git_test"), 0, "an empty address does nothing");
  await page.fill("#git-test-url", "  git@github.com:acme/app.git ");
  const loads = await count(page, "git_status");
  await page.click("#git-test");
  await settle(page);
  assert.equal(await text(page, "#log"), "Checking…");
  await release(page, "git_test", { ok: "Read access works." });
  await settle(page);
  assert.equal(await text(page, "#log"), "Read access works.");
  assert.equal(await count(page, "git_status"), loads + 1, "a test may leave a host to trust");
  await page.click("#git-test-write");
  await settle(page);
  assert.deepEqual((await calls(page, "git_test")).map((c) => c.args), [
    { url: "git@github.com:acme/app.git", write: false }, { url: "git@github.com:acme/app.git", write: true },
  ]);
  assert.equal(await text(page, "#log"), "Permission denied (publickey).");
  await page.close();
});
