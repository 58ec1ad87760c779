// Mail and activity: the mail this profile exchanges with the computers of its groups (a
// folder page by page, writing to a computer, deleting, marking read and sending the failed
// mail again) and the activity log (page by page, all of it or one level, deleting one entry
// or all). Each card appears only when the server offers its commands.
import { command, run, records, CommandError } from "../api.js";
import { h, fill, busy, errorText, field, setFieldError, heading, t } from "../ui.js";
import { act, card, optional, reporter } from "../cards.js";
import { peerName, typed } from "./groups.js";

const MAIL_PAGE = 10;
const ACTIVITY_PAGE = 20;
const POLL_MS = 5000;

function choice(id, label, options) {
  const select = h("select", { id, name: id },
    options.map(([value, text]) => h("option", { value, text })));
  return { wrap: h("div", { class: "inline-field" }, h("label", { for: id, text: label }), select), input: select };
}

/** Previous and next buttons of a paged list and the "1–10 of 25" between them. */
function pager(id, from, size, count, total, go) {
  const newer = h("button", { type: "button", text: t("Newer"), disabled: from === 0,
    onclick: () => go(Math.max(0, from - size)) });
  const older = h("button", { type: "button", text: t("Older"), disabled: from + size >= total,
    onclick: () => go(from + size) });
  return h("div", { class: "pager", id }, newer,
    h("span", { class: "hint", text: count ? t("{0}–{1} of {2}", from + 1, from + count, total) : "" }), older);
}

/** A mail's text as lines: the one markup it keeps is the line break. */
function mailText(text) {
  const lines = typed(text).split(/<br\s*\/?>/i);
  return h("p", { class: "mail-text" }, lines.flatMap((part, i) => (i ? [h("br"), part] : [part])));
}

// ---------------------------------------------------------------------------------------
// Mail

const FOLDERS = () => [
  ["INBOX", t("Received")],
  ["OUTBOX", t("Waiting to be sent")],
  ["SENT", t("Sent")],
  ["DELIVERED", t("Delivered")],
];

function mailState(status) {
  return {
    UNREAD: t("unread"), READ: t("read"), UNDELIVERED: t("waiting"), DELIVERYFAILED: t("not delivered"),
    SENT: t("sent"), DELIVERED: t("delivered"),
  }[status] || status;
}

/** POSTs mail `text` to the computers of `to` (identities separated by commas); its result. */
async function sendMail(to, text) {
  let response;
  try {
    response = await fetch("/core/sendmessage?topeerid=" + encodeURIComponent(to), {
      method: "POST", credentials: "same-origin", headers: { "Content-Type": "text/plain; charset=utf-8" },
      // Line breaks travel as the one markup the mail keeps.
      body: text.replace(/\r?\n/g, "<br>"),
    });
  } catch (error) {
    throw new CommandError("sendmessage", t("The server cannot be reached."));
  }
  const reply = new DOMParser().parseFromString(await response.text(), "application/xml");
  const result = reply.querySelector("commands > command > result");
  return result ? parseInt(result.textContent, 10) || 0 : 0;
}

function writeForm(line, peers, changed) {
  const list = h("datalist", { id: "mail-peers" });
  const to = field("mail-to", t("To (a computer’s identity; several separated by commas)"), "text",
    { required: true, autocomplete: "off", list: "mail-peers" });
  const text = h("textarea", { id: "mail-text", name: "mail-text", rows: 4, required: true });
  const send = h("button", { type: "submit", class: "primary", text: t("Send") });
  const form = h("form", { id: "mail-write" }, h("h3", { text: t("Write") }), to.wrap, list,
    h("div", {}, h("label", { for: "mail-text", text: t("Text") }), text), h("div", { class: "actions" }, send));
  form.fillPeers = (known) => fill(list, known.map((peer) => h("option", { value: peer.peerid, label: peerName(peer) })));
  form.fillPeers(peers);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    setFieldError(to, "");
    if (!to.input.value.trim()) {
      setFieldError(to, t("Give the computer’s identity."));
      to.input.focus();
      return;
    }
    act(send, line, async () => {
      const result = await sendMail(to.input.value.trim(), text.value);
      if (result === 2) {
        setFieldError(to, t("Not a computer’s identity."));
        return null;
      }
      if (result !== 1) return ["error", t("The mail was not sent.")];
      text.value = "";
      await changed();
      return ["ok", t("The mail is on its way.")];
    });
  });
  return form;
}

async function mailCard() {
  const line = reporter("mail-result");
  const folder = choice("mail-folder", t("Folder"), FOLDERS());
  let from = 0;
  let shown = null;
  const body = h("div", { id: "mail-list" }, busy());

  const button = (text, label, action) => {
    const b = h("button", { type: "button", text, "aria-label": label });
    b.addEventListener("click", () => act(b, line, async () => {
      const outcome = await action();
      await refresh(true);
      return outcome;
    }));
    return b;
  };

  const item = (mail) => {
    const incoming = folder.input.value === "INBOX";
    const who = incoming ? (typed(mail.fromname) || mail.frompeer) : (typed(mail.toname) || mail.topeer);
    const whoId = incoming ? mail.frompeerid : mail.topeerid;
    const actions = [];
    if (mail.status === "UNREAD")
      actions.push(button(t("Mark as read"), t("Mark the mail from {0} as read", who), async () =>
        ((await run("setmessageread", { messageid: mail.messageid })).result === 1 ? null : ["error", t("The mail was not marked.")])));
    if (mail.status === "DELIVERYFAILED")
      actions.push(button(t("Send again"), t("Send the mail to {0} again", who), async () =>
        ((await run("sendfailedmessages", { messageids: mail.messageid })).result === 1
          ? ["ok", t("The mail will be sent again.")] : ["error", t("The mail was not queued again.")])));
    actions.push(button(t("Delete"), incoming ? t("Delete the mail from {0}", who) : t("Delete the mail to {0}", who), async () =>
      ((await run("deletemessages", { messageids: mail.messageid })).result === 1
        ? ["ok", t("The mail is deleted.")] : ["error", t("The mail was not deleted.")])));
    return h("li", { class: "mail " + mail.status.toLowerCase(), "data-messageid": mail.messageid },
      h("div", { class: "mail-head" },
        h("span", { class: "peer-name", text: incoming ? t("From {0}", who) : t("To {0}", who) }), " ",
        h("span", { class: "peer-state", text: mailState(mail.status) }), " ",
        h("span", { class: "hint", text: mail.when })),
      h("p", { class: "hint peer-id", text: whoId }),
      mailText(mail.messagedetail),
      h("div", { class: "actions" }, actions));
  };

  async function refresh(force = false) {
    try {
      const doc = await command("getmessages", { type: folder.input.value, offset: from, recordlimit: MAIL_PAGE });
      const total = parseInt(doc.querySelector("messages > meta > totalrecords")?.textContent, 10) || 0;
      const mails = records(doc, "message");
      if (!mails.length && from > 0 && total > 0) {
        from = Math.max(0, Math.floor((total - 1) / MAIL_PAGE) * MAIL_PAGE);
        return refresh(true);
      }
      const key = folder.input.value + from + new XMLSerializer().serializeToString(doc);
      if (!force && key === shown) return;
      shown = key;
      const failed = mails.filter((mail) => mail.status === "DELIVERYFAILED").map((mail) => mail.messageid);
      fill(body,
        mails.length ? h("ul", { class: "mails" }, mails.map(item)) : h("p", { class: "hint", text: t("No mail here.") }),
        failed.length > 1 ? h("div", { class: "actions" }, button(t("Send every failed mail again"), t("Send every failed mail again"), async () =>
          ((await run("sendfailedmessages", { messageids: failed.join(",") })).result === 1
            ? ["ok", t("The mail will be sent again.")] : ["error", t("The mail was not queued again.")]))) : null,
        pager("mail-pager", from, MAIL_PAGE, mails.length, total, (next) => { from = next; refresh(true); }));
    } catch (error) {
      shown = null;
      fill(body, errorText(error.message));
    }
  }
  folder.input.addEventListener("change", () => { from = 0; refresh(true); });
  const [peersDoc] = await Promise.all([command("getusersforgroup", { groupid: "*" }).catch(() => null), refresh(true)]);
  const known = [];
  const seen = new Set();
  for (const peer of peersDoc ? records(peersDoc, "peer") : []) if (!seen.has(peer.peerid)) { seen.add(peer.peerid); known.push(peer); }
  const section = card("mail", t("Mail"), h("div", { class: "toolbar" }, folder.wrap), line, body,
    writeForm(line, known, () => refresh(true)));
  section.refresh = refresh;
  return section;
}

// ---------------------------------------------------------------------------------------
// Activity

const SOURCES = () => ({ 1: t("Storage"), 4: t("Plug-ins"), 5: t("Groups"), 7: t("Update"), 8: t("Log-in"), 9: t("Invitations") });

async function activityCard() {
  const line = reporter("activity-result");
  const level = choice("activity-level", t("Show"), [["", t("Everything")], ["2", t("Completed actions")], ["3", t("Failures and alarms")]]);
  let from = 0;
  let shown = null;
  const body = h("div", { id: "activity-list" }, busy());
  const load = () => (level.input.value
    ? command("getactivitybylevel", { start: from, num: ACTIVITY_PAGE, level: level.input.value })
    : command("getactivity", { start: from, num: ACTIVITY_PAGE, source: -1 }));

  async function refresh(force = false) {
    try {
      const doc = await load();
      const total = parseInt(doc.querySelector("activities > meta > total")?.textContent, 10) || 0;
      const items = records(doc, "activity");
      if (!items.length && from > 0 && total > 0) {
        from = Math.max(0, Math.floor((total - 1) / ACTIVITY_PAGE) * ACTIVITY_PAGE);
        return refresh(true);
      }
      const key = level.input.value + from + new XMLSerializer().serializeToString(doc);
      if (!force && key === shown) return;
      shown = key;
      const sources = SOURCES();
      fill(body, items.length ? h("ul", { class: "activities" }, items.map((item) => {
        const remove = h("button", { type: "button", text: t("Delete"), "aria-label": t("Delete the entry “{0}”", item.message) });
        remove.addEventListener("click", () => act(remove, line, async () => {
          const outcome = await run("deleteactivity", { itemid: item.id });
          await refresh(true);
          return outcome.result === 1 ? null : ["error", t("The entry was not deleted.")];
        }));
        return h("li", { class: "activity" + (item.level === "3" ? " warning" : ""), "data-id": item.id },
          h("span", { class: "activity-message", text: item.message }), " ",
          h("span", { class: "hint", text: [sources[item.source] || "", item.level === "3" ? t("failure or alarm") : "", item.elapsed]
            .filter(Boolean).join(" · ") }), " ", remove);
      })) : h("p", { class: "hint", text: t("The log is empty.") }),
      pager("activity-pager", from, ACTIVITY_PAGE, items.length, total, (next) => { from = next; refresh(true); }));
    } catch (error) {
      shown = null;
      fill(body, errorText(error.message));
    }
  }
  level.input.addEventListener("change", () => { from = 0; refresh(true); });
  const clear = h("button", { type: "button", id: "activity-clear", text: t("Delete the whole log") });
  clear.addEventListener("click", () => act(clear, line, async () => {
    if (!window.confirm(t("Delete every entry of the activity log?"))) return null;
    const outcome = await run("deleteallactivity");
    from = 0;
    await refresh(true);
    return outcome.result === 1 ? ["ok", t("The log is deleted.")] : ["error", t("The log was not deleted.")];
  }));
  await refresh(true);
  const section = card("activity", t("Activity"), h("div", { class: "toolbar" }, level.wrap, clear), line, body);
  section.refresh = refresh;
  return section;
}

export async function show(main) {
  fill(main, heading(t("Mail and activity")), busy());
  const cards = (await Promise.all([optional(mailCard), optional(activityCard)])).filter(Boolean);
  fill(main, heading(t("Mail and activity")), h("div", { id: "mail-screen" }, cards));
  if (!performance.getEntriesByName("orvane-mail").length) performance.mark("orvane-mail");
  let open = true;
  let timer = 0;
  const poll = async () => {
    if (!open) return;
    if (!document.hidden) for (const c of cards) if (c.refresh) await c.refresh().catch(() => null);
    if (open) timer = setTimeout(poll, POLL_MS);
  };
  timer = setTimeout(poll, POLL_MS);
  return () => { open = false; clearTimeout(timer); };
}
