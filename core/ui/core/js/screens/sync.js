// Sync: where the sync plug-in runs, its store, the sync client it serves on this computer
// (started and stopped here), which folder that client keeps in step with which computer (this
// one's own server: what syncing between computers is and is not) and its last result, the
// newest sync activity, and the guest users allowed to sync. The bar offers the screen while
// the plug-in is started, and says why it is not started otherwise; each card appears only
// when its commands answer. The plug-in's operations take no form token.
import { command, childText, formText, records, result, CommandError, Unavailable } from "../api.js";
import { h, fill, busy, errorText, heading, t } from "../ui.js";
import { card, optional, reporter } from "../cards.js";

// How often the client's state and activity are read again while the screen is shown.
const REFRESH_MS = 3000;

/**
 * Sends an operation of the sync plug-in ("/app/sync/<operation>", its fields in the query)
 * and returns its reply as an XML document. A reply that is only a refusal (a command result
 * of 0 where `root` was asked for) throws: with its reason, or as not offered when it gives
 * none (the plug-in's answer to an operation it lacks).
 */
export async function syncCommand(operation, fields = {}, root = "") {
  const query = formText(fields);
  let response;
  try {
    response = await fetch("/app/sync/" + encodeURIComponent(operation) + (query ? "?" + query : ""),
      { credentials: "same-origin" });
  } catch (error) {
    throw new CommandError(operation, t("The server cannot be reached."));
  }
  const text = await response.text();
  const doc = text.trim() ? new DOMParser().parseFromString(text, "application/xml") : null;
  if (!doc || doc.getElementsByTagName("parsererror").length) {
    throw new CommandError(operation, response.ok ? t("The server’s answer was not understood.")
      : t("The server answered {0}.", response.status), response.status);
  }
  if (doc.documentElement.nodeName === "unknownoperation")
    throw new Unavailable(operation, t("This server does not offer this yet."));
  if (root && doc.documentElement.nodeName !== root) {
    const outcome = result(doc);
    if (outcome && outcome.message) throw new CommandError(operation, outcome.message);
    throw new Unavailable(operation, t("This server does not offer this yet."));
  }
  return doc;
}

/** An operation of the plug-in whose reply is a command result: {type, result, message}. */
async function syncRun(operation, fields) {
  const outcome = result(await syncCommand(operation, fields));
  if (!outcome) throw new CommandError(operation, t("The server’s answer was not understood."));
  return outcome;
}

function facts(...pairs) {
  return h("dl", { class: "facts" }, pairs.filter(Boolean).flatMap(([label, value, id]) =>
    [h("dt", { text: label }), h("dd", { id, text: value })]));
}

/** The word for an activity's kind as the client's activity log names it. */
function kindText(word) {
  const words = {
    Download: t("Received"), Upload: t("Sent"), Conflict: t("Conflict"), Delete: t("Deleted"), Error: t("Failed"),
  };
  return words[word] || word;
}

/** A path of the client's log as this computer writes paths: "/" between folders. */
function localPath(text) {
  return (text || "").replace(/\\/g, "/");
}

/** One activity as a line: its date, kind and message, and the computer it came from. */
function activityLine(activity) {
  return [
    h("span", { class: "hint", text: activity.when }), " ",
    h("span", { class: "sync-kind", text: kindText(activity.type) }), " ",
    h("span", { text: localPath(activity.message || activity.path) }),
    activity.who ? [" ", h("span", { class: "hint", text: t("from {0}", activity.who) })] : null,
  ];
}

/**
 * Why the plug-in is not started, from the installed plug-ins: none installed, suspended (by
 * the owner, or at log-in because it could not start, where the one reason of its own is
 * another Orvane of the same user account running its sync client) or not started.
 */
async function absentText() {
  let installed = null;
  try {
    installed = records(await command("getpluginlist"), "plugin").find((plugin) => plugin.shortname === "sync");
  } catch (error) {
    return t("The sync plug-in is not running.");
  }
  if (!installed) return t("No sync plug-in is installed: the Plug-ins screen installs one.");
  if (installed.suspended === "yes")
    return t("The sync plug-in is suspended. Resume it on the Plug-ins screen.") + " " + oneClientText();
  return t("The sync plug-in is not running.");
}

/** The one reason of its own that keeps the sync plug-in from starting. */
export function oneClientText() {
  return t("One sync client runs per user account on a computer: while another Orvane of the same user account runs its sync plug-in, this one cannot start and is suspended at log-in.");
}

/** The plug-in's entry of the launch list, or null while it is not started. */
async function launchEntry() {
  const found = records(await command("getpluginlaunchlist"), "plugin");
  return found.find((plugin) => plugin.name === "sync") || null;
}

function pluginCard(entry) {
  return card("sync-plugin", t("Sync plug-in"), facts(
    [t("Name"), entry.displayname || entry.name, "sync-plugin-name"],
    [t("Started from"), entry.pluginbasepath, "sync-plugin-folder"]));
}

/**
 * The client of this computer: its folder, the computer it syncs with, its last result and
 * the switch that starts and stops it. `refresh()` reads the status and activity again.
 */
async function clientCard(onActivity) {
  const body = h("div", {});
  const line = reporter("sync-client-result");
  const box = h("input", { id: "sync-client-enabled", name: "sync-client-enabled", type: "checkbox" });
  const save = h("button", { type: "submit", class: "primary", text: t("Save") });
  const form = h("form", { id: "sync-client-form" },
    h("div", {}, h("label", { class: "inline", for: box.id }, box, t("Keep this folder in step with the server"))),
    line, h("div", { class: "actions" }, save,
      h("button", { type: "button", id: "sync-refresh", text: t("Refresh"),
        onclick: () => section.refresh().catch((error) => line.report("error", error.message)) })));
  const section = card("sync-client", t("This computer’s sync folder"), body, form);
  let running = false;
  section.refresh = async () => {
    const [statusDoc, activityDoc] = await Promise.all([
      syncCommand("getsyncstatus", {}, "statusdata"),
      syncCommand("getrecentactivity", {}, "activitycollection").catch((error) => {
        if (error instanceof Unavailable) return null;
        throw error;
      }),
    ]);
    const status = statusDoc.querySelector("statusdata > status");
    if (!status) throw new CommandError("getsyncstatus", t("The sync state could not be read."));
    const newest = activityDoc ? records(activityDoc, "activity")[0] : null;
    const nowRunning = childText(status, "syncclientenabled") === "1";
    // The switch follows the server unless the owner is changing it.
    if (nowRunning !== running || !form.contains(document.activeElement)) box.checked = nowRunning;
    running = nowRunning;
    fill(body, facts(
      [t("Folder"), childText(status, "syncpath"), "sync-client-folder"],
      [t("Syncs with"), t("This computer’s own sync server"), "sync-client-server"],
      [t("State"), running ? t("Running") : t("Stopped"), "sync-client-state"],
      [t("Stored on the server"), t("{0} of {1}", childText(status, "syncstoresizestr"),
        childText(status, "syncstoresizemaxstr")), "sync-store-size"]),
    h("p", { class: "hint", id: "sync-between-computers",
      text: t("Each computer that runs Orvane keeps its own sync folder in step with its own sync server. Orvane has no program that keeps a folder in step with another computer’s sync server: to hand files to another computer, share the folder from the Shares screen.") }),
    h("h3", { text: t("Last result") }),
    h("p", { id: "sync-client-last" }, newest ? activityLine(newest) : h("span", { class: "hint", text: t("Nothing has been synced yet.") })));
    if (activityDoc) onActivity(activityDoc);
  };
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    line.report("", "");
    save.disabled = true;
    try {
      const wanted = box.checked;
      await syncRun("enablesyncclient", { enable: wanted ? "1" : "0" });
      // The server answers yes in every case: what counts is whether the client runs now. It
      // starts and stops on a thread of its own, so its state is read until it has changed
      // (ten seconds at most).
      for (let tries = 0; tries < 20; tries++) {
        await section.refresh();
        if (running === wanted) break;
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
      if (running === wanted) line.report("ok", running ? t("The folder is kept in step.") : t("Syncing has stopped."));
      else line.report("error", running ? t("Syncing did not stop.") : t("Syncing did not start: the client is not set up yet."));
    } catch (error) {
      line.report("error", error.message);
    } finally {
      save.disabled = false;
    }
  });
  return section;
}

function activityCard() {
  const section = card("sync-activity", t("Recent sync activity"), h("div", {}));
  section.show = (doc) => {
    const found = records(doc, "activity");
    const list = found.length
      ? h("ul", { class: "records", id: "sync-activity-list" }, found.map((activity) => h("li", {}, activityLine(activity))))
      : h("p", { class: "hint", id: "sync-activity-list", text: t("No activity yet.") });
    fill(section.lastChild, list);
  };
  return section;
}

/** The guest users allowed to sync (each with Remove) and the others, which can be added. */
async function guestsCard() {
  const line = reporter("sync-guests-result");
  const body = h("div", {});
  const section = card("sync-guests", t("Guests who may sync"), body, line);
  const draw = async () => {
    const [allowed, others] = await Promise.all([
      syncCommand("getguestuserlist", {}, "guestuserlist"), syncCommand("getremainingguestlist", {}, "guestuserlist")]);
    const users = records(allowed, "user");
    const rest = records(others, "user");
    const list = users.length
      ? h("ul", { class: "records", id: "sync-guests-allowed" }, users.map((user) => {
        const remove = h("button", { type: "button", text: t("Remove"), "aria-label": t("Remove {0}", user.username) });
        remove.addEventListener("click", () => change(remove, "removeguestuser", { guestuserid: user.userid },
          t("{0} may no longer sync.", user.username)));
        return h("li", {}, h("span", { text: user.username }), " ", remove);
      }))
      : h("p", { class: "hint", id: "sync-guests-allowed", text: t("No guest may sync.") });
    let adding = null;
    if (rest.length) {
      const choice = h("select", { id: "sync-guest-choice", name: "sync-guest-choice" },
        rest.map((user) => h("option", { value: user.userid, text: user.username })));
      const add = h("button", { type: "submit", class: "primary", text: t("Allow") });
      const every = h("button", { type: "button", text: t("Allow every guest") });
      every.addEventListener("click", () => change(every, "addmanyguestuser",
        { guestuserids: rest.map((user) => user.userid).join(",") }, t("Every guest may sync.")));
      adding = h("form", { id: "sync-guest-form" },
        h("label", { for: choice.id, text: t("Guest") }), choice, h("div", { class: "actions" }, add, every));
      adding.addEventListener("submit", (event) => {
        event.preventDefault();
        const name = choice.selectedOptions[0] ? choice.selectedOptions[0].textContent : "";
        change(add, "addguestuser", { guestuserid: choice.value }, t("{0} may sync.", name));
      });
    } else {
      adding = h("p", { class: "hint", text: users.length ? t("Every guest may sync.") : t("There are no guest users yet.") });
    }
    fill(body, list, adding);
  };
  const change = async (button, operation, fields, done) => {
    line.report("", "");
    button.disabled = true;
    try {
      const outcome = await syncRun(operation, fields);
      await draw();
      if (outcome.result === 1) line.report("ok", done);
      else line.report("error", outcome.message || t("The server refused."));
    } catch (error) {
      line.report("error", error.message);
    } finally {
      button.disabled = false;
    }
  };
  await draw();
  return section;
}

export async function show(main) {
  fill(main, heading(t("Sync")), busy());
  let entry;
  try {
    entry = await launchEntry();
  } catch (error) {
    fill(main, heading(t("Sync")), errorText(error.message));
    return null;
  }
  if (!entry) {
    fill(main, heading(t("Sync")), h("p", { class: "hint", id: "sync-absent", text: await absentText() }));
    return null;
  }
  const activity = activityCard();
  const [client, guests] = await Promise.all([optional(async () => {
    const section = await clientCard(activity.show);
    await section.refresh();
    return section;
  }), optional(guestsCard)]);
  fill(main, heading(t("Sync")), h("div", { id: "sync" }, pluginCard(entry), client,
    client && activity.lastChild.firstChild ? activity : null, guests));
  if (!performance.getEntriesByName("orvane-sync").length) performance.mark("orvane-sync");
  if (!client) return null;
  // The client works on its own: its state and activity are read again while the screen is shown.
  let timer = 0;
  const again = () => {
    timer = setTimeout(async () => {
      try {
        await client.refresh();
      } catch (error) {
        // The next round tries again; the page keeps what it showed.
      }
      if (timer) again();
    }, REFRESH_MS);
  };
  again();
  return () => { clearTimeout(timer); timer = 0; };
}
