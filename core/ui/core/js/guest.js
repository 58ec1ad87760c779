// The guest start page: a guest logs in with the name and password the owner gave, sees
// the shares and folders shared with them, uploads into them and makes new folders where
// the owner lets them write, and logs out. Only what a guest's role may do is offered.
import { command, commandURL, formText, result, run, records, Unavailable } from "./api.js";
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

/** The guest's shares as links to their share pages ("getguestshares"). */
async function shareLinks() {
  const list = h("ul", { id: "guest-shares" });
  try {
    const response = await fetch("/app/portico/getguestshares", { credentials: "same-origin" });
    const doc = new DOMParser().parseFromString(await response.text(), "application/xml");
    for (const share of records(doc, "share"))
      list.append(h("li", {}, h("a", { href: share.shareurl, text: share.sharename })));
  } catch (error) {
    return errorText(t("Your shares cannot be listed right now."));
  }
  return list.children.length ? list : h("p", { text: t("Nothing is shared with you yet.") });
}

/** Where a folder lies: its share's name and the path inside the share ("" at its top). */
function placeIn(share, path) {
  const inside = path.length > share.path.length ? path.slice(share.path.length).replace(/^\/+/, "") : "";
  return { name: share.name, inside };
}

/**
 * The reason a refused upload's answer gives: the text its page marks as its message
 * ("<!-- MESSAGE: ... -->"), read back as text; "" when it gives none.
 */
function refusalReason(page) {
  const found = /<!--\s*MESSAGE:([\s\S]*?)-->/.exec(page);
  if (!found) return "";
  return new DOMParser().parseFromString(found[1], "text/html").documentElement.textContent.trim();
}

/**
 * Uploads into the folder through the share's upload road, one file after the other; each
 * file's outcome stays beside it (a refusal with the reason the answer gives), and `done` is
 * called once a batch has ended.
 */
function uploadPanel(share, path, done) {
  const input = h("input", { type: "file", multiple: true, id: "guest-upload-files" });
  const list = h("ul", { class: "uploads", id: "guest-upload-list" });
  input.addEventListener("change", () => { enqueue(Array.from(input.files)); input.value = ""; });
  let queue = Promise.resolve();
  function enqueue(files) {
    if (!files.length) return;
    for (const file of files) {
      const bar = h("progress", { max: String(file.size || 1), value: "0", "aria-label": t("Upload of {0}", file.name) });
      const outcome = h("span", { role: "status", class: "hint", text: t("Waiting…") });
      list.append(h("li", {}, h("span", { class: "upload-name", text: file.name }), " ", bar, " ", outcome));
      queue = queue.then(() => send(file, bar, outcome));
    }
    queue = queue.then(done);
  }
  function send(file, bar, outcome) {
    const place = placeIn(share, path);
    return new Promise((resolve) => {
      const form = new FormData();
      form.append("file", file, file.name);
      const request = new XMLHttpRequest();
      request.open("POST", "/upload?" + formText({
        appname: "portico", sharename: place.name,
        dirname: place.inside ? place.name + "/" + place.inside : place.name,
      }));
      const progress = (event) => {
        if (event.lengthComputable && event.total) bar.value = (event.loaded / event.total) * bar.max;
      };
      request.upload.addEventListener("progress", progress);
      request.upload.addEventListener("load", progress);
      outcome.className = "busy";
      outcome.textContent = t("Uploading…");
      request.addEventListener("load", () => {
        const ok = request.status === 200 && request.responseText.includes("FILE UPLOAD: OK");
        const reason = ok ? "" : refusalReason(request.responseText);
        outcome.className = ok ? "ok" : "error";
        outcome.textContent = ok ? t("Uploaded")
          : reason ? t("Not uploaded: {0}", reason) : t("This folder does not take uploads from you.");
        resolve();
      });
      request.addEventListener("error", () => {
        outcome.className = "error";
        outcome.textContent = t("Upload failed: the connection broke.");
        resolve();
      });
      request.send(form);
    });
  }
  return h("section", { class: "card", id: "guest-upload" },
    h("label", { for: "guest-upload-files", text: t("Upload files to this folder") }), input, list);
}

/** A new folder inside the folder, made by the explorer for the guest. */
function newFolderForm(path, done) {
  const name = field("guest-new-folder", t("New folder"), "text", { required: true });
  const status = h("span", { role: "status" });
  const form = h("form", { id: "guest-new-folder-form" }, name.wrap,
    h("button", { type: "submit", text: t("Make folder") }), " ", status);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    status.textContent = "";
    try {
      const response = await fetch("/app/explorer/createfolder", {
        method: "POST", credentials: "same-origin",
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: formText({ path, name: name.input.value }),
      });
      const outcome = result(new DOMParser().parseFromString(await response.text(), "application/xml"));
      if (outcome && outcome.result === 1) done();
      else status.textContent = (outcome && outcome.message) || t("You may not make a folder here.");
    } catch (error) {
      status.textContent = t("The server cannot be reached.");
    }
  });
  return form;
}

async function shares(user, path, share) {
  document.getElementById("session").hidden = false;
  document.getElementById("who").textContent = user;
  const listing = h("div", { id: "guest-listing" }, busy());
  const parts = [heading(t("Shared with you"))];
  if (!path) parts.push(await shareLinks());
  parts.push(listing);
  // After uploads only the listing is drawn anew: each upload's outcome stays in view.
  const again = () => shares(user, path, share);
  if (path && share) {
    parts.push(newFolderForm(path, again),
      uploadPanel(share, path, () => list(listing, user, path, share)));
  }
  fill(main, ...parts);
  await list(listing, user, path, share);
}

/** Fills `listing` with the entries of the folder at `path` (the guest's shares at ""). */
async function list(listing, user, path, share) {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), 15000);
  try {
    const entries = records(await command("getfilelist", { path }, { signal: stop.signal }), "entry");
    fill(listing, entries.length ? h("ul", {}, entries.map((entry) => h("li", {},
      entry.type === "dir"
        ? h("button", { type: "button", text: entry.name,
          onclick: () => shares(user, entry.path, entry.isroot === "1" ? { name: entry.name, path: entry.path } : share) })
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
