// Page translations. The English text is the key of every dictionary; this
// script picks the language once per page load, loads that dictionary, then
// the page's own script (data-main, else main.js).
"use strict";

const LANGUAGES = {
  en: "English",
  tr: "Türkçe",
  de: "Deutsch",
  fr: "Français",
  es: "Español",
  pt: "Português (Brasil)",
  it: "Italiano",
  nl: "Nederlands",
  pl: "Polski",
  ru: "Русский",
  uk: "Українська",
  ja: "日本語",
  ko: "한국어",
  zh: "简体中文",
  id: "Bahasa Indonesia",
  vi: "Tiếng Việt",
};

window.OVIK_LOCALES = {};

// Only an object's own entries count: "constructor" or "toString" must never
// resolve to something inherited.
function ownEntry(object, key) {
  if (object === null || typeof object !== "object" || typeof key !== "string") return undefined;
  return Object.prototype.hasOwnProperty.call(object, key) ? object[key] : undefined;
}

function savedLanguage() {
  try {
    const value = window.localStorage.getItem("language");
    return typeof value === "string" ? value : null;
  } catch (_) {
    return null;
  }
}

function pickLanguage() {
  const saved = savedLanguage();
  if (saved !== null && ownEntry(LANGUAGES, saved) !== undefined) return saved;
  let tags = [];
  try {
    tags = Array.from(navigator.languages || []);
    if (tags.length === 0) tags = [navigator.language || "en"];
  } catch (_) {
    tags = ["en"];
  }
  for (const tag of tags) {
    const code = String(tag).toLowerCase().split("-")[0];
    if (ownEntry(LANGUAGES, code) !== undefined) return code;
  }
  return "en";
}

const LANG = pickLanguage();
document.documentElement.lang = LANG;

function dictionary() {
  if (LANG === "en") return null;
  const dict = ownEntry(window.OVIK_LOCALES, LANG);
  return dict !== null && typeof dict === "object" ? dict : null;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// One pass with a replacer function: a value is inserted literally ("$&"
// stays "$&") and is never scanned for placeholders again.
function t(text, values) {
  const entry = ownEntry(dictionary(), text);
  const base = typeof entry === "string" ? entry : String(text);
  return base.replace(PLACEHOLDER, (whole, name) => {
    const value = ownEntry(values, name);
    return value === undefined ? whole : String(value);
  });
}

const TRANSLATED_ATTRIBUTES = ["placeholder", "title", "aria-label"];

function translateDom(root) {
  const dict = dictionary();
  if (!dict || !root) return;
  const lookup = (key) => {
    const entry = ownEntry(dict, key);
    return typeof entry === "string" && entry !== "" ? entry : null;
  };
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue;
    const key = text.trim();
    if (key === "") continue;
    const entry = lookup(key);
    if (entry === null) continue;
    const at = text.indexOf(key);
    node.nodeValue = text.slice(0, at) + entry + text.slice(at + key.length);
  }
  const selector = TRANSLATED_ATTRIBUTES.map((name) => "[" + name + "]").join(",");
  for (const element of root.querySelectorAll(selector)) {
    for (const name of TRANSLATED_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (!value) continue;
      const entry = lookup(value);
      if (entry !== null) element.setAttribute(name, entry);
    }
  }
}

(function loadScripts() {
  const current = document.currentScript;
  const main = (current && current.getAttribute("data-main")) || "main.js";
  const sources = LANG === "en" ? [main] : ["locales/" + LANG + ".js", main];
  for (const src of sources) {
    const script = document.createElement("script");
    script.src = src;
    // Ordered execution: the dictionary runs before the page script even
    // though both load in parallel.
    script.async = false;
    document.body.appendChild(script);
  }
})();
