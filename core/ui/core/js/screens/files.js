// Files: the shared folders (roots), folders page by page with sorting and search, the path
// as breadcrumbs, downloads of files and of whole folders as zip files, and uploads, new
// folders, renaming, moving, copying and deleting when the explorer service runs.
import { command, commandURL, formText, run, records, childText, result } from "../api.js";
import { h, fill, busy, errorText, heading, formatSize, formatDate, toast, t } from "../ui.js";

const PAGE = 100;
export const UPLOAD_SERVICE = "explorer";

/** The name of the service that takes the owner's uploads, or "" when none is started. */
export async function uploadService() {
  try {
    const doc = await command("getpluginlaunchlist");
    const names = Array.from(doc.querySelectorAll("launchableplugins > plugin > name"), (n) => n.textContent);
    return names.includes(UPLOAD_SERVICE) ? UPLOAD_SERVICE : "";
  } catch (error) {
    return "";
  }
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function sortEntries(entries, key, descending) {
  const value = {
    name: (a, b) => collator.compare(a.name, b.name),
    size: (a, b) => (Number(a.fullsize) || 0) - (Number(b.fullsize) || 0),
    modified: (a, b) => (Number(a.modifiedepoch) || 0) - (Number(b.modifiedepoch) || 0),
  }[key] || ((a, b) => collator.compare(a.name, b.name));
  return entries.slice().sort((a, b) => {
    const folders = (a.type === "dir" ? 0 : 1) - (b.type === "dir" ? 0 : 1);
    if (folders) return folders;
    const order = value(a, b);
    return descending ? -order : order;
  });
}

function isAudio(entry) {
  return /^(mp3|wav|wma|m4a|ogg|flac|aac|m4b)$/i.test(entry.ext);
}

function downloadLink(entry, text, extra = {}) {
  return h("a", {
    href: commandURL("downloadfile", { filepath: entry.path, filename: entry.name, disposition: "attachment" }),
    download: entry.name, text, ...extra,
  });
}

async function crumbs(path, go) {
  const list = h("ol", { class: "crumbs", "aria-label": t("Folder path") });
  // The disk root's name is "/": it gets a spoken name, and the separators between the
  // crumbs are drawn as "›" so that it does not read as one more separator.
  const item = (label, target) => h("li", {}, h("button", { type: "button", text: label,
    "aria-label": label === "/" ? t("Disk root") : null,
    onclick: () => go("files", target ? { path: target } : {}) }));
  list.append(item(t("Computer"), ""));
  if (!path) return list;
  let parts = [];
  try {
    parts = records(await command("splitfilepaths", { path }), "path").map((p) => p.value);
  } catch (error) {
    parts = [];
  }
  if (!parts.length) parts = path.startsWith("/") ? ["/", ...path.split("/").filter(Boolean)] : path.split("/").filter(Boolean);
  let sofar = "";
  for (const part of parts) {
    if (!part) continue;
    if (sofar === "") sofar = part;
    else sofar = sofar.endsWith("/") || sofar.endsWith("\\") ? sofar + part : sofar + "/" + part;
    list.append(item(part, sofar));
  }
  return list;
}

function rootsPanel() {
  const body = h("div");
  const panel = h("details", { class: "card", id: "roots" }, h("summary", { text: t("Shared folders") }), body);
  async function load() {
    fill(body, busy());
    try {
      const doc = await command("listroots");
      const enabled = doc.querySelector("meta > enableroots")?.textContent === "1";
      const roots = Array.from(doc.querySelectorAll("roots > root > path"), (p) => p.textContent);
      const toggle = h("input", { type: "checkbox", id: "roots-enable", checked: enabled });
      const limit = h("label", { class: "inline", for: "roots-enable" }, toggle, t("Limit access to these folders"));
      toggle.addEventListener("change", async () => {
        const outcome = await run("enableroots", { enable: toggle.checked ? "1" : "0" }).catch((e) => ({ result: 0, message: e.message }));
        if (outcome.result !== 1) toast(outcome.message || t("The change was refused."));
        load();
      });
      const input = h("input", { type: "text", id: "roots-new", placeholder: "/home/me/Pictures" });
      const error = h("p", { class: "error", role: "alert" });
      const add = h("form", { class: "actions" }, h("label", { for: "roots-new", text: t("Add a folder") }), input,
        h("button", { type: "submit", text: t("Add") }));
      add.addEventListener("submit", async (event) => {
        event.preventDefault();
        if (!input.value.trim()) return;
        const outcome = await run("addroot", { root: input.value.trim() }).catch((e) => ({ result: 0, message: e.message }));
        if (outcome.result !== 1) {
          error.textContent = outcome.message || t("The folder was not added (it may be listed already).");
          return;
        }
        await load();
        // While the limit is off the new folder changes nothing on screen: point at the switch.
        if (!enabled) document.getElementById("roots-off")?.classList.add("attention");
      });
      // While the limit is off, the list changes nothing yet: said beside the switch itself.
      const state = enabled
        ? h("div", { class: "roots-state" }, limit,
          h("p", { class: "hint", text: t("Only these folders and what lies below them can be reached.") }))
        : h("div", { class: "roots-state notice", id: "roots-off" },
          h("p", { text: t("The top level shows every disk until the limit is on.") }), limit);
      fill(body, state,
        roots.length ? h("ul", {}, roots.map((root) => h("li", {}, root, " ",
          h("button", { type: "button", text: t("Remove"), "aria-label": t("Remove {0}", root), onclick: async () => {
            const outcome = await run("removeroot", { root }).catch((e) => ({ result: 0, message: e.message }));
            if (outcome.result !== 1) toast(outcome.message || t("The folder was not removed."));
            load();
          } })))) : h("p", { text: t("No shared folders.") }),
        add, error);
    } catch (error) {
      fill(body, errorText(error.message));
    }
  }
  panel.addEventListener("toggle", () => { if (panel.open) load(); });
  return panel;
}

function zipButton(entry) {
  const status = h("span", { role: "status" });
  const button = h("button", { type: "button", text: t("Zip"), "aria-label": t("Download {0} as a zip file", entry.name) });
  button.addEventListener("click", async () => {
    button.disabled = true;
    status.className = "busy";
    status.textContent = t("Zipping…");
    try {
      const start = await run("startzip", { path: entry.path });
      if (start.result !== 1) throw new Error(start.message || t("The folder could not be zipped."));
      const id = start.message;
      for (;;) {
        await new Promise((resolve) => setTimeout(resolve, 700));
        const state = await run("zipstatus", { id });
        if (state.message) status.textContent = state.message;
        if (state.result === 1) break;
      }
      status.className = "";
      status.textContent = t("Ready");
      const link = h("a", { href: commandURL("downloadaszip", { id }), download: entry.name + ".zip", hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
    } catch (error) {
      status.className = "error";
      status.textContent = error.message;
    } finally {
      button.disabled = false;
    }
  });
  return h("span", {}, button, " ", status);
}

// What the upload road answers after a stored file: the service's text ("Upload Succeeded")
// or "OK"; refusals and errors are other texts.
function uploaded(request) {
  const text = request.responseText.trim();
  return request.status === 200 && (text.includes("Succeeded") || text === "OK");
}

function uploadPanel(service, path, done) {
  const input = h("input", { type: "file", multiple: true, id: "upload-files" });
  const list = h("ul", { class: "uploads", id: "upload-list" });
  const drop = h("div", { class: "drop", id: "upload-drop" },
    h("label", { for: "upload-files", text: t("Upload files to this folder") }), input,
    h("p", { class: "hint", text: t("or drop files here") }));
  for (const name of ["dragenter", "dragover"])
    drop.addEventListener(name, (event) => { event.preventDefault(); drop.classList.add("over"); });
  for (const name of ["dragleave", "drop"])
    drop.addEventListener(name, () => drop.classList.remove("over"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    enqueue(Array.from(event.dataTransfer.files));
  });
  input.addEventListener("change", () => { enqueue(Array.from(input.files)); input.value = ""; });

  // One request per file, one after the other: each file has its own bar and outcome, and
  // the service hears of each stored file.
  let queue = Promise.resolve();
  function enqueue(files) {
    if (!files.length) return;
    const rows = files.map((file) => {
      const bar = h("progress", { max: String(file.size || 1), value: "0", "aria-label": t("Upload of {0}", file.name) });
      const outcome = h("span", { role: "status", class: "hint", text: t("Waiting…") });
      list.append(h("li", {}, h("span", { class: "upload-name", text: file.name }), " ", bar, " ", outcome));
      return { file, bar, outcome };
    });
    for (const row of rows) queue = queue.then(() => send(row));
    queue = queue.then(done);
  }
  function send({ file, bar, outcome }) {
    return new Promise((resolve) => {
      const form = new FormData();
      form.append("file", file, file.name);
      const request = new XMLHttpRequest();
      // Files are stored as they come: a zip archive is not unpacked.
      request.open("POST", "/upload?" + formText({ appname: service, path, expandzip: "0" }));
      const progress = (event) => {
        if (event.lengthComputable && event.total) bar.value = (event.loaded / event.total) * bar.max;
      };
      request.upload.addEventListener("progress", progress);
      request.upload.addEventListener("load", progress);
      outcome.className = "busy";
      outcome.textContent = t("Uploading…");
      request.addEventListener("load", () => {
        if (uploaded(request)) {
          outcome.className = "ok";
          outcome.textContent = t("Uploaded");
        } else {
          // The road's own short refusal ("BAD UPLOAD PATH", the service's text), else the status.
          const text = request.responseText.trim();
          outcome.className = "error";
          outcome.textContent = request.status === 200 && text && text.length <= 200 && !text.startsWith("<")
            ? text : t("Upload failed ({0}).", request.status);
        }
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
  return h("section", { class: "card", id: "upload" }, drop, list);
}

/** Sends a file operation to the explorer service (its form in the body); its result. */
export async function explorerRun(operation, fields = {}) {
  let response;
  try {
    response = await fetch("/app/" + UPLOAD_SERVICE + "/" + encodeURIComponent(operation), {
      method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: formText(fields),
    });
  } catch (error) {
    return { type: operation, result: 0, message: t("The server cannot be reached.") };
  }
  const text = await response.text();
  const outcome = result(new DOMParser().parseFromString(text || "<empty/>", "application/xml"));
  return outcome || { type: operation, result: 0, message: t("The server answered {0}.", response.status) };
}

/** The folder's own path joined with a name. */
function childPath(folder, name) {
  return folder.endsWith("/") ? folder + name : folder + "/" + name;
}

/** The file operations of one folder: a new folder, and per entry rename, move, copy and
 * delete, each asked for in place; `status` tells how each ended, `reload` lists again. */
function fileOperations(path, status, reload) {
  const say = (text, kind) => {
    status.className = kind || "";
    status.textContent = text;
  };
  const outcome = async (operation, fields, done) => {
    const answer = await explorerRun(operation, fields);
    if (answer.result === 1) {
      say(done, "ok");
      reload();
    } else {
      say(answer.message || t("The operation failed."), "error");
    }
    return answer;
  };

  // The copy runs in the background: its status is asked until it has ended.
  async function followCopy(name) {
    say(t("Copying {0}…", name), "busy");
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      const answer = await explorerRun("copyfilestatus");
      if (answer.result !== 1) break;
    }
    say(t("Copy of {0} finished.", name), "ok");
    reload();
  }

  const nameInput = h("input", { type: "text", id: "new-folder-name", required: true });
  const newFolder = h("form", { class: "toolbar", id: "new-folder" },
    h("label", { for: "new-folder-name", text: t("New folder") }), nameInput,
    h("button", { type: "submit", text: t("Create") }));
  newFolder.addEventListener("submit", async (event) => {
    event.preventDefault();
    const name = nameInput.value.trim();
    if (!name) return;
    const answer = await outcome("createfolder", { path, name }, t("Folder {0} created.", name));
    if (answer.result === 1) nameInput.value = "";
  });

  /** Asks in place of the row's actions: a text field (when `initial` is given) and OK. */
  function ask(cell, label, initial, act) {
    const previous = Array.from(cell.childNodes);
    const restore = () => cell.replaceChildren(...previous);
    const id = "ask-" + Math.random().toString(36).slice(2);
    const input = initial === null ? null : h("input", { type: "text", id, value: initial, class: "ask-field" });
    const form = h("form", { class: "ask" },
      input ? h("label", { for: id, text: label }) : h("span", { text: label }), input || "",
      h("button", { type: "submit", class: "ask-ok", text: t("OK") }),
      h("button", { type: "button", text: t("Cancel"), onclick: restore }));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      await act(input ? input.value.trim() : "");
      restore();
    });
    cell.replaceChildren(form);
    if (input) input.focus();
  }

  /** The buttons of one entry. */
  function actions(entry, cell) {
    const button = (text, label, onclick) => h("button", { type: "button", class: "file-op", text, "aria-label": label, onclick });
    return [
      button(t("Rename"), t("Rename {0}", entry.name), () => ask(cell(), t("New name"), entry.name, (newname) =>
        newname && newname !== entry.name &&
        outcome("renamefile", { path, name: entry.name, newname }, t("{0} renamed.", entry.name)))),
      button(t("Move"), t("Move {0}", entry.name), () => ask(cell(), t("Move to folder"), path, (folder) =>
        folder && outcome("renameormove", { fromname: childPath(path, entry.name), toname: childPath(folder, entry.name) },
          t("{0} moved.", entry.name)))),
      button(t("Copy"), t("Copy {0}", entry.name), () => ask(cell(), t("Copy to folder"), path, async (folder) => {
        if (!folder) return;
        const answer = await explorerRun("copyfile", { path, name: entry.name, copyto: folder });
        if (answer.result === 1) followCopy(entry.name);
        else say(answer.message || t("The copy could not be started."), "error");
      })),
      button(t("Delete"), t("Delete {0}", entry.name), () => ask(cell(), t("Delete {0}?", entry.name), null, () =>
        outcome("deletefile", { path, name: entry.name }, t("{0} deleted.", entry.name)))),
    ];
  }
  return { newFolder, actions };
}

/** Shares the folder in one step through the file-sharing plug-in and offers its link. */
function shareButton(entry) {
  const status = h("span", { role: "status" });
  const button = h("button", { type: "button", text: t("Share"), "aria-label": t("Share {0}", entry.name), onclick: async () => {
    button.disabled = true;
    try {
      const { quickShare } = await import("/ui/portico/js/shares.js");
      const share = await quickShare(entry.path);
      status.textContent = share ? " " + (share.duplicate ? t("Already shared:") : t("Shared:")) + " " + share.shareurl : " " + t("Not shared.");
    } catch (error) {
      status.textContent = " " + t("Not shared.");
    }
    button.disabled = false;
  } });
  return h("span", {}, button, status);
}

export async function show(main, { session, params, go }) {
  const path = params.get("path") || "";
  const start = Math.max(0, parseInt(params.get("start") || "0", 10) || 0);
  const search = params.get("search") || "";
  let sortKey = sessionStorage.getItem("orvane-sort") || "name";
  let descending = sessionStorage.getItem("orvane-sort-desc") === "1";

  const listing = h("div", { id: "listing" }, busy());
  const sortSelect = h("select", { id: "sort-key" },
    [["name", t("Name")], ["size", t("Size")], ["modified", t("Modified")]].map(([value, text]) =>
      h("option", { value, text, selected: value === sortKey })));
  const order = h("button", { type: "button", id: "sort-order", "aria-pressed": String(descending),
    text: descending ? t("Descending") : t("Ascending") });
  const searchInput = h("input", { type: "search", id: "search", value: search, placeholder: t("Search this folder") });
  const searchForm = h("form", { role: "search", class: "toolbar" },
    h("label", { for: "search", text: t("Search") }), searchInput, h("button", { type: "submit", text: t("Search") }));
  searchForm.addEventListener("submit", (event) => {
    event.preventDefault();
    go("files", { ...(path ? { path } : {}), ...(searchInput.value ? { search: searchInput.value } : {}) });
  });

  // The listing, the path and the upload question go out together.
  const firstPage = request();
  firstPage.catch(() => {});  // load() reports its failure
  const pathCrumbs = crumbs(path, go);
  const service = path ? uploadService() : Promise.resolve("");
  fill(main, heading(t("Files")), await pathCrumbs, rootsPanel(),
    h("div", { class: "toolbar" }, h("label", { for: "sort-key", text: t("Sort by") }), sortSelect, order),
    searchForm, listing);
  const opsStatus = h("p", { role: "status", id: "file-ops-status" });
  let operations = null;
  service.then((name) => {
    if (!listing.isConnected) return;
    if (name) {
      main.insertBefore(uploadPanel(name, path, () => load()), listing);
      operations = fileOperations(path, opsStatus, () => load());
      main.insertBefore(h("section", { class: "card", id: "file-ops" }, operations.newFolder, opsStatus), listing);
      // A listing already shown gets the entries' buttons.
      if (listing.querySelector("table")) render();
    }
    // Settled: the service that takes uploads here, "" for none.
    listing.dataset.uploadService = name;
  });

  let entries = [];
  let total = 0;
  function render() {
    const rows = sortEntries(entries, sortKey, descending).map((entry) => {
      const folder = entry.type === "dir";
      const name = folder
        ? h("button", { type: "button", class: "open", title: entry.name, text: entry.name,
            onclick: () => go("files", { path: entry.path }) })
        : downloadLink(entry, entry.name, { class: "file", title: entry.name });
      const actions = [];
      if (folder && entry.isroot !== "1") actions.push(zipButton(entry));
      if (folder) actions.push(h("a", { href: "#photos?" + new URLSearchParams({ path: entry.path }), text: t("Photos") }));
      if (folder && session && session.portico) actions.push(shareButton(entry));
      if (!folder && isAudio(entry)) actions.push(h("a", { href: "#music?" + new URLSearchParams({ path: entry.path, name: entry.name }), text: t("Play") }));
      if (entry.isroot !== "1") actions.push(h("a", { href: "#records?" + new URLSearchParams({ path: entry.path }), text: t("Details"), "aria-label": t("Details of {0}", entry.name) }));
      const cell = h("td", { class: "col-actions" });
      if (operations && path && entry.isroot !== "1") actions.push(...operations.actions(entry, () => cell));
      cell.append(...actions.flatMap((a, i) => (i ? [" ", a] : [a])));
      return h("tr", {},
        h("td", { class: "col-name" }, name),
        h("td", { class: "col-size", text: folder ? "" : formatSize(entry.fullsize) }),
        h("td", { class: "col-modified", text: formatDate(entry.modifiedepoch) }),
        cell);
    });
    const table = h("table", { class: "listing" },
      h("caption", { class: "hint", text: total ? t("{0} items", total) : "" }),
      h("thead", {}, h("tr", {},
        h("th", { class: "col-name", scope: "col", text: t("Name") }),
        h("th", { class: "col-size", scope: "col", text: t("Size") }),
        h("th", { class: "col-modified", scope: "col", text: t("Modified") }),
        h("th", { class: "col-actions", scope: "col", text: t("Actions") }))),
      h("tbody", {}, rows));
    const pager = h("nav", { class: "pager", "aria-label": t("Pages") });
    if (path && total > PAGE) {
      const page = Math.floor(start / PAGE) + 1;
      const pages = Math.ceil(total / PAGE);
      const to = (s) => go("files", { path, start: String(s), ...(search ? { search } : {}) });
      pager.append(
        h("button", { type: "button", text: t("Previous"), disabled: start === 0, onclick: () => to(Math.max(0, start - PAGE)) }),
        h("span", { text: t("Page {0} of {1}", page, pages) }),
        h("button", { type: "button", text: t("Next"), disabled: page >= pages, onclick: () => to(start + PAGE) }));
    }
    fill(listing, entries.length ? table : h("p", { text: t("This folder is empty.") }), pager);
  }

  function request() {
    return command("getfilelist", path
      ? { path, start: String(start), limit: String(PAGE), ...(search ? { search } : {}) }
      : { path, ...(search ? { search } : {}) });
  }

  async function load(pending) {
    try {
      const doc = await (pending || request());
      if (doc.documentElement.nodeName === "filelistfail") throw new Error(t("The folder could not be listed."));
      entries = records(doc, "entry");
      const meta = doc.querySelector("entries > meta");
      total = meta && childText(meta, "total") ? parseInt(childText(meta, "total"), 10) : entries.length;
      render();
      // For measurements: when the first listing of this page load was on screen.
      if (!performance.getEntriesByName("orvane-listing").length) performance.mark("orvane-listing");
    } catch (error) {
      fill(listing, errorText(error.message));
    }
  }

  sortSelect.addEventListener("change", () => {
    sortKey = sortSelect.value;
    sessionStorage.setItem("orvane-sort", sortKey);
    render();
  });
  order.addEventListener("click", () => {
    descending = !descending;
    sessionStorage.setItem("orvane-sort-desc", descending ? "1" : "0");
    order.textContent = descending ? t("Descending") : t("Ascending");
    order.setAttribute("aria-pressed", String(descending));
    render();
  });
  await load(firstPage);
}
