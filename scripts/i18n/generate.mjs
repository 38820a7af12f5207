#!/usr/bin/env node
// Writes the page dictionaries ui/locales/<code>.js and the built-in settings
// block of ui/main.js from the source tables beside this script:
//   keys.json      the English keys, in dictionary order
//   <code>.json    one language: key -> translation
//   settings.json  the built-in settings (vendor origin, site domain, ...)
// Keys and translations may hold %VENDOR_DOMAIN% and %SITE_DOMAIN%, which
// become the settings' values, so texts that name a domain follow the settings.
//
//   node scripts/i18n/generate.mjs          write the files
//   node scripts/i18n/generate.mjs --check  fail when a file is out of date
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const ROOT = join(here, "..", "..");
export const CODES = ["de", "es", "fr", "id", "it", "ja", "ko", "nl", "pl", "pt", "ru", "tr", "uk", "vi", "zh"];

const readJson = (path) => JSON.parse(readFileSync(path, "utf8"));

export function loadSettings() {
  const raw = readJson(join(here, "settings.json"));
  return {
    vendorOrigin: raw.vendor_origin,
    vendorDomain: new URL(raw.vendor_origin).host,
    siteDomain: raw.site_domain,
    tailscaleDownloadUrl: raw.tailscale_download_url,
  };
}

export function expand(text, settings) {
  return text.replaceAll("%VENDOR_DOMAIN%", settings.vendorDomain).replaceAll("%SITE_DOMAIN%", settings.siteDomain);
}

export function loadSources() {
  const keys = readJson(join(here, "keys.json"));
  const languages = {};
  for (const code of CODES) languages[code] = readJson(join(here, code + ".json"));
  return { keys, languages };
}

export function dictionaryText(code, entries) {
  const lines = entries.map(([key, value]) => "  " + JSON.stringify(key) + ": " + JSON.stringify(value));
  return "window.OVIK_LOCALES." + code + " = {\n" + lines.join(",\n") + "\n};\n";
}

const BLOCK_START = /^\/\/ >>> built-in settings .*$/m;
const BLOCK_END = /^\/\/ <<< built-in settings <<<$/m;

export function settingsBlock(settings) {
  return [
    "// >>> built-in settings (written by scripts/i18n/generate.mjs; edit scripts/i18n/settings.json) >>>",
    "const VENDOR_ORIGIN = " + JSON.stringify(settings.vendorOrigin) + ";",
    "const VENDOR_DOMAIN = " + JSON.stringify(settings.vendorDomain) + ";",
    "const SITE_DOMAIN = " + JSON.stringify(settings.siteDomain) + ";",
    "const TAILSCALE_DOWNLOAD_URL = " + JSON.stringify(settings.tailscaleDownloadUrl) + ";",
    "// <<< built-in settings <<<",
  ].join("\n");
}

function withSettings(mainJs, settings) {
  const start = mainJs.search(BLOCK_START);
  const endMatch = BLOCK_END.exec(mainJs);
  if (start < 0 || !endMatch || endMatch.index < start) throw new Error("ui/main.js has no built-in settings block");
  return mainJs.slice(0, start) + settingsBlock(settings) + mainJs.slice(endMatch.index + endMatch[0].length);
}

// Every output file with its expected content; problems in the sources are
// collected rather than thrown one by one.
export function build() {
  const settings = loadSettings();
  const { keys, languages } = loadSources();
  const problems = [];
  const files = new Map();
  const keySet = new Set(keys);
  if (keySet.size !== keys.length) problems.push("keys.json repeats a key");
  for (const code of CODES) {
    const table = languages[code];
    const own = Object.keys(table);
    for (const key of own) if (!keySet.has(key)) problems.push(code + ": unknown key " + JSON.stringify(key));
    const entries = [];
    for (const key of keys) {
      if (!Object.prototype.hasOwnProperty.call(table, key)) {
        problems.push(code + ": missing " + JSON.stringify(key));
        continue;
      }
      const value = table[key];
      if (typeof value !== "string" || value.trim() === "") problems.push(code + ": empty " + JSON.stringify(key));
      entries.push([expand(key, settings), expand(String(value), settings)]);
    }
    files.set(join("ui", "locales", code + ".js"), dictionaryText(code, entries));
  }
  const mainPath = join("ui", "main.js");
  files.set(mainPath, withSettings(readFileSync(join(ROOT, mainPath), "utf8"), settings));
  return { files, problems, settings, keys: keys.map((key) => expand(key, settings)) };
}

function main() {
  const check = process.argv.includes("--check");
  const { files, problems } = build();
  if (problems.length) {
    console.error(problems.join("\n"));
    process.exit(1);
  }
  let stale = 0;
  for (const [path, content] of files) {
    const full = join(ROOT, path);
    let current = null;
    try {
      current = readFileSync(full, "utf8");
    } catch (_) {
      // written below
    }
    if (current === content) continue;
    if (check) {
      console.error(path + " is out of date; run node scripts/i18n/generate.mjs");
      stale++;
    } else {
      mkdirSync(dirname(full), { recursive: true });
      writeFileSync(full, content);
      console.log("wrote " + path);
    }
  }
  if (stale) process.exit(1);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
