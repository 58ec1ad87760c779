// Web shares: the owner's folders that guests open in a browser. Served from the portico
// plug-in's own archive ("/ui/portico/") and opened as a screen of the owner's interface,
// whose page-building helpers and texts it shares.
import { childText, formText, records } from "/ui/core/js/api.js";
import { h, fill, busy, errorText, heading, field, setFieldError, toast, t } from "/ui/core/js/ui.js";

// The commands that read their form from the request body; the others read the query.
const BODY = new Set(["addshare", "updateshare", "quickshare", "sendsharetoemail"]);
const PAGE = 10;

/** Sends a command of the plug-in and returns its reply as an XML document. */
export async function portico(operation, fields = {}) {
  const query = formText(fields);
  const post = BODY.has(operation);
  const response = await fetch("/app/portico/" + encodeURIComponent(operation) + (!post && query ? "?" + query : ""), post
    ? { method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: query }
    : { credentials: "same-origin" });
  const text = await response.text();
  const doc = new DOMParser().parseFromString(text.trim() || "<empty/>", "application/xml");
  if (doc.getElementsByTagName("parsererror").length) throw new Error(t("The server’s answer was not understood."));
  return doc;
}

/** True when a status reply says the command was done. */
function done(doc) {
  const command = doc.querySelector("commands > command");
  return !!command && childText(command, "result") === "1";
}

/** The reason a status reply gives for a refusal ("" when it gives none). */
function refusal(doc) {
  const command = doc.querySelector("commands > command");
  return command ? childText(command, "message") : "";
}

/** Shares the folder in one step (public, never expires); the reply's share, or null. */
export async function quickShare(path) {
  const doc = await portico("quickshare", { sharelocation: path });
  const share = records(doc, "share")[0] || null;
  if (share) share.duplicate = !!doc.querySelector("shares > meta > duplicate");
  return share;
}

/** Only addresses of this system's kind become links. */
function safeLink(url, text) {
  return /^(https?:\/\/|\/)/.test(url) ? h("a", { href: url, text: text || url, rel: "noopener" }) : h("span", { text: url });
}

async function copyLink(url) {
  try {
    await navigator.clipboard.writeText(url);
    toast(t("Link copied."));
  } catch (error) {
    toast(t("Copy the link: {0}", url));
  }
}

const viewModes = () => [["GALLERY", t("Gallery")], ["MUSIC", t("Music list")], ["LIST", t("File list")]];

function viewModeSelect(id, current) {
  return h("select", { id, name: id }, viewModes().map(([value, label]) =>
    h("option", { value, text: label, selected: value === current })));
}

export async function show(main) {
  fill(main, heading(t("Shares")), busy());
  const list = h("div", { id: "share-list" }, busy());
  const history = h("section", { class: "card share-history", id: "share-history" });
  let shares = [];

  async function load() {
    try {
      shares = records(await portico("getshares"), "share");
      fill(list, shares.length ? h("ul", { class: "shares" }, shares.map(shareItem)) : h("p", { text: t("No shares yet.") }));
    } catch (error) {
      fill(list, errorText(error.message));
    }
  }

  function shareItem(share) {
    const details = h("div", { class: "share-details" });
    const pub = h("input", { type: "checkbox", id: "public-" + share.shareid, checked: share.allowpublicaccess !== "0" });
    pub.addEventListener("change", async () => {
      const doc = await portico("setallowpublicaccess", { shareid: share.shareid, allowpublicaccess: pub.checked ? 1 : 0 });
      if (!done(doc)) { pub.checked = !pub.checked; toast(t("Not changed.")); }
      share.allowpublicaccess = pub.checked ? "1" : "0";
    });
    const open = (builder) => () => fill(details, builder(share, details));
    return h("li", { class: "card share" },
      h("strong", { class: "share-name", text: share.sharename }), " ",
      share.isvalid === "1" ? "" : h("span", { class: "error", text: t("Folder missing") }),
      h("div", { class: "hint", text: share.sharelocation }),
      h("div", {}, safeLink(share.shareurl)),
      h("label", { class: "inline", for: pub.id }, pub, t("Anyone with the link may open it")),
      h("div", { class: "actions" },
        h("button", { type: "button", text: t("Copy link"), onclick: () => copyLink(share.shareurl) }), " ",
        h("button", { type: "button", text: t("Mail link"), onclick: open(mailForm) }), " ",
        h("button", { type: "button", text: t("Guests"), "aria-label": t("Guests of {0}", share.sharename), onclick: open(guestPanel) }), " ",
        h("button", { type: "button", text: t("Pre-cache images"), "aria-label": t("Pre-cache the images of {0}", share.sharename), onclick: open(preCachePanel) }), " ",
        h("button", { type: "button", text: t("Edit"), "aria-label": t("Edit {0}", share.sharename), onclick: open(editForm) }), " ",
        h("button", { type: "button", text: t("Delete"), "aria-label": t("Delete {0}", share.sharename), onclick: async () => {
          if (!window.confirm(t("Delete the share {0}? The folder stays.", share.sharename))) return;
          const doc = await portico("deleteshare", { shareid: share.shareid });
          if (!done(doc)) toast(t("Not deleted."));
          load();
        } })),
      details);
  }

  function editForm(share) {
    const name = field("edit-name-" + share.shareid, t("Share name"), "text", { value: share.sharename });
    const until = field("edit-until-" + share.shareid, t("Expires (YYYY-MM-DD hh:mm:ss, UTC; empty: never)"), "text", { value: share.validityperiod });
    const mode = viewModeSelect("edit-mode-" + share.shareid, share.viewmode);
    const form = h("form", {}, name.wrap, h("label", { for: mode.id, text: t("Shown as") }), mode, until.wrap,
      h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: t("Save") })));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      setFieldError(name, "");
      // Only what the form shows: the share keeps the stored value of every other field (its
      // size limit, picture sizes and public access).
      const doc = await portico("updateshare", { shareid: share.shareid, sharename: name.input.value, sharelocation: share.sharelocation,
        viewmode: mode.value, validityperiod: until.input.value });
      if (records(doc, "share").length) load();
      else if (refusal(doc)) { setFieldError(name, refusal(doc)); name.input.focus(); }
      else toast(t("Not saved."));
    });
    return form;
  }

  function guestPanel(share, details) {
    const box = h("div", { class: "share-guests" }, busy());
    (async () => {
      const holders = records(await portico("getusersforshare", { shareid: share.shareid }), "user");
      const others = records(await portico("getaddusersforshare", { shareid: share.shareid }), "user");
      const rows = await Promise.all(holders.map(async (guest) => {
        const access = await portico("getuseraccessforshare", { shareid: share.shareid, userid: guest.userid });
        const write = h("input", { type: "checkbox", id: "write-" + share.shareid + "-" + guest.userid,
          checked: access.querySelector("writemode") && access.querySelector("writemode").textContent === "1" });
        write.addEventListener("change", async () => {
          const doc = await portico("setuseraccessforshare", { shareid: share.shareid, userid: guest.userid, write: write.checked ? 1 : 0 });
          if (!done(doc)) { write.checked = !write.checked; toast(t("Not changed.")); }
        });
        return h("li", {}, h("strong", { text: guest.username }), " ",
          h("label", { class: "inline", for: write.id }, write, t("May add files")), " ",
          h("button", { type: "button", text: t("Remove"), "aria-label": t("Remove {0}", guest.username), onclick: async () => {
            await portico("deleteuserfromshare", { shareid: share.shareid, userid: guest.userid });
            fill(details, guestPanel(share, details));
          } }));
      }));
      const pick = h("select", { id: "add-guest-" + share.shareid }, others.map((guest) => h("option", { value: guest.userid, text: guest.username })));
      fill(box, rows.length ? h("ul", {}, rows) : h("p", { text: t("No guest may open it yet.") }),
        others.length ? h("div", { class: "actions" }, h("label", { for: pick.id, text: t("Add a guest") }), pick, " ",
          h("button", { type: "button", text: t("Add"), onclick: async () => {
            await portico("addusertoshare", { shareid: share.shareid, userid: pick.value });
            fill(details, guestPanel(share, details));
          } })) : h("p", { class: "hint", text: t("Add guests on the Guests screen.") }));
    })().catch((error) => fill(box, errorText(error.message)));
    return box;
  }

  // Thumbnails and view images made ahead for the share's gallery, with progress and cancel.
  function preCachePanel(share, details) {
    const bar = h("progress", { id: "precache-bar-" + share.shareid, max: 1, value: 0 });
    const state = h("p", { role: "status", id: "precache-state-" + share.shareid, text: t("Listing the pictures…") });
    const cancel = h("button", { type: "button", text: t("Cancel"), "aria-label": t("Cancel the pre-cache of {0}", share.sharename) });
    let timer = 0;
    let cancelled = false;
    async function poll() {
      timer = 0;
      if (cancelled) return;
      if (!bar.isConnected) return;  // the panel or the screen was left
      try {
        const doc = await portico("getcachestatus");
        const number = (name) => parseInt((doc.querySelector("cachestatus > " + name) || {}).textContent, 10) || 0;
        const total = number("total");
        const completed = number("completed");
        bar.max = Math.max(total, 1);
        bar.value = Math.min(completed, total);
        state.textContent = t("{0} of {1} pictures ready", Math.min(completed, total), total);
        if (completed >= total) { cancel.disabled = true; return; }
        timer = window.setTimeout(poll, 1000);
      } catch (error) {
        state.textContent = error.message;
      }
    }
    cancel.addEventListener("click", async () => {
      cancelled = true;
      window.clearTimeout(timer);
      cancel.disabled = true;
      const doc = await portico("cancelcaching");
      state.textContent = done(doc) ? t("Pre-cache cancelled.") : t("Not cancelled.");
    });
    (async () => {
      const doc = await portico("startcaching", { sharename: share.sharename });
      if (!doc.querySelector("images")) toast(t("A pre-cache is already running; its progress is shown."));
      poll();
    })().catch((error) => { state.textContent = error.message; });
    return h("div", { class: "share-precache" }, h("label", { for: bar.id, text: t("Pictures made ready") }), bar, state,
      h("div", { class: "actions" }, cancel));
  }

  function mailForm(share) {
    const from = field("mail-from-" + share.shareid, t("Your name"), "text");
    const to = field("mail-to-" + share.shareid, t("Send to (e-mail address)"), "email");
    const reply = field("mail-reply-" + share.shareid, t("Your e-mail address"), "email");
    const message = h("textarea", { id: "mail-message-" + share.shareid, rows: 3 });
    const guest = h("select", { id: "mail-guest-" + share.shareid });
    const pub = share.allowpublicaccess !== "0";
    const status = h("p", { role: "status" });
    const form = h("form", {}, from.wrap, to.wrap, reply.wrap, h("label", { for: message.id, text: t("Message") }), message,
      pub ? "" : h("div", {}, h("label", { for: guest.id, text: t("Guest who opens it") }), guest),
      h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: t("Send") })), status);
    if (!pub) portico("getusersforshare", { shareid: share.shareid }).then((doc) =>
      fill(guest, records(doc, "user").map((g) => h("option", { value: g.userid, text: g.username }))));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const doc = await portico("sendsharetoemail", { message: message.value, from: from.input.value, sharename: share.sharename,
        toemailid: to.input.value, replyto: reply.input.value, url: share.shareurl, publicshare: pub ? "true" : "false",
        userid: pub ? "" : guest.value });
      const sent = doc.querySelector("emailstatus > status");
      const reason = doc.querySelector("emailstatus > reason");
      status.textContent = sent && sent.textContent === "1" ? t("Sent.")
        : (reason && reason.textContent) || t("Not sent.");
    });
    return form;
  }

  // The history of guest downloads and uploads, a page at a time.
  let offset = 0;
  const filter = h("select", { id: "history-filter" },
    h("option", { value: "", text: t("Downloads and uploads") }),
    h("option", { value: "DL", text: t("Downloads") }), h("option", { value: "UL", text: t("Uploads") }));
  filter.addEventListener("change", () => { offset = 0; loadHistory(); });
  const rows = h("div", { id: "history-rows" });
  async function loadHistory() {
    try {
      const doc = await portico("gethistory", { offset, max: PAGE, shareid: -1, filter: filter.value });
      const total = parseInt((doc.querySelector("histories > meta > totalrecords") || {}).textContent, 10) || 0;
      const items = records(doc, "history");
      fill(rows, items.length ? h("table", {},
        h("thead", {}, h("tr", {}, [t("When"), t("Guest"), t("File"), t("Size")].map((text) => h("th", { scope: "col", text })))),
        h("tbody", {}, items.map((item) => h("tr", {}, [item.date, item.username, item.sharelocation, item.filesize].map((text) => h("td", { text }))))))
        : h("p", { text: t("Nothing was downloaded or uploaded yet.") }),
        h("div", { class: "actions pager" },
          h("button", { type: "button", text: t("Previous"), disabled: offset === 0, onclick: () => { offset = Math.max(0, offset - PAGE); loadHistory(); } }),
          h("span", { text: t("{0}–{1} of {2}", total ? offset + 1 : 0, Math.min(offset + PAGE, total), total) }),
          h("button", { type: "button", text: t("Next"), disabled: offset + PAGE >= total, onclick: () => { offset += PAGE; loadHistory(); } })));
    } catch (error) {
      fill(rows, errorText(error.message));
    }
  }
  fill(history, h("h2", { text: t("History") }), h("label", { for: filter.id, text: t("Show") }), filter, rows,
    h("div", { class: "actions" },
      h("button", { type: "button", text: t("Clear history"), onclick: async () => {
        if (!done(await portico("clearhistory"))) toast(t("Not cleared."));
        offset = 0;
        loadHistory();
      } }), " ",
      h("button", { type: "button", text: t("Clear image cache"), onclick: async () => {
        toast(done(await portico("clearcache")) ? t("Image cache cleared.") : t("Not cleared."));
      } })));

  // A new share.
  const name = field("share-name", t("Share name"), "text", { autocomplete: "off" });
  const path = field("share-path", t("Folder or file on this computer"), "text", { autocomplete: "off" });
  const mode = viewModeSelect("share-mode", "GALLERY");
  const until = field("share-until", t("Expires (YYYY-MM-DD hh:mm:ss, UTC; empty: never)"), "text");
  const add = h("form", { class: "card", id: "share-form" }, h("h2", { text: t("Share a folder") }), name.wrap, path.wrap,
    h("label", { for: mode.id, text: t("Shown as") }), mode, until.wrap,
    h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: t("Share") })));
  add.addEventListener("submit", async (event) => {
    event.preventDefault();
    setFieldError(name, "");
    const doc = await portico("addshare", { sharename: name.input.value, sharelocation: path.input.value,
      viewmode: mode.value, validityperiod: until.input.value });
    if (records(doc, "share").length) { add.reset(); load(); }
    else if (refusal(doc)) { setFieldError(name, refusal(doc)); name.input.focus(); }
    else toast(t("Not shared: the name or the folder may be taken, or the folder is not one you may share."));
  });

  // The two settings.
  const guide = h("input", { type: "checkbox", id: "setting-showgs" });
  // The stored value "DEFAULT_IMAGE" stands for the standard picture: the field shows it empty.
  const header = field("setting-header", t("Page header of the shares"), "text",
    { placeholder: t("The standard picture") });
  const settings = h("section", { class: "card", id: "share-settings" }, h("h2", { text: t("Settings") }),
    h("label", { class: "inline", for: guide.id }, guide, t("Show the getting-started guide")), header.wrap,
    h("div", { class: "actions" }, h("button", { type: "button", text: t("Save"), onclick: async () => {
      const stored = done(await portico("setshowgs", { show: guide.checked ? 1 : 0 }))
        && done(await portico("setcustomheader", { customheader: header.input.value.trim() || "DEFAULT_IMAGE" }));
      toast(stored ? t("Saved.") : t("Not saved."));
    } })));
  Promise.all([portico("showgs"), portico("getcustomheader")]).then(([gs, custom]) => {
    guide.checked = done(gs);
    const stored = (custom.querySelector("customheader") || {}).textContent || "";
    header.input.value = stored === "DEFAULT_IMAGE" ? "" : stored;
  }).catch(() => null);

  fill(main, heading(t("Shares")), list, add, history, settings);
  await Promise.all([load(), loadHistory()]);
}
