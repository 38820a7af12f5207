// The Env tab: a project's variables on the server, read, edited and saved.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Browser, CONNECTED, calls, release, setAnswer, settle, text, until, visible } from "../support/harness.mjs";
import { SETTINGS } from "../support/harness.mjs";

let browser;
before(async () => { browser = await new Browser().start(); });
after(async () => { await browser?.stop(); });

const SIGNED_IN = { signed_in: true, current: "srv-1", servers: [{ id: 1, server_id: "srv-1", name: "Studio" }] };
const VARS = [{ key: "APP_ENV", value: "local" }, { key: "DB_PASSWORD", value: "s3cret <b>" }, { key: "EMPTY", value: "" }];
const openEnv = async (table = {}) => {
  const page = await browser.open({
    status: { ok: CONNECTED }, account: { ok: SIGNED_IN }, env_projects: { ok: ["blog", "shop"] }, env_read: { ok: VARS }, ...table,
  });
  await page.click('.tab[data-tab="env"]');
  await settle(page);
  return page;
};
const rows = (page) => page.locator("#env-rows .env-row").evaluateAll((all) => all.map((row) => {
  const [name, value] = row.querySelectorAll("input");
  return [name.value, value.value, value.type, name.readOnly];
}));
const row = (page, n) => page.locator("#env-rows .env-row").nth(n);

test("the projects and the first one's variables", async () => {
  const page = await openEnv();
  assert.equal(await text(page, "#env-intro"), `Read and change a project's .env on the server over SSH. Values never pass through ${SETTINGS.vendorDomain}.`);
  assert.deepEqual(await page.locator("#env-project option").allTextContents(), ["blog", "shop"]);
  assert.equal(await page.inputValue("#env-project"), "blog");
  assert.deepEqual((await calls(page, "env_read")).map((c) => c.args), [{ project: "blog" }]);
  assert.deepEqual(await rows(page), [
    ["APP_ENV", "local", "password", true], ["DB_PASSWORD", "s3cret <b>", "password", true], ["EMPTY", "", "password", true],
  ]);
  assert.equal(await visible(page, "#env-empty"), false);
  assert.equal(await row(page, 0).locator("input").first().getAttribute("placeholder"), "NAME");
  assert.equal(await row(page, 0).locator("input").nth(1).getAttribute("placeholder"), "value");
  assert.equal(await row(page, 0).locator("button.danger").getAttribute("title"), "Remove");

  // Show and Hide.
  await row(page, 1).getByRole("button", { name: "Show" }).click();
  assert.equal((await rows(page))[1][2], "text");
  await row(page, 1).getByRole("button", { name: "Hide" }).click();
  assert.equal((await rows(page))[1][2], "password");

  // Choosing another project, then coming back: the choice is kept.
  await setAnswer(page, "env_read", { ok: [] });
  await page.selectOption("#env-project", "shop");
  await settle(page);
  assert.equal(await page.locator("#env-rows .env-row").count(), 0);
  assert.ok(await visible(page, "#env-empty"));
  await setAnswer(page, "env_projects", { ok: ["api", "shop"] });
  await page.click('.tab[data-tab="env"]');
  await settle(page);
  assert.equal(await page.inputValue("#env-project"), "shop");
  assert.deepEqual((await calls(page, "env_read")).map((c) => c.args.project), ["blog", "shop", "shop"]);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("no projects, and failures of the reads", async () => {
  let page = await openEnv({ env_projects: { ok: [] } });
  assert.deepEqual(await page.locator("#env-project option").evaluateAll((o) => o.map((x) => [x.value, x.textContent])), [
    ["", "No projects: connect this laptop first"],
  ]);
  assert.ok(await page.isDisabled("#env-project"));
  assert.ok(await page.isDisabled("#env-reload"));
  assert.equal((await calls(page, "env_read")).length, 0);
  await page.close();

  page = await openEnv({ env_projects: [{ ok: ["blog"] }, { error: "cannot list the projects: ssh: connect to host ovik: timed out" }] });
  await page.click('.tab[data-tab="env"]');
  await settle(page);
  assert.equal(await text(page, "#log"), "cannot list the projects: ssh: connect to host ovik: timed out");
  assert.deepEqual(await page.locator("#env-project option").allTextContents(), ["blog"], "the select keeps its options");

  // A failed read leaves the rows as they were.
  await setAnswer(page, "env_read", { error: "cannot read blog/.env: Permission denied" });
  await page.click("#env-reload");
  await settle(page);
  assert.equal(await text(page, "#log"), "cannot read blog/.env: Permission denied");
  assert.equal((await rows(page)).length, 3);
  await page.close();
});

test("saving sends what changed, then reads again", async () => {
  const page = await openEnv({ env_save: { hold: true } });
  // Nothing changed: no call.
  await page.click("#env-save");
  assert.equal(await text(page, "#log"), "Nothing changed.");
  assert.equal((await calls(page, "env_save")).length, 0);

  // Change one value, remove one variable, add two rows with one name, one
  // with a blank name (dropped), one named like a removed variable with its old value.
  await row(page, 0).locator("input").nth(1).fill(" production ");
  await row(page, 2).locator("button.danger").click();
  await row(page, 1).locator("button.danger").click();
  for (const [name, value] of [["  NEW  ", "1"], ["NEW", "2"], ["   ", "x"], ["DB_PASSWORD", "s3cret <b>"]]) {
    await page.click("#env-add");
    assert.ok(await page.evaluate(() => document.activeElement === [...document.querySelectorAll("#env-rows .env-name")].at(-1)), "focus on the new name");
    await page.keyboard.type(name);
    await page.locator("#env-rows .env-row").last().locator("input").nth(1).fill(value);
  }
  assert.equal((await rows(page))[1][3], false, "a new name is editable");
  await page.click("#env-save");
  await settle(page);
  assert.equal(await text(page, "#log"), "Saving…");
  assert.ok(await page.isDisabled("#env-save"));
  assert.deepEqual((await calls(page, "env_save"))[0].args, {
    project: "blog",
    set: [{ key: "APP_ENV", value: " production " }, { key: "NEW", value: "1" }, { key: "NEW", value: "2" }],
    unset: ["EMPTY"],
  });
  await setAnswer(page, "env_read", { ok: [{ key: "APP_ENV", value: " production " }] });
  await release(page, "env_save", { ok: null });
  await settle(page);
  assert.equal(await text(page, "#log"), "Saved blog/.env on the server.");
  assert.equal(await page.isDisabled("#env-save"), false);
  assert.deepEqual(await rows(page), [["APP_ENV", " production ", "password", true]]);

  // The native side refuses: its text, unchanged.
  await setAnswer(page, "env_save", { error: "1BAD is not a valid variable name" });
  await page.click("#env-add");
  await page.keyboard.type("1BAD");
  await page.click("#env-save");
  await settle(page);
  assert.equal(await text(page, "#log"), "1BAD is not a valid variable name");
  assert.equal(await page.isDisabled("#env-save"), false);
  await page.close();
});

test("removing every row shows the empty text; a slow read for another project is dropped", async () => {
  const page = await openEnv();
  for (let i = 0; i < 3; i++) await row(page, 0).locator("button.danger").click();
  assert.ok(await visible(page, "#env-empty"));
  await page.click("#env-add");
  assert.equal(await visible(page, "#env-empty"), false);

  // The blog read is held; the shop read answers at once; then blog's answer comes.
  await setAnswer(page, "env_read", [{ hold: true }, { ok: [{ key: "SHOP", value: "1" }] }]);
  await page.click("#env-reload");
  await page.selectOption("#env-project", "shop");
  await settle(page);
  await release(page, "env_read", { ok: VARS });
  await settle(page);
  assert.deepEqual((await rows(page)).map((r) => r[0]), ["SHOP"]);
  // The rows are the newest read's, so a save goes to that project.
  await page.click("#env-add");
  await page.keyboard.type("X");
  await setAnswer(page, "env_save", { ok: null });
  await setAnswer(page, "env_read", { ok: [] });
  await page.click("#env-save");
  await settle(page);
  assert.equal((await calls(page, "env_save"))[0].args.project, "shop");
  await page.close();
});
