// The translation script: language choice, the lookup t and markup translation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { runInContext } from "node:vm";
import { JSDOM } from "jsdom";

const SOURCE = readFileSync(new URL("../../../ui/i18n.js", import.meta.url), "utf8");

// Runs i18n.js in a fresh document; storage: a saved choice, or "broken".
function load({ languages = ["en-US"], language, storage, body = "" } = {}) {
  const dom = new JSDOM(`<!doctype html><html><body>${body}</body></html>`, {
    url: "http://127.0.0.1/index.html",
    runScripts: "outside-only",
  });
  const { window } = dom;
  Object.defineProperty(window.navigator, "languages", { get: () => languages });
  Object.defineProperty(window.navigator, "language", { get: () => (language === undefined ? languages[0] || "" : language) });
  if (storage === "broken") {
    Object.defineProperty(window, "localStorage", { get: () => { throw new Error("denied"); } });
  } else if (storage !== undefined) {
    window.localStorage.setItem("language", storage);
  }
  const context = dom.getInternalVMContext();
  runInContext(SOURCE, context);
  const scope = runInContext("({ LANG, LANGUAGES, t, translateDom, savedLanguage, pickLanguage })", context);
  return { window, document: window.document, ...scope };
}

test("language choice", () => {
  const cases = [
    { name: "saved choice wins over the system", storage: "fr", languages: ["en-US"], want: "fr" },
    { name: "en is in the table", languages: ["en-GB", "de"], want: "en" },
    { name: "first known tag", languages: ["xx", "de-DE", "fr"], want: "de" },
    { name: "pt-PT gives the Brazilian dictionary", languages: ["pt-PT"], want: "pt" },
    { name: "zh-TW gives simplified Chinese", languages: ["zh-TW"], want: "zh" },
    { name: "upper case tags", languages: ["JA-jp"], want: "ja" },
    { name: "an underscore tag matches nothing", languages: ["de_DE", "it"], want: "it" },
    { name: "unknown saved value is ignored", storage: "xx", languages: ["ko"], want: "ko" },
    { name: "saved en", storage: "en", languages: ["de"], want: "en" },
    { name: "empty list falls back to the browser language", languages: [], language: "nl-NL", want: "nl" },
    { name: "nothing at all", languages: [], language: "", want: "en" },
    { name: "no known tag", languages: ["xx", "yy-ZZ"], want: "en" },
    { name: "unreadable storage counts as no choice", storage: "broken", languages: ["tr"], want: "tr" },
    { name: "inherited names are not codes", storage: "constructor", languages: ["toString"], want: "en" },
  ];
  for (const c of cases) {
    const page = load(c);
    assert.equal(page.LANG, c.want, c.name);
    assert.equal(page.document.documentElement.lang, c.want, c.name);
  }
});

test("savedLanguage", () => {
  assert.equal(load({ storage: "de" }).savedLanguage(), "de");
  assert.equal(load({}).savedLanguage(), null);
  assert.equal(load({ storage: "broken" }).savedLanguage(), null);
});

test("the language table", () => {
  const { LANGUAGES } = load({});
  assert.deepEqual(Object.keys(LANGUAGES), ["en", "tr", "de", "fr", "es", "pt", "it", "nl", "pl", "ru", "uk", "ja", "ko", "zh", "id", "vi"]);
  assert.equal(LANGUAGES.pt, "Português (Brasil)");
  assert.equal(LANGUAGES.zh, "简体中文");
});

test("the dictionary, then the page script, load in order and in sequence", () => {
  const german = load({ languages: ["de"] });
  const scripts = [...german.document.body.querySelectorAll("script")];
  assert.deepEqual(scripts.map((s) => s.getAttribute("src")), ["locales/de.js", "main.js"]);
  assert.ok(scripts.every((s) => s.async === false));
  const english = load({ languages: ["en"] });
  assert.deepEqual([...english.document.body.querySelectorAll("script")].map((s) => s.getAttribute("src")), ["main.js"]);
  assert.deepEqual({ ...english.window.OVIK_LOCALES }, {});
});

test("t fills placeholders literally", () => {
  const { t } = load({});
  const key = "Saved {file} on the server.";
  assert.equal(t(key, { file: ".env" }), "Saved .env on the server.");
  assert.equal(t(key), key);
  assert.equal(t(key, {}), key);
  assert.equal(t(key, { file: "{name}" }, {}), "Saved {name} on the server.");
  assert.equal(t(key, { file: "$&$1$$" }), "Saved $&$1$$ on the server.");
  assert.equal(t("{a}{b}{a}", { a: "{b}", b: 2 }), "{b}2{b}");
  assert.equal(t("{ x } {x-y} {}", { x: 1 }), "{ x } {x-y} {}");
  assert.equal(t("{toString}", {}), "{toString}");
  assert.equal(t("no key at all"), "no key at all");
});

test("t looks up own entries only", () => {
  const page = load({ languages: ["de"] });
  page.window.OVIK_LOCALES.de = { Save: "Speichern", "Saved {file} on the server.": "{file} auf dem Server gespeichert." };
  assert.equal(page.t("Save"), "Speichern");
  assert.equal(page.t("Saved {file} on the server.", { file: "app/.env" }), "app/.env auf dem Server gespeichert.");
  for (const name of ["constructor", "toString", "__proto__", "hasOwnProperty", "valueOf"]) {
    assert.equal(page.t(name), name);
  }
  assert.equal(page.t("Not a key"), "Not a key");
});

test("a dictionary that did not load leaves English", () => {
  const page = load({ languages: ["fr"], body: "<p> Save </p>" });
  assert.equal(page.t("Saved {file} on the server.", { file: "x" }), "Saved x on the server.");
  page.translateDom(page.document.body);
  assert.equal(page.document.querySelector("p").textContent, " Save ");
});

test("translateDom translates text nodes and three attributes", () => {
  const body = `
    <p id="a">
      Save
    </p>
    <p id="b">Save and apply</p>
    <p id="c">Not a key</p>
    <p id="d"><b>Save</b> and <i>Remove</i></p>
    <input id="e" placeholder="value" title="Save" aria-label="Remove" data-x="Save">
    <input id="f" placeholder=" Save" title="">
    <p id="g">constructor</p>
    <p id="h">Empty</p>
    <p id="i">Dollar</p>`;
  const page = load({ languages: ["de"], body });
  page.window.OVIK_LOCALES.de = {
    Save: "Speichern", "Save and apply": "Speichern und anwenden", Remove: "Entfernen",
    value: "Wert", Empty: "", Dollar: "$& kostet",
  };
  page.translateDom(page.document.body);
  const $ = (id) => page.document.getElementById(id);
  assert.equal($("a").textContent, "\n      Speichern\n    ");
  assert.equal($("b").textContent, "Speichern und anwenden");
  assert.equal($("c").textContent, "Not a key");
  assert.equal($("d").innerHTML, "<b>Speichern</b> and <i>Entfernen</i>");
  assert.equal($("e").getAttribute("placeholder"), "Wert");
  assert.equal($("e").getAttribute("title"), "Speichern");
  assert.equal($("e").getAttribute("aria-label"), "Entfernen");
  assert.equal($("e").getAttribute("data-x"), "Save");
  assert.equal($("f").getAttribute("placeholder"), " Save");
  assert.equal($("g").textContent, "constructor");
  assert.equal($("h").textContent, "Empty");
  assert.equal($("i").textContent, "$& kostet");
});

test("translated entries are inserted as text, never as markup", () => {
  const page = load({ languages: ["de"], body: `<p id="x">Save</p><p id="y" title="Save"></p>` });
  page.window.OVIK_LOCALES.de = { Save: "<img src=x onerror=alert(1)>" };
  page.translateDom(page.document.body);
  assert.equal(page.document.getElementById("x").children.length, 0);
  assert.equal(page.document.getElementById("x").textContent, "<img src=x onerror=alert(1)>");
  assert.equal(page.document.getElementById("y").title, "<img src=x onerror=alert(1)>");
});
