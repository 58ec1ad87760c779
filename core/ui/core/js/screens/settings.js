// Profile settings (saved with the form token of the system status), the language of the
// interface, the password change, remote access, the relay, the store account and the copy of
// the data folder, and the version with the system's documents.
import { command, commandURL, run, childText, CommandError } from "../api.js";
import { changeLanguage, languageLabel, languages } from "../i18n.js";
import { sha1Hex } from "../sha1.js";
import { h, fill, busy, errorText, heading, field, setFieldError, t } from "../ui.js";
import { accessCards, FormToken } from "./access.js";

/** The system status ("status" element); a CommandError when the reply has none. */
async function systemStatus() {
  const status = (await command("getsystemstatus")).querySelector("systemstatus > status");
  if (!status) throw new CommandError("getsystemstatus", t("The system status could not be read."));
  return status;
}

/** The form token of a system status; a CommandError when it holds none. */
function tokenOf(status) {
  const token = childText(status, "servertoken");
  if (!token) throw new CommandError("getsystemstatus", t("The server did not hand out a form token."));
  return token;
}

async function formToken() {
  return tokenOf(await systemStatus());
}

const SETTINGS = [
  ["displayname", () => t("Display name"), "text"],
  ["email", () => t("E-mail"), "email"],
  ["location", () => t("Location"), "text"],
  ["hint", () => t("Password hint"), "text"],
  ["secretqn", () => t("Secret question"), "text"],
  ["secretans", () => t("Secret answer (leave empty to keep it)"), "password"],
  ["dateformat", () => t("Date format"), "date-pattern"],
  ["profileuserdatadir", () => t("Folder for your data"), "text"],
];

// The date patterns offered (the server's date formatter's form), each shown as a date.
const DATE_PATTERNS = ["%d-%m-%Y", "%d/%m/%Y", "%d.%m.%Y", "%m/%d/%Y", "%Y-%m-%d"];

/**
 * `date` written with the server's date pattern: %d and %e (day), %m and %n (month), %Y and
 * %y (year) and %% are filled in, any other character stays as it is.
 */
export function formatWithPattern(pattern, date) {
  const two = (n) => String(n).padStart(2, "0");
  const parts = {
    d: two(date.getDate()), e: String(date.getDate()), m: two(date.getMonth() + 1),
    n: String(date.getMonth() + 1), Y: String(date.getFullYear()), y: two(date.getFullYear() % 100), "%": "%",
  };
  return pattern.replace(/%(.)/g, (whole, letter) => (letter in parts ? parts[letter] : whole));
}

/** The date pattern as a choice of dates (one date written each way); the stored value kept. */
function datePatternField(id, label, stored) {
  const select = h("select", { id, name: id });
  // A day above 12, so that day-first and month-first patterns never look alike.
  const sample = new Date(new Date().getFullYear(), 11, 31);
  const patterns = DATE_PATTERNS.includes(stored) || !stored ? DATE_PATTERNS : [stored, ...DATE_PATTERNS];
  for (const pattern of patterns)
    select.append(h("option", { value: pattern, text: formatWithPattern(pattern, sample), selected: pattern === (stored || DATE_PATTERNS[0]) }));
  const error = h("span", { class: "field-error", id: id + "-error", "aria-live": "polite" });
  select.setAttribute("aria-describedby", error.id);
  return { wrap: h("div", {}, h("label", { for: id, text: label }), select, error), input: select, error };
}

function settingsForm(settings, token, session) {
  const fields = {};
  for (const [name, label, type] of SETTINGS) {
    if (type === "date-pattern") {
      fields[name] = datePatternField("setting-" + name, label(), childText(settings, name));
      continue;
    }
    fields[name] = field("setting-" + name, label(), type, { autocomplete: "off" });
    fields[name].input.value = childText(settings, name);
  }
  const result = h("p", { role: "status", id: "settings-result" });
  const save = h("button", { type: "submit", class: "primary", text: t("Save settings") });
  // The token travels with the form, as a page's hidden field would: a form left open until
  // the server no longer accepts its token is refused, and then gets a fresh one.
  const form = h("form", { class: "card", id: "settings-form", "data-token": token },
    Object.values(fields).map((f) => f.wrap), result, h("div", { class: "actions" }, save));
  const report = (className, text) => { result.className = className; result.textContent = text; };
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    report("", "");
    save.disabled = true;
    try {
      if (!form.dataset.token) form.dataset.token = await formToken();
      const values = { token: form.dataset.token };
      for (const [name, f] of Object.entries(fields)) values[name] = f.input.value;
      const outcome = await run("setprofilesettings", values);
      if (outcome.result === 1) {
        report("ok", t("Saved."));
        session.displayName = fields.displayname.input.value;
        document.getElementById("who").textContent = session.displayName || session.profile;
      } else if (outcome.message) {
        report("error", outcome.message);
      } else {
        // Refused without a reason: the token was not accepted (every field is sent).
        report("error", t("The settings were not saved: this form had expired. Check them and save again."));
        form.dataset.token = await formToken();
      }
    } catch (error) {
      report("error", error.message);
    } finally {
      save.disabled = false;
    }
  });
  return form;
}

function languageForm(reopen) {
  const body = h("div", {}, busy());
  const form = h("form", { class: "card", id: "language-form" }, h("h2", { text: t("Language") }), body);
  (async () => {
    try {
      const offered = await languages();
      if (!offered.length) {
        fill(body, h("p", { text: t("This server offers no other language.") }));
        return;
      }
      const choice = h("select", { id: "language", name: "language" }, offered.map((item) =>
        h("option", { value: item.name, text: languageLabel(item.name), selected: item.current })));
      const result = h("p", { role: "status", id: "language-result" });
      const apply = h("button", { type: "submit", text: t("Change language") });
      fill(body, h("label", { for: "language", text: t("Language of Orvane") }), choice,
        h("p", { class: "hint", text: t("The language applies to everyone who uses this computer’s Orvane.") }),
        result, h("div", { class: "actions" }, apply));
      form.addEventListener("submit", async (event) => {
        event.preventDefault();
        apply.disabled = true;
        try {
          if (await changeLanguage(choice.value)) {
            reopen();
            return;
          }
          result.className = "error";
          result.textContent = t("The language was not changed.");
        } catch (error) {
          result.className = "error";
          result.textContent = error.message;
        } finally {
          apply.disabled = false;
        }
      });
    } catch (error) {
      fill(body, errorText(error.message));
    }
  })();
  return form;
}

function passwordForm() {
  const old = field("password-old", t("Current password"), "password", { autocomplete: "current-password" });
  const fresh = field("password-new", t("New password (at least 8 characters)"), "password", { autocomplete: "new-password" });
  const again = field("password-again", t("New password again"), "password", { autocomplete: "new-password" });
  const result = h("p", { role: "status", id: "password-result" });
  const change = h("form", { class: "card", id: "password-form" }, h("h2", { text: t("Change password") }),
    old.wrap, fresh.wrap, again.wrap, result,
    h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: t("Change password") })));
  change.addEventListener("submit", async (event) => {
    event.preventDefault();
    for (const f of [old, fresh, again]) setFieldError(f, "");
    result.textContent = "";
    if (fresh.input.value.length < 8) return setFieldError(fresh, t("Use at least 8 characters."));
    if (fresh.input.value !== again.input.value) return setFieldError(again, t("The two passwords differ."));
    try {
      const outcome = await run("updatepassword", {
        oldpassword: sha1Hex(old.input.value), newpassword: sha1Hex(fresh.input.value),
      });
      if (outcome.result === 1) {
        result.className = "ok";
        result.textContent = t("The password has been changed.");
        change.reset();
      } else {
        setFieldError(old, t("The password was not changed: check the current password."));
      }
    } catch (error) {
      result.className = "error";
      result.textContent = error.message;
    }
  });
  return change;
}

function about(status) {
  const documents = [["gettos", t("Terms of use")], ["getack", t("Acknowledgements")],
    ["getcontributions", t("Contributions")]];
  return h("section", { class: "card", id: "about", "aria-labelledby": "about-title" },
    h("h2", { id: "about-title", text: t("About Orvane") }),
    status ? h("dl", { class: "facts" }, h("dt", { text: t("Version") }),
      h("dd", { id: "app-version", text: childText(status, "appversion") })) : null,
    h("ul", {}, documents.map(([operation, text]) =>
      h("li", {}, h("a", { href: commandURL(operation), target: "_blank", rel: "noopener", text })))));
}

export async function show(main, { session, go }) {
  fill(main, heading(t("Settings")), busy());
  let settings, status;
  try {
    // Without the status the form still opens; saving then asks again and reports the failure.
    const [doc, issued] = await Promise.all([command("getprofilesettings"), systemStatus().catch(() => null)]);
    settings = doc.querySelector("settings > profilesettings");
    if (!settings) throw new Error(t("The settings could not be read."));
    status = issued;
  } catch (error) {
    fill(main, heading(t("Settings")), errorText(error.message));
    return;
  }
  const facts = h("dl", { class: "facts" },
    h("dt", { text: t("Peer ID") }), h("dd", { text: childText(settings, "peerid") }),
    h("dt", { text: t("Profile folder") }), h("dd", { text: childText(settings, "profileroot") }));
  const token = status ? childText(status, "servertoken") : "";
  // The cards of the commands the server offers follow once they have answered.
  const more = h("div", { id: "settings-access", "data-token": token }, busy());
  fill(main, heading(t("Settings")), facts, settingsForm(settings, token, session),
    languageForm(() => go("settings")), passwordForm(), more, about(status));
  if (!performance.getEntriesByName("orvane-settings").length) performance.mark("orvane-settings");
  const access = new FormToken(more);
  if (!access.value) await access.renew().catch(() => {});
  fill(more, await accessCards(access));
}
