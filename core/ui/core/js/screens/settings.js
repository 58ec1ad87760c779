// Profile settings and the password change.
import { command, run, childText, Unavailable } from "../api.js";
import { sha1Hex } from "../sha1.js";
import { h, fill, busy, errorText, heading, field, setFieldError } from "../ui.js";

/** The form token that the system status hands out ("" when it is not offered). */
async function formToken() {
  try {
    const doc = await command("getsystemstatus");
    return doc.querySelector("servertoken")?.textContent || "";
  } catch (error) {
    if (error instanceof Unavailable) return "";
    throw error;
  }
}

const SETTINGS = [
  ["displayname", "Display name", "text"],
  ["email", "E-mail", "email"],
  ["location", "Location", "text"],
  ["hint", "Password hint", "text"],
  ["secretqn", "Secret question", "text"],
  ["secretans", "Secret answer (leave empty to keep it)", "password"],
  ["dateformat", "Date format", "text"],
  ["profileuserdatadir", "Folder for your data", "text"],
];

export async function show(main) {
  fill(main, heading("Settings"), busy());
  let settings;
  try {
    settings = (await command("getprofilesettings")).querySelector("settings > profilesettings");
    if (!settings) throw new Error("The settings could not be read.");
  } catch (error) {
    fill(main, heading("Settings"), errorText(error.message));
    return;
  }
  const facts = h("dl", { class: "facts" },
    h("dt", { text: "Peer ID" }), h("dd", { text: childText(settings, "peerid") }),
    h("dt", { text: "Profile folder" }), h("dd", { text: childText(settings, "profileroot") }));
  const fields = {};
  for (const [name, label, type] of SETTINGS) {
    fields[name] = field("setting-" + name, label, type, { autocomplete: "off" });
    fields[name].input.value = childText(settings, name);
  }
  const saveError = h("p", { role: "status", id: "settings-result" });
  const save = h("button", { type: "submit", class: "primary", text: "Save settings" });
  const form = h("form", { class: "card", id: "settings-form" }, Object.values(fields).map((f) => f.wrap),
    saveError, h("div", { class: "actions" }, save));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    saveError.className = "";
    saveError.textContent = "";
    save.disabled = true;
    try {
      const token = await formToken();
      if (!token) {
        saveError.className = "error";
        saveError.textContent = "Saving needs the system status, which this server does not offer yet.";
        return;
      }
      const values = { token };
      for (const [name, f] of Object.entries(fields)) values[name] = f.input.value;
      const outcome = await run("setprofilesettings", values);
      saveError.className = outcome.result === 1 ? "ok" : "error";
      saveError.textContent = outcome.result === 1 ? "Saved." : outcome.message || "The settings were not saved.";
    } catch (error) {
      saveError.className = "error";
      saveError.textContent = error.message;
    } finally {
      save.disabled = false;
    }
  });

  const old = field("password-old", "Current password", "password", { autocomplete: "current-password" });
  const fresh = field("password-new", "New password (at least 8 characters)", "password", { autocomplete: "new-password" });
  const again = field("password-again", "New password again", "password", { autocomplete: "new-password" });
  const passwordResult = h("p", { role: "status", id: "password-result" });
  const change = h("form", { class: "card", id: "password-form" }, h("h2", { text: "Change password" }),
    old.wrap, fresh.wrap, again.wrap, passwordResult,
    h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: "Change password" })));
  change.addEventListener("submit", async (event) => {
    event.preventDefault();
    for (const f of [old, fresh, again]) setFieldError(f, "");
    passwordResult.textContent = "";
    if (fresh.input.value.length < 8) return setFieldError(fresh, "Use at least 8 characters.");
    if (fresh.input.value !== again.input.value) return setFieldError(again, "The two passwords differ.");
    try {
      const outcome = await run("updatepassword", {
        oldpassword: sha1Hex(old.input.value), newpassword: sha1Hex(fresh.input.value),
      });
      if (outcome.result === 1) {
        passwordResult.className = "ok";
        passwordResult.textContent = "The password has been changed.";
        change.reset();
      } else {
        setFieldError(old, "The password was not changed: check the current password.");
      }
    } catch (error) {
      passwordResult.className = "error";
      passwordResult.textContent = error.message;
    }
  });
  fill(main, heading("Settings"), facts, form, change);
}
