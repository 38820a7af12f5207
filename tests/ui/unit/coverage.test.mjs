// Every text the main page shows in English is a dictionary key, or one of
// the few texts that are never translated.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { JSDOM } from "jsdom";
import { build, ROOT, loadSettings } from "../../../scripts/i18n/generate.mjs";

const { keys } = build();
const KEYS = new Set(keys);
const settings = loadSettings();
// The example values of the Git fields are never translated either.
const NEVER_TRANSLATED = new Set([
  "ovik", "…", "Env", "Gotify", "×", "NAME", "ovik licenses", "Error: ",
  "work", "my-company, another-org", "git@github.com:me/app.git",
]);
const CONSTANTS = { SITE_DOMAIN: settings.siteDomain, VENDOR_DOMAIN: settings.vendorDomain };

function staticTexts(file) {
  const { document } = new JSDOM(readFileSync(join(ROOT, "ui", file), "utf8")).window;
  const texts = [];
  const walker = document.createTreeWalker(document.body, 4 /* text */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement.closest("script, style")) continue;
    const text = node.nodeValue.trim();
    if (text) texts.push(text);
  }
  for (const element of document.body.querySelectorAll("[placeholder], [title], [aria-label]")) {
    for (const name of ["placeholder", "title", "aria-label"]) {
      const value = element.getAttribute(name);
      if (value) texts.push(value);
    }
  }
  return { texts, title: document.title };
}

// The literal texts handed to t(): plain strings, and strings joined with
// one of the built-in settings.
function scriptTexts(file) {
  const source = readFileSync(join(ROOT, "ui", file), "utf8");
  const found = [];
  const string = String.raw`"(?:[^"\\]|\\.)*"`;
  const part = String.raw`(?:${string}|SITE_DOMAIN|VENDOR_DOMAIN)`;
  const call = new RegExp(String.raw`\b(?:t|pageError)\(\s*(${part}(?:\s*\+\s*${part})*)\s*[,)]`, "g");
  for (const match of source.matchAll(call)) {
    const pieces = match[1].split(/\s*\+\s*/);
    found.push(pieces.map((piece) => (piece in CONSTANTS ? CONSTANTS[piece] : JSON.parse(piece))).join(""));
  }
  const dynamic = [...source.matchAll(/\b(?:t|pageError)\(\s*([^"\s)][^,)]*)/g)].map((m) => m[1]).filter((arg) => !/^(SITE_DOMAIN|VENDOR_DOMAIN)/.test(arg));
  return { found, dynamic };
}

test("every static text of the main page is a key or never translated", () => {
  const { texts, title } = staticTexts("index.html");
  assert.equal(title, "ovik");
  assert.ok(texts.length > 30);
  const missing = texts.filter((text) => !KEYS.has(text) && !NEVER_TRANSLATED.has(text));
  assert.deepEqual(missing, []);
});

test("every literal text the main script translates is a key", () => {
  const { found, dynamic } = scriptTexts("main.js");
  assert.ok(found.length > 25);
  assert.deepEqual(found.filter((text) => !KEYS.has(text)), []);
  // The computed lookups: the page's own error wrapper (its definition and its
  // one use), and the badge's
  // choice among three keys (each a key, checked here).
  assert.deepEqual(dynamic, ["key", "key", '!connected ? "Not connected" : healthy ? "Connected" : "Check connection"']);
  for (const badge of ["Not connected", "Connected", "Check connection"]) assert.ok(KEYS.has(badge));
});

test("texts built with the built-in settings follow them", () => {
  const { found } = scriptTexts("main.js");
  assert.ok(found.includes("Sign in with " + settings.vendorDomain));
  assert.ok(found.includes(`All set. Your projects open at https://<folder>.${settings.siteDomain}.`));
  const main = readFileSync(join(ROOT, "ui", "main.js"), "utf8");
  assert.ok(main.includes(`const VENDOR_ORIGIN = ${JSON.stringify(settings.vendorOrigin)};`));
  assert.ok(main.includes(`const SITE_DOMAIN = ${JSON.stringify(settings.siteDomain)};`));
});
