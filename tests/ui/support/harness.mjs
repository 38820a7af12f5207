// Headless Chromium over the ui/ pages: the real bridge script over a fake
// transport, the real content security policy, and a fake clock.
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
import { loadSettings } from "../../../scripts/i18n/generate.mjs";

// The built-in settings the pages were generated with.
export const SETTINGS = loadSettings();

const ROOT = fileURLToPath(new URL("../../../", import.meta.url));
const BRIDGE = readFileSync(join(ROOT, "webview", "bridge.js"), "utf8").trim().replace(/;\s*$/, "");
const FAKE = readFileSync(new URL("./fake-transport.js", import.meta.url), "utf8").trim();

export const SHOT_DIR = process.env.OVIK_SCREENSHOT_DIR || join(tmpdir(), "ovik-ui-screenshots");

// What a fresh laptop answers when a test does not say otherwise.
export const DEFAULTS = {
  set_tray_labels: { ok: null },
  tray_icon: { ok: false },
  status: { ok: { connected: false, healthy: false, server: null, report: "", sites: [] } },
  account: { ok: { signed_in: false } },
  update_check: { ok: null },
};

export const CONNECTED = { connected: true, healthy: true, server: "ovik", report: "Server:     ok\n", sites: ["blog"] };

export class Browser {
  async start(serverOptions) {
    this.server = await startServer(serverOptions);
    this.profile = mkdtempSync(join(tmpdir(), "ovik-chromium-"));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: [
        "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic",
      ],
      viewport: { width: 520, height: 680 },
      locale: "en-US",
    });
    return this;
  }

  async stop() {
    await this.context?.close();
    await this.server?.close();
    if (this.profile) rmSync(this.profile, { recursive: true, force: true });
  }

  // Opens the main page with a table of answers; the clock stands still until
  // the test moves it.
  async open(table = {}, { languages, saved, colorScheme = "light", errors } = {}) {
    const page = await this.context.newPage();
    const problems = errors || [];
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(message.text());
    });
    await page.emulateMedia({ colorScheme });
    await page.clock.install({ time: new Date("2026-01-05T09:00:00Z") });
    await page.clock.pauseAt(new Date("2026-01-05T09:00:01Z"));
    const answers = { ...DEFAULTS, ...table };
    const prelude = [];
    if (languages) {
      prelude.push(`Object.defineProperty(navigator, "languages", { get: () => ${JSON.stringify(languages)} });`);
      prelude.push(`Object.defineProperty(navigator, "language", { get: () => ${JSON.stringify(languages[0] || "")} });`);
    }
    prelude.push(saved === undefined ? "localStorage.removeItem('language');" : `localStorage.setItem('language', ${JSON.stringify(saved)});`);
    await page.addInitScript({
      content: `${prelude.join("\n")}\n(${BRIDGE})((${FAKE})(${JSON.stringify(answers)}));`,
    });
    await page.goto(this.server.url + "index.html");
    await until(page, () => typeof startApp === "function" && window.__fake.calls.some((c) => c.name === "status"));
    await settle(page);
    page.problems = problems;
    return page;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits (in real time) until a condition holds in the page.
export async function until(page, condition, arg, what = "condition") {
  const deadline = Date.now() + 10000;
  for (;;) {
    if (await page.evaluate(condition, arg)) return;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + (what || condition.toString()));
    await sleep(10);
  }
}

// Lets pending answers and their handlers run (no timers fire).
export async function settle(page) {
  for (let i = 0; i < 5; i++) await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

export const calls = (page, name) =>
  page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name);

export const setAnswer = (page, name, entry) =>
  page.evaluate(([n, e]) => { window.__fake.table[n] = e; }, [name, entry]);

export const release = (page, name, entry) =>
  page.evaluate(([n, e]) => window.__fake.release(n, e), [name, entry]);

export const receive = (page, message) =>
  page.evaluate((m) => window.__OVIK__.__receive(m), message);

export async function visible(page, selector) {
  return page.evaluate((s) => {
    const node = document.querySelector(s);
    if (!node) return false;
    const box = node.getBoundingClientRect();
    return getComputedStyle(node).display !== "none" && box.width > 0 && box.height > 0;
  }, selector);
}

export const text = (page, selector) => page.evaluate((s) => document.querySelector(s).textContent, selector);

export async function shot(page, name) {
  mkdirSync(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SHOT_DIR, name + ".png"), fullPage: false });
}
