// First start and log-in: the profile list, creating a profile, logging in (with "remember
// me" and the lock-out's answer) and the secret question of a login from outside.
import { command, run, records } from "../api.js";
import { sha1Hex } from "../sha1.js";
import { h, fill, field, setFieldError, addressRefusal, busy, errorText, heading, t } from "../ui.js";

// Where the server's refusals of a new profile belong.
function fieldOfRefusal(message) {
  const text = message.toLowerCase();
  if (text.includes("email")) return "email";
  if (text.includes("image")) return "picture";
  if (text.includes("password")) return "password";
  if (text.includes("hint")) return "hint";
  if (text.includes("profile")) return "name";
  return "";
}

export async function show(main, { session, loggedIn }) {
  fill(main, busy());
  let profiles = [];
  let creation = { allowed: false, reason: "" };
  try {
    profiles = records(await command("getprofilelist"), "profile");
    const doc = await command("beginprofilecreation");
    const record = doc.querySelector("profilecreationrecord");
    creation = {
      allowed: !!record && record.querySelector("creationallowed")?.textContent === "1",
      reason: record?.querySelector("reason")?.textContent || "",
    };
  } catch (error) {
    fill(main, errorText(error.message));
    return;
  }
  if (!session.profile && profiles.length === 0 && creation.allowed)
    return showCreate(main, { session, loggedIn, creation, first: true });
  return showLogin(main, { session, loggedIn, profiles, creation });
}

function showLogin(main, { session, loggedIn, profiles, creation }) {
  const name = field("login-profile", t("Profile name"), "text",
    { autocomplete: "username", required: true, value: session.profile || (profiles[0]?.name ?? "") });
  const password = field("login-password", t("Password"), "password",
    { autocomplete: "current-password", required: true });
  const remember = h("input", { type: "checkbox", id: "login-remember" });
  const hint = h("p", { class: "hint", id: "login-hint" });
  const formError = h("p", { class: "error", role: "alert", id: "login-error" });
  const submit = h("button", { type: "submit", class: "primary", text: t("Log in") });
  const list = profiles.length
    ? h("div", {}, h("label", { for: "login-choose", text: t("Profiles on this computer") }),
        h("select", { id: "login-choose", onchange: (e) => { name.input.value = e.target.value; showHint(); } },
          profiles.map((p) => h("option", { value: p.name, text: p.displayname ? p.displayname + " (" + p.name + ")" : p.name }))))
    : null;
  function showHint() {
    const p = profiles.find((x) => x.name === name.input.value.toLowerCase());
    hint.textContent = p && p.hint ? t("Hint: {0}", p.hint) : "";
  }
  const form = h("form", { class: "card", id: "login-form", novalidate: true },
    list, name.wrap, password.wrap,
    h("label", { class: "inline", for: "login-remember" }, remember, t("Remember me on this computer")),
    hint, formError,
    h("div", { class: "actions" }, submit,
      creation.allowed ? h("button", { type: "button", id: "to-create", text: t("Create a profile"),
        onclick: () => showCreate(main, { session, loggedIn, creation, first: false }) }) : null));
  name.input.addEventListener("input", showHint);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    setFieldError(name, name.input.value.trim() ? "" : t("Enter the profile name."));
    setFieldError(password, password.input.value ? "" : t("Enter the password."));
    formError.textContent = "";
    if (!name.input.value.trim() || !password.input.value) return;
    submit.disabled = true;
    submit.textContent = t("Logging in…");
    const hashed = sha1Hex(password.input.value);
    try {
      const outcome = await run("loginprofile", {
        profile: name.input.value.trim(), password: hashed, autologin: remember.checked ? "1" : "0",
      });
      if (outcome.type === "loginguest" && outcome.result === 1) {
        location.assign("/ui/guest/index.html");
        return;
      }
      if (outcome.result === 2) {
        askSecret(main, { session, loggedIn, question: outcome.message, hashed });
        return;
      }
      if (outcome.result === 1) {
        session.profile = name.input.value.trim().toLowerCase();
        await refreshIdentity(session);
        loggedIn();
        return;
      }
      const message = outcome.message || t("The log-in was refused.");
      if (/attempts/i.test(message)) formError.textContent = message + " " + t("Wait a while before you try again.");
      else if (/password/i.test(message) && !/name/i.test(message)) setFieldError(password, message);
      else formError.textContent = message;
    } catch (error) {
      formError.textContent = error.message;
    } finally {
      submit.disabled = false;
      submit.textContent = t("Log in");
    }
  });
  fill(main, heading(t("Log in")), form);
  showHint();
  (name.input.value ? password.input : name.input).focus();
}

async function refreshIdentity(session) {
  try {
    const doc = await command("getauthenticationinfo");
    session.displayName = doc.querySelector("info > displayname")?.textContent || "";
    session.peerId = doc.querySelector("info > peerid")?.textContent || "";
    session.remote = doc.querySelector("info > isremote")?.textContent === "1";
  } catch (error) {
    // The screens still work without the display name.
  }
}

function askSecret(main, { session, loggedIn, question, hashed }) {
  const answer = field("secret-answer", question, "password", { required: true, autocomplete: "off" });
  const formError = h("p", { class: "error", role: "alert" });
  const form = h("form", { class: "card", id: "secret-form" },
    h("p", { text: t("You are connecting from outside your home network. Answer your secret question.") }),
    answer.wrap, formError,
    h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: t("Continue") })));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    try {
      const outcome = await run("authenticateprofile", {
        password: hashed, secretans: answer.input.value, secretqn: question,
      });
      if (outcome.result === 1) {
        await refreshIdentity(session);
        loggedIn();
      } else {
        setFieldError(answer, t("The answer was not accepted."));
      }
    } catch (error) {
      formError.textContent = error.message;
    }
  });
  fill(main, heading(t("Secret question")), form);
  answer.input.focus();
}

function showCreate(main, { session, loggedIn, creation, first }) {
  const fields = {
    name: field("create-profile", t("Profile name (4 to 20 letters and digits)"), "text",
      { required: true, autocomplete: "username", pattern: "[A-Za-z0-9]{4,20}", maxlength: "20" }),
    displayname: field("create-displayname", t("Display name"), "text", { autocomplete: "name" }),
    password: field("create-password", t("Password (at least 8 characters)"), "password",
      { required: true, autocomplete: "new-password" }),
    again: field("create-password2", t("Password again"), "password", { required: true, autocomplete: "new-password" }),
    hint: field("create-hint", t("Password hint"), "text", { autocomplete: "off" }),
    email: field("create-email", t("E-mail"), "email", { required: true, autocomplete: "email" }),
    picture: field("create-picture", t("Picture (path of a picture file on this computer; optional)"), "text"),
  };
  const formError = h("p", { class: "error", role: "alert", id: "create-error" });
  const submit = h("button", { type: "submit", class: "primary", text: t("Create profile") });
  const form = h("form", { class: "card", id: "create-form", novalidate: true },
    first ? h("p", { text: t("Welcome. Create the profile that owns this computer's Orvane.") }) : null,
    creation.allowed ? null : h("p", { class: "error", text: creation.reason }),
    Object.values(fields).map((f) => f.wrap), formError,
    h("div", { class: "actions" }, submit,
      first ? null : h("button", { type: "button", text: t("Back to log-in"), onclick: () => show(main, { session, loggedIn }) })));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    for (const f of Object.values(fields)) setFieldError(f, "");
    formError.textContent = "";
    const name = fields.name.input.value.trim();
    let bad = false;
    if (!/^[A-Za-z0-9]{4,20}$/.test(name)) { setFieldError(fields.name, t("Use 4 to 20 letters and digits.")); bad = true; }
    if (fields.password.input.value.length < 8) { setFieldError(fields.password, t("Use at least 8 characters.")); bad = true; }
    else if (fields.password.input.value !== fields.again.input.value) { setFieldError(fields.again, t("The two passwords differ.")); bad = true; }
    // The directory registers the profile under its e-mail address: the browser checks its form.
    const emailRefused = addressRefusal(fields.email);
    if (emailRefused) { setFieldError(fields.email, emailRefused); bad = true; }
    if (bad) { form.querySelector("[aria-invalid]")?.focus(); return; }
    submit.disabled = true;
    const progress = busy(t("Creating the profile…"));
    form.append(progress);
    const hashed = sha1Hex(fields.password.input.value);
    try {
      const outcome = await run("createprofile", {
        profile: name, password: hashed, displayname: fields.displayname.input.value,
        hint: fields.hint.input.value, email: fields.email.input.value,
        profileimage: fields.picture.input.value,
      });
      if (outcome.result !== 1) {
        const where = fieldOfRefusal(outcome.message);
        if (where && fields[where]) { setFieldError(fields[where], outcome.message); fields[where].input.focus(); }
        else formError.textContent = outcome.message || t("The profile was not created.");
        return;
      }
      const login = await run("loginprofile", { profile: name, password: hashed });
      if (login.result === 1) {
        session.profile = name.toLowerCase();
        await refreshIdentity(session);
        loggedIn();
      } else {
        show(main, { session, loggedIn });
      }
    } catch (error) {
      formError.textContent = error.message;
    } finally {
      submit.disabled = false;
      progress.remove();
    }
  });
  fill(main, heading(first ? t("Create your profile") : t("Create a profile")), form);
  fields.name.input.focus();
}

