// The guest start page: a guest logs in with the name and password the owner gave, sees
// the folders shared with them and logs out. Only what a guest's role may do is offered.
import { command, commandURL, run, records, Unavailable } from "./api.js";
import { loadTexts, whenTexts } from "./i18n.js";
import { h, fill, busy, errorText, heading, field, setFieldError, formatSize, t } from "./ui.js";

const main = document.getElementById("main");

async function status() {
  const outcome = await run("gueststatus");
  return outcome.result === 1 ? outcome.message : "";
}

function loginForm() {
  const name = field("guest-login-name", t("Guest name"), "text", { autocomplete: "username", required: true });
  const password = field("guest-login-password", t("Password"), "password", { autocomplete: "current-password", required: true });
  const formError = h("p", { class: "error", role: "alert" });
  const form = h("form", { class: "card", id: "guest-login" }, name.wrap, password.wrap, formError,
    h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: t("Log in") })));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    setFieldError(name, "");
    formError.textContent = "";
    try {
      const outcome = await run("loginguest", { userid: name.input.value, password: password.input.value });
      if (outcome.result === 1) start();
      else formError.textContent = outcome.message || t("The log-in was refused.");
    } catch (error) {
      formError.textContent = error.message;
    }
  });
  fill(main, heading(t("Guest log-in")), form);
  name.input.focus();
}

async function shares(user, path) {
  document.getElementById("session").hidden = false;
  document.getElementById("who").textContent = user;
  const listing = h("div", { id: "guest-listing" }, busy());
  fill(main, heading(t("Shared with you")), listing);
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), 15000);
  try {
    const entries = records(await command("getfilelist", { path }, { signal: stop.signal }), "entry");
    fill(listing, entries.length ? h("ul", {}, entries.map((entry) => h("li", {},
      entry.type === "dir"
        ? h("button", { type: "button", text: entry.name, onclick: () => shares(user, entry.path) })
        : h("a", { href: commandURL("downloadfile", { filepath: entry.path, filename: entry.name, disposition: "attachment" }), download: entry.name, text: entry.name }),
      entry.type === "dir" ? "" : " " + formatSize(entry.fullsize))))
      : h("p", { text: t("Nothing is shared with you yet.") }));
  } catch (error) {
    fill(listing, errorText(error.name === "AbortError" ? t("No shared folders are available right now.") : error.message));
  } finally {
    clearTimeout(timer);
  }
}

async function start() {
  try {
    const user = await status();
    if (user) shares(user, "");
    else loginForm();
  } catch (error) {
    if (error instanceof Unavailable) loginForm();
    else fill(main, heading(t("Guest log-in")), errorText(error.message));
  }
}

document.getElementById("logout").addEventListener("click", async () => {
  try { await run("logoutguest"); } catch (error) { /* the page is reset below either way */ }
  document.getElementById("session").hidden = true;
  loginForm();
});
whenTexts(loadTexts(), start).then(start);
