// Plug-ins and updates: the installed plug-ins with their icons and state (suspend, resume,
// update, delete), the plug-ins that can still be installed, the check for updates of the
// system and the plug-ins with their installation, and the news. Each card appears only when
// the server offers its commands. None of these commands takes a form token.
import { command, commandURL, run, childText, records } from "../api.js";
import { h, fill, busy, heading, t } from "../ui.js";
import { act, optional, reporter } from "../cards.js";
import { oneClientText } from "./sync.js";

// How often the background update of every plug-in is asked whether it still works.
const POLL_MS = 1000;

/** The plug-in's icon; the standard icon when the plug-in has none. */
function icon(plugin) {
  const image = h("img", { class: "plugin-icon", alt: "", width: 32, height: 32,
    src: commandURL("getpluginicon", { pluginpath: plugin.pluginpath }) });
  image.addEventListener("error", () => { image.src = commandURL("getpluginicon"); }, { once: true });
  return image;
}

/** Why a plug-in may not start: its own reason where it has one, else where to read it. */
function whyNotStarted(plugin) {
  if (plugin.shortname === "sync") return oneClientText();
  return t("The log, logs/orvane.log in the data root, says why.");
}

function pluginName(plugin) {
  return plugin.displayname || plugin.name || plugin.shortname;
}

/** The installed plug-ins, each with its actions; `changed()` after each action. */
async function installedCard(changed) {
  const section = h("section", { class: "card", id: "plugins-installed", "aria-labelledby": "plugins-installed-title" });
  const result = reporter("plugins-installed-result");
  const list = h("div");
  const refresh = async () => {
    const found = records(await command("getpluginlist"), "plugin");
    if (!found.length) {
      fill(list, h("p", { class: "hint", text: t("No plug-in is installed.") }));
      return;
    }
    fill(list, h("ul", { class: "plugins" }, found.map((plugin) => pluginItem(plugin, result, async () => {
      await refresh();
      changed();
    }))));
  };
  await refresh();
  section.refresh = refresh;
  return fill(section, h("h2", { id: "plugins-installed-title", text: t("Installed plug-ins") }), result, list);
}

function pluginItem(plugin, result, after) {
  const name = pluginName(plugin);
  const suspended = plugin.suspended === "yes";
  const button = (text, label, operation, done, ask) => {
    const b = h("button", { type: "button", text, "aria-label": label });
    b.addEventListener("click", () => act(b, result, async () => {
      if (ask && !window.confirm(ask)) return ["", ""];
      const outcome = await run(operation, { plugin: plugin.path });
      await after();
      if (outcome.result === 1) return ["ok", done];
      if (operation !== "resumeplugin") return ["error", t("{0}: the server refused.", name)];
      return ["error", t("{0} did not start and stays suspended.", name) + " " +
        (outcome.message || whyNotStarted(plugin))];
    }));
    return b;
  };
  const actions = [
    suspended
      ? button(t("Resume"), t("Resume {0}", name), "resumeplugin", t("{0} is running again.", name))
      : button(t("Suspend"), t("Suspend {0}", name), "suspendplugin", t("{0} is suspended.", name)),
  ];
  if (plugin.caninstall === "yes")
    actions.push(button(t("Update"), t("Update {0}", name), "startpluginupdate", t("{0} is updated.", name)));
  actions.push(button(t("Delete"), t("Delete {0}", name), "deleteplugin", t("{0} is deleted.", name),
    t("Delete the plug-in {0} and its files?", name)));
  const version = plugin.caninstall === "yes" && plugin.remoteversion !== plugin.localversion
    ? t("Version {0}; version {1} is available.", plugin.localversion, plugin.remoteversion)
    : t("Version {0}", plugin.localversion);
  return h("li", { class: "plugin", "data-name": plugin.shortname },
    icon(plugin),
    h("div", { class: "plugin-text" },
      h("span", { class: "plugin-name", text: name }), " ",
      h("span", { class: "plugin-state " + (suspended ? "suspended" : "running"),
        text: suspended ? t("Suspended") : t("Running") }),
      h("p", { class: "hint", text: version + (plugin.vendor ? " · " + plugin.vendor : "") }),
      suspended ? h("p", { class: "hint plugin-why", text: t("It does not run until it is resumed. A plug-in that cannot start at log-in is suspended too.") + " " + whyNotStarted(plugin) }) : null,
      plugin.description ? h("p", { class: "plugin-description", text: plugin.description }) : null,
      h("div", { class: "actions" }, actions)));
}

/** The plug-ins the plug-in list offers that are not installed yet. */
async function newCard(installed) {
  const found = records(await command("getnewpluginlist"), "plugin");
  const section = h("section", { class: "card", id: "plugins-new", "aria-labelledby": "plugins-new-title" });
  const result = reporter("plugins-new-result");
  const progress = h("progress", { id: "plugins-new-progress", "aria-label": t("Installing"), hidden: true });
  const items = found.map((plugin) => {
    const name = plugin.displayname || plugin.name;
    const install = h("button", { type: "button", text: t("Install"), "aria-label": t("Install {0}", name) });
    install.addEventListener("click", () => act(install, result, async () => {
      progress.hidden = false;
      result.report("", t("Installing {0}…", name));
      try {
        const outcome = await run("installnewplugin", { pluginurl: plugin.baseurl, pluginname: plugin.name });
        if (outcome.result !== 1) return ["error", t("{0} was not installed.", name)];
        item.remove();
        await installed.refresh();
        return ["ok", t("{0} is installed. Resume it to start it.", name)];
      } finally {
        progress.hidden = true;
      }
    }));
    const item = h("li", { class: "plugin" },
      h("div", { class: "plugin-text" },
        h("span", { class: "plugin-name", text: name }),
        h("p", { class: "hint", text: t("Version {0}", plugin.version) + (plugin.vendor ? " · " + plugin.vendor : "") }),
        plugin.description ? h("p", { class: "plugin-description", text: plugin.description }) : null,
        h("div", { class: "actions" }, install)));
    return item;
  });
  return fill(section, h("h2", { id: "plugins-new-title", text: t("New plug-ins") }),
    items.length ? h("ul", { class: "plugins" }, items) : h("p", { class: "hint", text: t("No new plug-in is offered.") }),
    progress, result);
}

/** The update state of the system status: [system update, plug-in update]. */
async function updateState() {
  const status = (await command("getsystemstatus")).querySelector("systemstatus > status");
  if (!status) throw new Error(t("The system status could not be read."));
  return [childText(status, "needsupdate") === "1", childText(status, "needspluginupdate") === "1"];
}

/** Asks `startallpluginupdatestatus` until the background update has ended. */
function whenPluginUpdateEnds(stillOpen) {
  return new Promise((resolve, reject) => {
    const ask = async () => {
      if (!stillOpen()) { resolve(false); return; }
      try {
        if ((await run("startallpluginupdatestatus")).result === 1) setTimeout(ask, POLL_MS);
        else resolve(true);
      } catch (error) {
        reject(error);
      }
    };
    ask();
  });
}

/** The check for updates, the system update and the update of every plug-in. */
async function updatesCard(installed, stillOpen) {
  const section = h("section", { class: "card", id: "updates", "aria-labelledby": "updates-title" });
  const state = h("p", { id: "updates-state" });
  const result = reporter("updates-result");
  const progress = h("progress", { id: "updates-progress", "aria-label": t("Updating the plug-ins"), hidden: true });
  const check = h("button", { type: "button", class: "primary", id: "updates-check", text: t("Check for updates") });
  const system = h("button", { type: "button", id: "updates-system", text: t("Update the system"), hidden: true });
  const plugins = h("button", { type: "button", id: "updates-plugins", text: t("Update every plug-in") });

  const show = ([systemUpdate, pluginUpdate]) => {
    const parts = [];
    parts.push(systemUpdate ? t("A system update is available.") : t("The system is up to date."));
    if (pluginUpdate) parts.push(t("Plug-in updates are available."));
    state.textContent = parts.join(" ");
    system.hidden = !systemUpdate;
  };
  show(await updateState());

  check.addEventListener("click", () => act(check, result, async () => {
    await run("checkupdate");
    show(await updateState());
    await installed.refresh();
    return ["ok", t("Checked.")];
  }));
  system.addEventListener("click", () => act(system, result, async () => {
    if (!window.confirm(t("Update the system now? It restarts when the update is in place."))) return ["", ""];
    const outcome = await run("startupdate");
    return outcome.result === 1
      ? ["ok", t("The update is in place. The system restarts; open this page again in a moment.")]
      : ["error", t("The update failed. You can try again later, or install the latest version.")];
  }));
  plugins.addEventListener("click", () => act(plugins, result, async () => {
    const started = await run("startallpluginupdate");
    if (started.result !== 1) return ["error", t("An update of the plug-ins is already running.")];
    progress.hidden = false;
    result.report("", t("Updating the plug-ins…"));
    try {
      if (!(await whenPluginUpdateEnds(stillOpen))) return ["", ""];
    } finally {
      progress.hidden = true;
    }
    show(await updateState());
    await installed.refresh();
    return ["ok", t("The plug-ins are updated.")];
  }));
  return fill(section, h("h2", { id: "updates-title", text: t("Updates") }), state,
    h("div", { class: "actions" }, check, system, plugins), progress, result);
}

/** The address of a news link when it is a web address; null otherwise. */
function webLink(text) {
  try {
    const url = new URL(text.trim());
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch (error) {
    return null;
  }
}

async function newsCard() {
  const doc = await command("getrssfeed");
  const items = Array.from(doc.getElementsByTagName("item"));
  const section = h("section", { class: "card", id: "news", "aria-labelledby": "news-title" });
  if (!items.length)
    return fill(section, h("h2", { id: "news-title", text: t("News") }), h("p", { class: "hint", text: t("No news.") }));
  return fill(section, h("h2", { id: "news-title", text: t("News") }), h("ul", { class: "news" }, items.map((item) => {
    const title = childText(item, "title");
    const link = webLink(childText(item, "link"));
    const date = childText(item, "pubDate");
    return h("li", {},
      link ? h("a", { class: "news-title", href: link, target: "_blank", rel: "noopener noreferrer", text: title })
        : h("span", { class: "news-title", text: title }),
      date ? h("p", { class: "hint", text: date }) : null,
      h("p", { class: "news-text", text: childText(item, "description") }));
  })));
}

export async function show(main, context = {}) {
  fill(main, heading(t("Plug-ins and updates")), busy());
  let open = true;
  const changed = () => { if (context.pluginsChanged) context.pluginsChanged(); };
  // The cards are asked for together; the others redraw the installed list once it is there.
  let installed = null;
  const installedList = { refresh: async () => { if (installed && installed.refresh) await installed.refresh(); } };
  const cards = await Promise.all([
    optional(() => installedCard(changed)).then((card) => (installed = card)),
    optional(() => updatesCard(installedList, () => open)),
    optional(() => newCard(installedList)),
    optional(newsCard),
  ]);
  fill(main, heading(t("Plug-ins and updates")), h("div", { id: "plugins" }, cards.filter(Boolean)));
  if (!performance.getEntriesByName("orvane-plugins").length) performance.mark("orvane-plugins");
  return () => { open = false; };
}
