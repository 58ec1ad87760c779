// Page building without HTML parsing: every value enters the page as text or as an attribute;
// the interface's own texts go through t(), which gives them in the server's language.

let texts = new Map();

/** Uses `table` (English text -> text shown) for every later t(). */
export function useTexts(table) {
  texts = table;
}

/**
 * The text to show for the English `text`: its translation, else `text` itself; "{0}",
 * "{1}", ... are replaced by `values` as they are. Only the interface's own texts go through
 * here, never values from replies.
 */
export function t(text, ...values) {
  const shown = texts.get(text) || text;
  if (!values.length) return shown;
  return shown.replace(/\{(\d+)\}/g, (marker, index) =>
    (index < values.length ? String(values[index]) : marker));
}

/**
 * Translates the fixed texts of the page's own markup below `root`: the text of each element
 * marked data-t and the aria-label of each one marked data-t-label. The English text stays in
 * the mark, so that a later change of language translates it again.
 */
export function translatePage(root) {
  for (const element of root.querySelectorAll("[data-t]")) {
    if (!element.dataset.t) element.dataset.t = element.textContent.trim();
    element.textContent = t(element.dataset.t);
  }
  for (const element of root.querySelectorAll("[data-t-label]")) {
    if (!element.dataset.tLabel) element.dataset.tLabel = element.getAttribute("aria-label") || "";
    element.setAttribute("aria-label", t(element.dataset.tLabel));
  }
}

/**
 * A new element. `props`: "class", "text", "on<event>" (a listener), booleans ("hidden",
 * "disabled", ...) and other attributes set with setAttribute. Children: nodes or strings
 * (strings become text nodes).
 */
export function h(tag, props = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "class") element.className = value;
    else if (name === "text") element.textContent = value;
    else if (name.startsWith("on") && typeof value === "function")
      element.addEventListener(name.slice(2), value);
    else if (value === true) element.setAttribute(name, "");
    else element.setAttribute(name, String(value));
  }
  append(element, children);
  return element;
}

function append(parent, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

/** Shows `count` beside a link of the bar (drawn by the style sheet); nothing for 0. */
export function setNavCount(id, count) {
  const link = document.getElementById(id);
  if (!link) return;
  if (count > 0) link.dataset.count = String(count);
  else delete link.dataset.count;
}

/** Replaces the children of `parent`. */
export function fill(parent, ...children) {
  parent.replaceChildren();
  append(parent, children);
  return parent;
}

/** A spinner with a status text. */
export function busy(text = t("Loading…")) {
  return h("p", { class: "busy", role: "status", text });
}

/** An error shown where it happened. */
export function errorText(text) {
  return h("p", { class: "error", role: "alert", text });
}

let toastTimer = 0;
/** A short message at the bottom of the page. */
export function toast(text) {
  const box = document.getElementById("toast");
  if (!box) return;
  box.textContent = text;
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.hidden = true; }, 5000);
}

/** A labelled input: returns {wrap, input, error}; the error line is tied to the input. */
export function field(id, label, type = "text", props = {}) {
  const input = h("input", { id, name: id, type, ...props });
  const error = h("span", { class: "field-error", id: id + "-error", "aria-live": "polite" });
  input.setAttribute("aria-describedby", error.id);
  return { wrap: h("div", {}, h("label", { for: id, text: label }), input, error), input, error };
}

/** Which rule an e-mail address field breaks ("" for none): given, and an address. */
export function addressRefusal(f) {
  if (!f.input.value.trim()) return t("Give the e-mail address.");
  return f.input.checkValidity() ? "" : t("Give an e-mail address such as name@example.com.");
}

/** Sets or clears the error line of a field made by field(). */
export function setFieldError(f, text) {
  f.error.textContent = text || "";
  if (text) f.input.setAttribute("aria-invalid", "true");
  else f.input.removeAttribute("aria-invalid");
}

// Each unit's text whole, so that a catalogue can place the number as its language needs.
const sizeUnits = [
  (n) => t("{0} B", n), (n) => t("{0} KB", n), (n) => t("{0} MB", n), (n) => t("{0} GB", n),
  (n) => t("{0} TB", n),
];
// Made once: building a locale formatter costs far more than using one.
const wholeNumber = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const oneDecimal = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 });
const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

/** A byte count in the browser's locale ("1.5 MB"). */
export function formatSize(bytes) {
  let value = Number(bytes) || 0;
  let unit = 0;
  while (value >= 1024 && unit < sizeUnits.length - 1) { value /= 1024; unit++; }
  return sizeUnits[unit]((unit === 0 || value >= 100 ? wholeNumber : oneDecimal).format(value));
}

/** Seconds since 1970 as a date and time in the browser's locale ("" for 0). */
export function formatDate(epochSeconds) {
  const seconds = Number(epochSeconds);
  if (!seconds) return "";
  return dateTime.format(new Date(seconds * 1000));
}

/** The page's heading, focused for screen readers when a screen opens. */
export function heading(text) {
  return h("h1", { text, tabindex: "-1" });
}
