// The owner's interface: who is logged in, the screen router and the session buttons.
import { command, childText, records, run, onSessionLost, CommandError, Unavailable } from "./api.js";
import { loadTexts, whenTexts } from "./i18n.js";
import { busy, errorText, fill, h, setNavCount, toast, t } from "./ui.js";

const screens = {
  files: () => import("./screens/files.js"),
  photos: () => import("./screens/photos.js"),
  music: () => import("./screens/music.js"),
  records: () => import("./screens/records.js"),
  settings: () => import("./screens/settings.js"),
  system: () => import("./screens/system.js"),
  plugins: () => import("./screens/plugins.js"),
  guests: () => import("./screens/guests.js"),
  webdav: () => import("./screens/webdav.js"),
  groups: () => import("./screens/groups.js"),
  mail: () => import("./screens/mail.js"),
  // The file-sharing plug-in's screen, from its own archive while the plug-in runs.
  shares: () => import("/ui/portico/js/shares.js"),
  // The sync plug-in's screen, while the plug-in runs.
  sync: () => import("./screens/sync.js"),
};

const main = document.getElementById("main");
const session = { profile: "", displayName: "", peerId: "", remote: false, layout: document.body.dataset.layout };
let leave = null;
let generation = 0;

/** The part of the address after "#": the screen name and its parameters. */
export function currentRoute() {
  const hash = location.hash.replace(/^#/, "");
  const [name, query = ""] = hash.split("?");
  return { name: name || "files", params: new URLSearchParams(query) };
}

/** Opens a screen with parameters (goes through the address, so Back works). */
export function go(name, params = {}) {
  const query = new URLSearchParams(params).toString();
  const target = "#" + name + (query ? "?" + query : "");
  if (location.hash === target) route();
  else location.hash = target;
}

// The page for phones keeps the screens and the session buttons behind a menu button.
const menu = document.getElementById("menu");

function showSessionControls(shown) {
  document.getElementById("nav").hidden = !shown;
  document.getElementById("session").hidden = !shown;
  if (menu) {
    menu.hidden = !shown;
    openMenu(false);
  }
}

function openMenu(open) {
  if (!menu) return;
  menu.closest(".bar").classList.toggle("open", open);
  menu.setAttribute("aria-expanded", String(open));
}

if (menu) menu.addEventListener("click", () => openMenu(menu.getAttribute("aria-expanded") !== "true"));

async function loginScreen() {
  showSessionControls(false);
  if (leave) { leave(); leave = null; }
  const screen = await import("./screens/login.js");
  await screen.show(main, { session, loggedIn: start });
}

async function route() {
  const mine = ++generation;
  if (leave) { leave(); leave = null; }
  const { name, params } = currentRoute();
  const load = screens[name] || screens.files;
  for (const item of document.querySelectorAll("#nav a")) {
    if (item.getAttribute("href") === "#" + name) item.setAttribute("aria-current", "page");
    else item.removeAttribute("aria-current");
  }
  fill(main, busy());
  try {
    const screen = await load();
    if (mine !== generation) return;
    leave = (await screen.show(main, { session, params, go, pluginsChanged: findPlugins })) || null;
  } catch (error) {
    if (mine !== generation) return;
    fill(main, errorText(error instanceof CommandError ? error.message : t("This screen failed to open.")));
    if (!(error instanceof CommandError)) console.warn(error);
  }
  const title = main.querySelector("h1");
  if (title) title.focus();
}

/** Offers the shares and sync screens while their plug-ins are started. */
async function findPlugins() {
  try {
    const names = Array.from((await command("getpluginlaunchlist")).querySelectorAll("launchableplugins > plugin"),
      (plugin) => childText(plugin, "name"));
    session.portico = names.includes("portico");
    session.sync = names.includes("sync");
  } catch (error) {
    session.portico = false;
    session.sync = false;
  }
  const link = document.getElementById("nav-shares");
  if (link) link.hidden = !session.portico;
  const sync = document.getElementById("nav-sync");
  if (sync) sync.hidden = !session.sync;
}

/**
 * Offers the groups screen and the mail screen once a command of each answers (a server
 * without them answers "<unknownoperation>").
 */
async function findOwnerScreens() {
  const offered = async (operation) => command(operation).then(() => true, (error) => !(error instanceof Unavailable));
  const [groups, mail] = await Promise.all([offered("getinvitesupdate"), offered("getmessagesupdate")]);
  for (const [id, shown] of [["nav-groups", groups], ["nav-mail", mail]]) {
    const link = document.getElementById(id);
    if (link) link.hidden = !shown;
  }
  // The invitations that wait for an answer are counted beside "Groups".
  if (groups) {
    await command("getpendinginvites").then((doc) => setNavCount("nav-groups", records(doc, "invite").length),
      () => null);
  }
}

async function start() {
  showSessionControls(true);
  document.getElementById("who").textContent = session.displayName || session.profile;
  await Promise.all([findPlugins(), findOwnerScreens()]);
  return route();
}

/**
 * A customised installation's logo in the bar, asked for once the first screen is up. Only
 * the server's own image addresses are used.
 */
async function applyBranding() {
  try {
    const data = (await command("getcustomizationdata")).querySelector("customizations > customdata");
    if (!data || childText(data, "enabled") !== "1") return;
    const logo = childText(data, "mainlogo").trim();
    if (!logo.startsWith("/core/getcustomimage?")) return;
    const brand = document.querySelector(".brand");
    brand.prepend(h("img", { src: logo, alt: "" }));
    brand.classList.add("custom");
  } catch (error) {
    // The standard logo stays.
  }
}

async function readSession() {
  const doc = await command("getauthenticationinfo");
  const info = doc.querySelector("authenticationinfo > info");
  session.profile = info ? childText(info, "profile") : "";
  session.displayName = info ? childText(info, "displayname") : "";
  session.peerId = info ? childText(info, "peerid") : "";
  session.remote = info ? childText(info, "isremote") === "1" : false;
  return info && childText(info, "authenticated") === "1";
}

async function endSession(operation) {
  try {
    const outcome = await run(operation);
    if (outcome.result !== 1) { toast(outcome.message || t("The server refused.")); return; }
  } catch (error) {
    toast(error.message);
    return;
  }
  if (operation === "logoutprofile") session.profile = "";
  history.replaceState(null, "", location.pathname);
  loginScreen();
}

/**
 * On a narrow screen the desktop page offers the page made for phones (same screen), unless
 * the owner chose to stay in this tab.
 */
function offerMobilePage() {
  if (session.layout !== "desktop" || sessionStorage.getItem("orvane-stay-desktop") === "1") return;
  const narrow = window.matchMedia("(max-width: 600px)");
  const offer = h("div", { class: "offer", id: "mobile-offer", role: "region", "aria-label": t("Page for phones") },
    h("span", { text: t("This page is made for larger screens.") }), " ",
    h("a", { id: "mobile-offer-open", href: "/ui/mobile/index.html", text: t("Open the page for phones"),
      onclick: (event) => { event.currentTarget.href = "/ui/mobile/index.html" + location.hash; } }), " ",
    h("button", { type: "button", text: t("Stay here"), onclick: () => {
      sessionStorage.setItem("orvane-stay-desktop", "1");
      offer.remove();
    } }));
  const place = () => {
    if (narrow.matches && !offer.isConnected) document.querySelector("header.bar").after(offer);
    else if (!narrow.matches) offer.remove();
  };
  narrow.addEventListener("change", place);
  place();
}

document.getElementById("logout").addEventListener("click", () => endSession("logoutprofile"));
document.getElementById("lock").addEventListener("click", () => endSession("locksession"));
window.addEventListener("hashchange", () => {
  openMenu(false);
  if (!document.getElementById("nav").hidden) route();
});
onSessionLost(() => {
  if (!document.getElementById("nav").hidden) {
    toast(t("Your session has ended. Please log in again."));
    loginScreen();
  }
});

(async () => {
  try {
    const [known] = await Promise.all([readSession(), whenTexts(loadTexts(), () => {
      if (!document.getElementById("nav").hidden) route();
    })]);
    offerMobilePage();
    await (known ? start() : loginScreen());
    applyBranding();
  } catch (error) {
    fill(main, errorText(error.message || t("The server cannot be reached.")));
  }
})();
