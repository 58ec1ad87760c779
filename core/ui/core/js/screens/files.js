// Files: the shared folders (roots), folders page by page with sorting and search, the path
// as breadcrumbs, downloads of files and of whole folders as zip files, and uploads when a
// service takes them.
import { command, commandURL, run, records, childText, Unavailable } from "../api.js";
import { h, fill, busy, errorText, heading, formatSize, formatDate, toast } from "../ui.js";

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
  const list = h("ol", { class: "crumbs", "aria-label": "Folder path" });
  const item = (label, target) => h("li", {}, h("button", { type: "button", text: label,
    onclick: () => go("files", target ? { path: target } : {}) }));
  list.append(item("Computer", ""));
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
  const panel = h("details", { class: "card", id: "roots" }, h("summary", { text: "Shared folders" }), body);
  async function load() {
    fill(body, busy());
    try {
      const doc = await command("listroots");
      const enabled = doc.querySelector("meta > enableroots")?.textContent === "1";
      const roots = Array.from(doc.querySelectorAll("roots > root > path"), (p) => p.textContent);
      const toggle = h("input", { type: "checkbox", id: "roots-enable", checked: enabled });
      toggle.addEventListener("change", async () => {
        const outcome = await run("enableroots", { enable: toggle.checked ? "1" : "0" }).catch((e) => ({ result: 0, message: e.message }));
        if (outcome.result !== 1) toast(outcome.message || "The change was refused.");
        load();
      });
      const input = h("input", { type: "text", id: "roots-new", placeholder: "/home/me/Pictures" });
      const error = h("p", { class: "error", role: "alert" });
      const add = h("form", { class: "actions" }, h("label", { for: "roots-new", text: "Add a folder" }), input,
        h("button", { type: "submit", text: "Add" }));
      add.addEventListener("submit", async (event) => {
        event.preventDefault();
        if (!input.value.trim()) return;
        const outcome = await run("addroot", { root: input.value.trim() }).catch((e) => ({ result: 0, message: e.message }));
        if (outcome.result === 1) load();
        else error.textContent = outcome.message || "The folder was not added (it may be listed already).";
      });
      fill(body,
        h("p", { class: "hint", text: "When sharing is limited, only these folders and what lies below them can be reached." }),
        h("label", { class: "inline", for: "roots-enable" }, toggle, "Limit access to these folders"),
        roots.length ? h("ul", {}, roots.map((root) => h("li", {}, root, " ",
          h("button", { type: "button", text: "Remove", "aria-label": "Remove " + root, onclick: async () => {
            const outcome = await run("removeroot", { root }).catch((e) => ({ result: 0, message: e.message }));
            if (outcome.result !== 1) toast(outcome.message || "The folder was not removed.");
            load();
          } })))) : h("p", { text: "No shared folders." }),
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
  const button = h("button", { type: "button", text: "Zip", "aria-label": "Download " + entry.name + " as a zip file" });
  button.addEventListener("click", async () => {
    button.disabled = true;
    status.className = "busy";
    status.textContent = "Zipping…";
    try {
      const start = await run("startzip", { path: entry.path });
      if (start.result !== 1) throw new Error(start.message || "The folder could not be zipped.");
      const id = start.message;
      for (;;) {
        await new Promise((resolve) => setTimeout(resolve, 700));
        const state = await run("zipstatus", { id });
        if (state.message) status.textContent = state.message;
        if (state.result === 1) break;
      }
      status.className = "";
      status.textContent = "Ready";
      const link = h("a", { href: commandURL("downloadaszip", { id }), download: entry.name + ".zip", hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
    } catch (error) {
      status.className = "error";
      status.textContent = error instanceof Unavailable ? "Zip downloads are not available." : error.message;
    } finally {
      button.disabled = false;
    }
  });
  return h("span", {}, button, " ", status);
}

function uploadPanel(service, path, done) {
  const input = h("input", { type: "file", multiple: true, id: "upload-files" });
  const list = h("ul", { class: "uploads", id: "upload-list" });
  const drop = h("div", { class: "drop", id: "upload-drop" },
    h("label", { for: "upload-files", text: "Upload files to this folder" }), input,
    h("p", { class: "hint", text: "or drop files here" }));
  for (const name of ["dragenter", "dragover"])
    drop.addEventListener(name, (event) => { event.preventDefault(); drop.classList.add("over"); });
  for (const name of ["dragleave", "drop"])
    drop.addEventListener(name, () => drop.classList.remove("over"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    send(Array.from(event.dataTransfer.files));
  });
  input.addEventListener("change", () => { send(Array.from(input.files)); input.value = ""; });
  function send(files) {
    if (!files.length) return;
    const bar = h("progress", { max: "100", value: "0", "aria-label": "Upload progress" });
    const label = h("span", { text: files.map((f) => f.name).join(", ") });
    const outcome = h("span", { role: "status" });
    list.append(h("li", {}, label, " ", bar, " ", outcome));
    const form = new FormData();
    for (const file of files) form.append("file", file, file.name);
    const request = new XMLHttpRequest();
    request.open("POST", "/upload?appname=" + encodeURIComponent(service) + "&path=" + encodeURIComponent(path));
    request.upload.addEventListener("progress", (event) => {
      if (event.lengthComputable) bar.value = Math.round((event.loaded / event.total) * 100);
    });
    request.addEventListener("load", () => {
      const text = request.responseText.trim();
      bar.value = 100;
      if (request.status === 200 && !text.startsWith("FAILED") && !/^(BAD|TIMEOUT)/.test(text)) {
        outcome.className = "ok";
        outcome.textContent = "Uploaded";
      } else {
        outcome.className = "error";
        outcome.textContent = text || "Upload failed (" + request.status + ")";
      }
      done();
    });
    request.addEventListener("error", () => {
      outcome.className = "error";
      outcome.textContent = "Upload failed: the connection broke.";
    });
    request.send(form);
  }
  return h("section", { class: "card" }, drop, list);
}

export async function show(main, { params, go }) {
  const path = params.get("path") || "";
  const start = Math.max(0, parseInt(params.get("start") || "0", 10) || 0);
  const search = params.get("search") || "";
  let sortKey = sessionStorage.getItem("orvane-sort") || "name";
  let descending = sessionStorage.getItem("orvane-sort-desc") === "1";

  const listing = h("div", { id: "listing" }, busy());
  const sortSelect = h("select", { id: "sort-key" },
    [["name", "Name"], ["size", "Size"], ["modified", "Modified"]].map(([value, text]) =>
      h("option", { value, text, selected: value === sortKey })));
  const order = h("button", { type: "button", id: "sort-order", "aria-pressed": String(descending),
    text: descending ? "Descending" : "Ascending" });
  const searchInput = h("input", { type: "search", id: "search", value: search, placeholder: "Search this folder" });
  const searchForm = h("form", { role: "search", class: "toolbar" },
    h("label", { for: "search", text: "Search" }), searchInput, h("button", { type: "submit", text: "Search" }));
  searchForm.addEventListener("submit", (event) => {
    event.preventDefault();
    go("files", { ...(path ? { path } : {}), ...(searchInput.value ? { search: searchInput.value } : {}) });
  });

  // The listing, the path and the upload question go out together.
  const firstPage = request();
  firstPage.catch(() => {});  // load() reports its failure
  const pathCrumbs = crumbs(path, go);
  const service = path ? uploadService() : Promise.resolve("");
  fill(main, heading("Files"), await pathCrumbs, rootsPanel(),
    h("div", { class: "toolbar" }, h("label", { for: "sort-key", text: "Sort by" }), sortSelect, order),
    searchForm, listing);
  service.then((name) => {
    if (name && listing.isConnected) main.insertBefore(uploadPanel(name, path, () => load()), listing);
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
      if (folder) actions.push(h("a", { href: "#photos?" + new URLSearchParams({ path: entry.path }), text: "Photos" }));
      if (!folder && isAudio(entry)) actions.push(h("a", { href: "#music?" + new URLSearchParams({ path: entry.path, name: entry.name }), text: "Play" }));
      if (entry.isroot !== "1") actions.push(h("a", { href: "#records?" + new URLSearchParams({ path: entry.path }), text: "Details", "aria-label": "Details of " + entry.name }));
      return h("tr", {},
        h("td", { class: "col-name" }, name),
        h("td", { class: "col-size", text: folder ? "" : formatSize(entry.fullsize) }),
        h("td", { class: "col-modified", text: formatDate(entry.modifiedepoch) }),
        h("td", { class: "col-actions" }, actions.flatMap((a, i) => (i ? [" ", a] : [a]))));
    });
    const table = h("table", { class: "listing" },
      h("caption", { class: "hint", text: total ? total + " items" : "" }),
      h("thead", {}, h("tr", {},
        h("th", { class: "col-name", scope: "col", text: "Name" }),
        h("th", { class: "col-size", scope: "col", text: "Size" }),
        h("th", { class: "col-modified", scope: "col", text: "Modified" }),
        h("th", { class: "col-actions", scope: "col", text: "Actions" }))),
      h("tbody", {}, rows));
    const pager = h("nav", { class: "pager", "aria-label": "Pages" });
    if (path && total > PAGE) {
      const page = Math.floor(start / PAGE) + 1;
      const pages = Math.ceil(total / PAGE);
      const to = (s) => go("files", { path, start: String(s), ...(search ? { search } : {}) });
      pager.append(
        h("button", { type: "button", text: "Previous", disabled: start === 0, onclick: () => to(Math.max(0, start - PAGE)) }),
        h("span", { text: "Page " + page + " of " + pages }),
        h("button", { type: "button", text: "Next", disabled: page >= pages, onclick: () => to(start + PAGE) }));
    }
    fill(listing, entries.length ? table : h("p", { text: "This folder is empty." }), pager);
  }

  function request() {
    return command("getfilelist", path
      ? { path, start: String(start), limit: String(PAGE), ...(search ? { search } : {}) }
      : { path, ...(search ? { search } : {}) });
  }

  async function load(pending) {
    try {
      const doc = await (pending || request());
      if (doc.documentElement.nodeName === "filelistfail") throw new Error("The folder could not be listed.");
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
    order.textContent = descending ? "Descending" : "Ascending";
    order.setAttribute("aria-pressed", String(descending));
    render();
  });
  await load(firstPage);
}
