// The fifteen dictionaries: their file format, keys, placeholders and the
// words that no translation may change; and that they match their sources.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { build, CODES, ROOT, loadSettings } from "../../../scripts/i18n/generate.mjs";

const settings = loadSettings();
const { keys } = build();
const read = (code) => readFileSync(join(ROOT, "ui", "locales", code + ".js"), "utf8");
const placeholders = (text) => (text.match(/\{[A-Za-z0-9_]+\}/g) || []).sort();

// Words that stay as they are in every language, wherever a key holds them.
const PROTECTED = [
  "ovik", "Tailscale", "Gotify", "GitHub", "GitLab", "Bitbucket", "Gitea", "GNOME", "SSH", "HTTPS", ".env",
  "macOS", "Windows", "AppIndicator", "oauth2", "ssh", "~/Code", "~/ovik-share/from-server", "~/ovik-share",
  "~/Share", "out/", "keep/", "storage/app/uploads", "github.com", "gitlab.com", "bitbucket.org",
  "git.mycompany.com", settings.siteDomain, settings.vendorDomain, "https://<", "*." + settings.siteDomain,
];

function parse(code) {
  const text = read(code);
  const lines = text.split("\n");
  assert.equal(lines[0], `window.OVIK_LOCALES.${code} = {`, code + ": first line");
  assert.equal(lines.at(-1), "", code + ": ends with a newline");
  assert.equal(lines.at(-2), "};", code + ": last line");
  const body = lines.slice(1, -2);
  const entries = body.map((line, index) => {
    const last = index === body.length - 1;
    const match = /^ {2}("(?:[^"\\]|\\.)*"): ("(?:[^"\\]|\\.)*")(,?)$/.exec(line);
    assert.ok(match, `${code}: line ${index + 2} is not an entry: ${line}`);
    assert.equal(match[3], last ? "" : ",", `${code}: comma after line ${index + 2}`);
    return [JSON.parse(match[1]), JSON.parse(match[2])];
  });
  const literal = text.slice(text.indexOf("{"), text.lastIndexOf("}") + 1);
  assert.deepEqual(Object.entries(JSON.parse(literal)), entries, code + ": the object literal is JSON");
  assert.ok(!/\\u[0-9a-fA-F]{4}/.test(text), code + ": no \\u escapes");
  return entries;
}

test("the key list", () => {
  assert.equal(keys.length, 211);
  assert.equal(new Set(keys).size, 211);
  assert.equal(keys.filter((key) => placeholders(key).length > 0).length, 11);
  const names = new Set(keys.flatMap(placeholders));
  assert.deepEqual([...names].sort(), ["{error}", "{file}", "{name}", "{server}", "{terminal}", "{user}", "{version}"]);
  assert.ok(keys.includes("Sign in with " + settings.vendorDomain));
  assert.ok(keys.includes(`All set. Your projects open at https://<folder>.${settings.siteDomain}.`));
  assert.equal(keys.filter((key) => key.includes(settings.siteDomain) || key.includes(settings.vendorDomain)).length, 7);
});

test("every dictionary is one statement in the fixed layout", () => {
  for (const code of CODES) parse(code);
});

test("every dictionary holds every key, in order, none empty", () => {
  for (const code of CODES) {
    const entries = parse(code);
    assert.deepEqual(entries.map(([key]) => key), keys, code + ": keys and order");
    for (const [key, value] of entries) assert.notEqual(value.trim(), "", `${code}: empty translation of ${key}`);
  }
});

test("placeholders are kept, the same names in each translation", () => {
  for (const code of CODES) {
    for (const [key, value] of parse(code)) {
      assert.deepEqual(placeholders(value), placeholders(key), `${code}: ${key}`);
    }
  }
});

test("product names, paths, domains and numbers stay as they are", () => {
  for (const code of CODES) {
    for (const [key, value] of parse(code)) {
      for (const word of PROTECTED) {
        if (key.includes(word)) assert.ok(value.includes(word), `${code}: "${word}" missing in the translation of ${key}: ${value}`);
      }
      const numbers = (text) => (text.replace(/\{[A-Za-z0-9_]+\}/g, "").match(/\d+/g) || []).sort();
      assert.deepEqual(numbers(value).filter((n) => numbers(key).includes(n)), numbers(key), `${code}: numbers of ${key}`);
    }
  }
});

test("address patterns keep their shape with the placeholder word translated", () => {
  for (const code of CODES) {
    for (const [key, value] of parse(code)) {
      if (!key.includes("https://<")) continue;
      assert.match(value, new RegExp(`https://<[^<>\\s]+>\\.${settings.siteDomain.replaceAll(".", "\\.")}`), `${code}: ${key}`);
    }
  }
});

test("the generated files are up to date with their sources", () => {
  const { files, problems } = build();
  assert.deepEqual(problems, []);
  for (const [path, content] of files) {
    assert.equal(readFileSync(join(ROOT, path), "utf8"), content, path + " differs from its sources; run node scripts/i18n/generate.mjs");
  }
});

test("the pages' built-in settings agree with the native side's", () => {
  const header = readFileSync(join(ROOT, "context", "settings.hpp"), "utf8");
  const constant = (name) => {
    const match = new RegExp(`\\b${name}\\s*=\\s*"([^"]*)"`).exec(header);
    assert.ok(match, name + " in context/settings.hpp");
    return match[1];
  };
  assert.equal(settings.siteDomain, constant("kSiteDomain"));
  assert.equal(settings.vendorOrigin, constant("kDefaultVendorOrigin"));
  assert.equal(settings.tailscaleDownloadUrl, constant("kTailscaleDownloadUrl"));
});
