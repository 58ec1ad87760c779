// The settings screen's cards for reaching this computer from elsewhere and for its data:
// remote access with its allowed computers and history, the relay, the application-store
// account and the copy of the data folder. Each card appears only when the server offers its
// commands; every change carries the form token of the system status, and a refused token is
// reported beside its form.
import { command, run, childText, records } from "../api.js";
import { h, fill, busy, errorText, field, setFieldError, t } from "../ui.js";
import { optional } from "../cards.js";

const kHistoryPage = 20;
const kBackupPollMs = 1000;

/**
 * The form token shared by these cards, kept on an element as a page's hidden field would be:
 * a screen left open until the server no longer accepts it is refused, and then gets a fresh one.
 */
export class FormToken {
  constructor(element) { this.element = element; }
  get value() { return this.element.dataset.token || ""; }
  async renew() {
    const status = (await command("getsystemstatus")).querySelector("systemstatus > status");
    this.element.dataset.token = status ? childText(status, "servertoken") : "";
  }
}

function accessCheckbox(id, label, checked) {
  const input = h("input", { id, name: id, type: "checkbox", checked });
  return { wrap: h("div", {}, h("label", { class: "inline", for: id }, input, label)), input };
}

/** The result line of a card and a function that writes it. */
function resultLine(id) {
  const line = h("p", { role: "status", id: id + "-result" });
  return [line, (className, text) => { line.className = className; line.textContent = text; }];
}

/**
 * A form of a card: `controls` and a submit button named `label` that runs `save()`. `save`
 * answers true (taken), false (the token was refused: a fresh one is fetched first) or a text
 * (refused for that reason). `done` is the text shown when it was taken.
 */
function accessForm(id, label, controls, save, done = t("Saved.")) {
  const [line, report] = resultLine(id);
  const button = h("button", { type: "submit", class: "primary", text: label });
  const form = h("form", { id: id + "-form" }, controls.map((c) => c.wrap), line,
    h("div", { class: "actions" }, button));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    report("", "");
    button.disabled = true;
    try {
      const outcome = await save();
      if (outcome === true) report("ok", done);
      else if (typeof outcome === "string") report("error", outcome);
      else report("error", t("Not saved: this form had expired. Check it and save again."));
    } catch (error) {
      report("error", error.message);
    } finally {
      button.disabled = false;
    }
  });
  return form;
}

function accessCard(id, title, ...children) {
  return h("section", { class: "card", id, "aria-labelledby": id + "-title" },
    h("h2", { id: id + "-title", text: title }), ...children);
}

async function configFlag(name, fallback) {
  const item = (await command("getconfigitem", { key: "PROFILE", name, defaultvalue: fallback }))
    .querySelector("configitems > configitem");
  return (item ? childText(item, "value") : fallback) === "1";
}

/** A computer's name as shown: its display name, else its user name, with its identity. */
function peerLabel(record) {
  const name = record.displayname || record.nickname || record.peerid;
  return name === record.peerid ? name : name + " (" + record.peerid + ")";
}

async function allowedList(token, refresh, report) {
  const found = records(await command("getremoteaccesslist"), "raauthorization");
  if (!found.length) return h("p", { class: "hint", id: "remoteaccess-allowed", text: t("No computer has been allowed yet.") });
  return h("ul", { class: "records", id: "remoteaccess-allowed" }, found.map((record) => {
    const label = peerLabel(record);
    const state = record.blocked === "1" ? t("blocked") : record.status === "1" ? t("online") : t("offline");
    return h("li", {}, h("span", { text: label }), " ", h("span", { class: "hint", text: state }), " ",
      h("button", {
        type: "button", text: t("Remove"), "aria-label": t("Remove {0}", label),
        onclick: async () => {
          report("", "");
          try {
            if ((await run("removeremoteaccesslistitem", { peerid: record.peerid, token: token.value })).result !== 1)
              report("error", t("{0} was not removed.", label));
          } catch (error) {
            report("error", error.message);
          }
          refresh();
        },
      }));
  }));
}

async function remoteAccessCard(token) {
  const [enabled, allowAll] = await Promise.all([configFlag("RemoteAccess", "0"), configFlag("RemoteAccessAllowAll", "1")]);
  const list = h("div", {}, busy());
  const [removed, report] = resultLine("remoteaccess-remove");
  const refresh = async () => {
    try {
      fill(list, await allowedList(token, refresh, report));
    } catch (error) {
      fill(list, errorText(error.message));
    }
  };
  await refresh();
  const on = accessCheckbox("remoteaccess-enabled", t("Let my computers use this one remotely"), enabled);
  const everyone = accessCheckbox("remoteaccess-allowall", t("Allow every computer of my groups, not only those listed"), allowAll);
  const switches = accessForm("remoteaccess", t("Save"), [on, everyone], async () => {
    for (const [operation, box] of [["enableremoteaccess", on], ["enableremoteaccessallowall", everyone]]) {
      if ((await run(operation, { enable: box.input.checked ? "1" : "0", token: token.value })).result !== 1) {
        await token.renew();
        return false;
      }
    }
    return true;
  });
  const peer = field("remoteaccess-peer", t("Computer’s identity (name@domain, as its Groups screen shows it)"), "text", { required: true, autocomplete: "off" });
  const add = accessForm("remoteaccess-add", t("Allow"), [peer], async () => {
    const outcome = await run("addremoteaccesslistitem", { peerid: peer.input.value.trim(), token: token.value });
    if (outcome.result !== 1) {
      setFieldError(peer, t("Not a computer’s identity, or allowed already."));
      return t("The computer was not added.");
    }
    setFieldError(peer, "");
    peer.input.value = "";
    await refresh();
    return true;
  });
  return accessCard("remoteaccess-card", t("Remote access"), switches,
    h("h3", { text: t("Computers allowed") }), list, removed, add);
}

async function historyCard(token) {
  let from = 0;
  const body = h("div", {});
  const [line, report] = resultLine("remotehistory");
  const pageOf = async () => {
    const doc = await command("getremoteaccesshistoryitems", { from, limit: kHistoryPage });
    const total = parseInt(doc.querySelector("remoteaccesshistory > meta > totalrecords")?.textContent, 10) || 0;
    return { total, items: records(doc, "item") };
  };
  const draw = async ({ total, items }) => {
    if (!total) return fill(body, h("p", { class: "hint", id: "remotehistory-list", text: t("Nobody has used remote access yet.") }));
    const older = h("button", { type: "button", text: t("Older"), disabled: from + kHistoryPage >= total,
      onclick: () => { from += kHistoryPage; load(); } });
    const newer = h("button", { type: "button", text: t("Newer"), disabled: from === 0,
      onclick: () => { from = Math.max(0, from - kHistoryPage); load(); } });
    const clear = h("button", { type: "button", id: "remotehistory-clear", text: t("Delete the history"),
      onclick: async () => {
        clear.disabled = true;
        try {
          const outcome = await run("deleteallremoteaccesshistoryitems", { token: token.value });
          if (outcome.result !== 1) report("error", t("The history was not deleted."));
          from = 0;
          await load();
        } catch (error) {
          report("error", error.message);
        } finally {
          clear.disabled = false;
        }
      } });
    return fill(body,
      h("ul", { class: "records", id: "remotehistory-list" }, items.map((item) =>
        h("li", {}, h("span", { text: item.date }), " ", h("span", { text: peerLabel(item) })))),
      h("p", { class: "hint", text: t("{0}–{1} of {2}", from + 1, from + items.length, total) }),
      h("div", { class: "actions" }, newer, older, clear));
  };
  const load = async () => {
    try {
      await draw(await pageOf());
    } catch (error) {
      fill(body, errorText(error.message));
    }
  };
  await draw(await pageOf());
  return accessCard("remotehistory-card", t("Remote access history"), body, line);
}

async function relayCard(token) {
  const status = (await command("getrelaystatus")).querySelector("statusdata > status");
  if (!status) throw new Error(t("The relay state could not be read."));
  const on = accessCheckbox("relay-enabled", t("Reach this computer through the relay when it cannot be reached directly"),
    childText(status, "enabled") === "1");
  const facts = h("dl", { class: "facts", id: "relay-state" },
    h("dt", { text: t("State") }),
    h("dd", { text: childText(status, "active") === "1" ? t("In use") : t("Not in use") }),
    childText(status, "message") ? [h("dt", { text: t("Message") }), h("dd", { text: childText(status, "message") })] : null,
    childText(status, "expiry") ? [h("dt", { text: t("Time left") }), h("dd", { text: childText(status, "expiry") })] : null);
  const form = accessForm("relay", t("Save"), [on], async () => {
    const outcome = await run(on.input.checked ? "enablerelay" : "disablerelay", { token: token.value });
    if (outcome.result === 1) return true;
    return outcome.message || t("The relay was not switched.");
  });
  return accessCard("relay-card", t("Relay"), facts, form);
}

async function storeCard(token) {
  const linked = await run("isorvanestorecredentialsset");
  const body = h("div", {});
  const card = accessCard("store-card", t("Application store account"), body);
  const showLinked = (user, note = "") => {
    const [line, report] = resultLine("store-unlink");
    if (note) report("ok", note);
    const unlink = h("button", { type: "button", id: "store-unlink", text: t("Unlink the account"),
      onclick: async () => {
        unlink.disabled = true;
        try {
          if ((await run("clearorvanestorecredentials", { token: token.value })).result === 1) showForm();
          else report("error", t("The account was not unlinked."));
        } catch (error) {
          report("error", error.message);
        } finally {
          unlink.disabled = false;
        }
      } });
    fill(body, h("dl", { class: "facts" }, h("dt", { text: t("Linked account") }), h("dd", { id: "store-user", text: user })),
      line, h("div", { class: "actions" }, unlink));
  };
  const showForm = () => {
    const user = field("store-username", t("Store user name"), "text", { required: true, autocomplete: "username" });
    const password = field("store-password", t("Store password"), "password", { required: true, autocomplete: "current-password" });
    fill(body, h("p", { class: "hint", text: t("No store account is linked.") }),
      accessForm("store", t("Link the account"), [user, password], async () => {
        const outcome = await run("setorvanestorecredentials",
          { username: user.input.value, password: password.input.value, token: token.value });
        if (outcome.result !== 1) return t("The store did not accept this name and password.");
        const now = await run("isorvanestorecredentialsset");
        // The form is replaced by the linked account, which says so.
        showLinked(now.message || user.input.value, t("The account is linked."));
        return true;
      }));
  };
  if (linked.result === 1) showLinked(linked.message);
  else showForm();
  return card;
}

async function backupCard(token) {
  const size = (await command("getapprootsize")).querySelector("profilesize > profiledata");
  const folder = field("backup-folder", t("Copy into this folder (it must exist)"), "text", { required: true, autocomplete: "off" });
  const [line, report] = resultLine("backup-state");
  let polling = false;
  const follow = async () => {
    if (polling) return;
    polling = true;
    try {
      while ((await run("getapprootbackupstatus")).result === 1) {
        report("", t("Copying…"));
        await new Promise((resolve) => setTimeout(resolve, kBackupPollMs));
      }
      report("ok", t("The copy has ended."));
    } catch (error) {
      report("error", error.message);
    } finally {
      polling = false;
    }
  };
  const form = accessForm("backup", t("Start the copy"), [folder, { wrap: line }], async () => {
    const outcome = await run("startapprootbackup", { foldername: folder.input.value.trim(), token: token.value });
    if (outcome.result !== 1) return t("The copy was not started: the folder must exist, lie outside the data folder, and no other copy may be running.");
    follow();
    return true;
  }, t("The copy has started."));
  const running = (await run("getapprootbackupstatus")).result === 1;
  if (running) follow();
  return accessCard("backup-card", t("Copy of the data folder"),
    size ? h("dl", { class: "facts" }, h("dt", { text: t("Size of the data folder") }),
      h("dd", { id: "backup-size", text: childText(size, "readablesize") })) : null,
    form);
}

/** The cards the server offers, in the order shown, sharing `token`. */
export async function accessCards(token) {
  const cards = await Promise.all([remoteAccessCard, historyCard, relayCard, storeCard, backupCard]
    .map((make) => optional(() => make(token))));
  return cards.filter(Boolean);
}
