// The server's language and the interface's texts in it. The pages write every text in
// English and show it through t() (ui.js), which looks it up by that English text in the
// server's "core" catalogue read here; a text the catalogue lacks, or any failure to read it,
// leaves the English text. The English catalogue maps each text to itself, so in English the
// catalogue is not fetched at all.
import { command, childText } from "./api.js";
import { translatePage, useTexts } from "./ui.js";

const ENGLISH = "english";
// The languages the server's "changelanguage" knows, with their codes (for lang="..." and
// for naming each language in its own words).
const CODES = {
  english: "en", dutch: "nl", french: "fr", german: "de", italian: "it", spanish: "es",
  greek: "el", polski: "pl", latvian: "lv", bulgarian: "bg",
  "chinese-simplified": "zh-CN", "chinese-traditional": "zh-TW",
};

let language = ENGLISH;

/** The server's languages: [{name, current}], in its order ([] when it offers none). */
export async function languages() {
  const doc = await command("getlanguagelist");
  return Array.from(doc.querySelectorAll("languages > language"), (item) => ({
    name: childText(item, "name"),
    current: childText(item, "current") === "1",
  }));
}

/** A language's name in its own words ("Deutsch" for "german"), else the server's name. */
export function languageLabel(name) {
  const code = CODES[name];
  try {
    const label = code && new Intl.DisplayNames([code], { type: "language" }).of(code);
    if (label && label !== code) return label.charAt(0).toLocaleUpperCase(code) + label.slice(1);
  } catch (error) {
    // An engine without language names shows the server's name.
  }
  return name;
}

async function fetchCatalogue(tag) {
  const doc = await command("getuitranslations", { tag });
  const next = new Map();
  for (const entry of doc.getElementsByTagName("translation")) {
    const key = childText(entry, "key");
    const value = childText(entry, "value");
    if (key && value) next.set(key, value);
  }
  return next;
}

/**
 * Reads the server's current language and, unless it is English, its catalogue, and
 * translates the page's own markup. True when texts other than the English ones are in use
 * now. Never throws: on any failure the texts stay as they were (English at first).
 */
export async function loadTexts(tag = "core") {
  let table;
  try {
    const current = (await languages()).find((item) => item.current);
    const name = current ? current.name : ENGLISH;
    table = name === ENGLISH ? new Map() : await fetchCatalogue(tag);
    language = name;
  } catch (error) {
    return false;
  }
  useTexts(table);
  document.documentElement.lang = CODES[language] || "en";
  translatePage(document);
  return table.size > 0;
}

/**
 * Waits for `loading` (a loadTexts()) at most a moment, so that a slow server does not hold
 * back the first screen; when it ends later, `late` runs (to show the screen again).
 */
export function whenTexts(loading, late, waitMs = 800) {
  let waited = false;
  let timer = 0;
  loading.then((translated) => {
    clearTimeout(timer);
    if (waited && translated) late();
  });
  return Promise.race([loading, new Promise((resolve) => {
    timer = setTimeout(() => { waited = true; resolve(); }, waitMs);
  })]);
}

/** Makes `name` the server's language and loads its texts; false when the server refused. */
export async function changeLanguage(name) {
  const doc = await command("changelanguage", { lang: name });
  if (doc.documentElement.nodeName !== "changelanguageok") return false;
  await loadTexts();
  return true;
}
