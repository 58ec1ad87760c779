// The system's own settings: ports, log level, remote administration, HTTPS, networking,
// UPnP, the speed limit, who may reach the web server and the IP allow and deny records.
// Each card appears only when the server offers its commands; every change carries the form
// token of the system status, and a refused token is reported beside its form.
import { command, run, childText, records } from "../api.js";
import { h, fill, busy, errorText, heading, field, setFieldError, t } from "../ui.js";
import { optional } from "../cards.js";

const LOG_LEVELS = ["fatal", "critical", "error", "warning", "notice", "information", "debug", "trace"];

/** The system status ("status" element), or null when the reply has none. */
async function systemStatus() {
  return (await command("getsystemstatus")).querySelector("systemstatus > status");
}

/**
 * The screen's form token, one for every card, kept on the screen's element as a page's hidden
 * field would be: a screen left open until the server no longer accepts it is refused, and
 * then gets a fresh one.
 */
class Token {
  constructor(element) { this.element = element; }
  get value() { return this.element.dataset.token || ""; }
  async renew() {
    const status = await systemStatus();
    this.element.dataset.token = status ? childText(status, "servertoken") : "";
  }
}

function checkbox(id, label, checked) {
  const input = h("input", { id, name: id, type: "checkbox", checked });
  return { wrap: h("div", {}, h("label", { class: "inline", for: id }, input, label)), input };
}

function choice(id, label, options, selected) {
  const input = h("select", { id, name: id }, options.map(([value, text]) =>
    h("option", { value, text, selected: value === selected })));
  return { wrap: h("div", {}, h("label", { for: id, text: label }), input), input };
}

/**
 * A settings card: a form with `controls` whose submit runs `save()`. `save` answers true
 * (taken), false (the token was refused: a fresh one is fetched) or a text (refused for that
 * reason).
 */
function card(id, title, controls, save, ...extra) {
  const result = h("p", { role: "status", id: id + "-result" });
  const button = h("button", { type: "submit", class: "primary", text: t("Save") });
  const form = h("form", { class: "card", id: id + "-form" }, h("h2", { text: title }),
    controls.map((c) => c.wrap), result, h("div", { class: "actions" }, button), ...extra);
  const report = (className, text) => { result.className = className; result.textContent = text; };
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    report("", "");
    button.disabled = true;
    try {
      const outcome = await save();
      if (outcome === true) report("ok", t("Saved."));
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

/** Runs a command that takes the form token; false (and a fresh token) when it was refused. */
async function withToken(token, operation, fields) {
  const outcome = await run(operation, { ...fields, token: token.value });
  if (outcome.result === 1) return true;
  await token.renew();
  return false;
}

async function portsCard(token) {
  const doc = await command("getsystemsettings");
  const settings = doc.querySelector("settings > systemsettings");
  if (!settings) throw new Error(t("The ports could not be read."));
  const http = field("system-httpport", t("Web port"), "number", { min: 1, max: 65535, required: true });
  const udp = field("system-udpport", t("Directory port (UDP)"), "number", { min: 1, max: 65535, required: true });
  http.input.value = childText(settings, "httpportact");
  udp.input.value = childText(settings, "udpportact");
  const inUse = h("p", { class: "hint", text: t("In use now: web port {0}, directory port {1}. A change applies at the next start.",
    childText(settings, "httpport"), childText(settings, "udpport")) });
  return card("ports", t("Ports"), [http, udp, { wrap: inUse }], async () => {
    let usable = true;
    for (const f of [http, udp]) {
      const port = Number(f.input.value);
      const bad = !Number.isInteger(port) || port < 1 || port > 65535;
      setFieldError(f, bad ? t("A port is a number from 1 to 65535.") : "");
      usable = usable && !bad;
    }
    if (!usable) return t("Not saved: check the ports.");
    return withToken(token, "setsystemsettings", { httpport: http.input.value, udpport: udp.input.value });
  });
}

async function logLevelCard(token) {
  const doc = await command("getloglevel");
  const level = doc.querySelector("settings > loglevel");
  if (!level) throw new Error(t("The log level could not be read."));
  const stored = childText(level, "level");
  const select = choice("system-loglevel", t("Messages written to the log"), LOG_LEVELS.map((name) => [name, name]),
    LOG_LEVELS.includes(stored) ? stored : "information");
  return card("loglevel", t("Log level"), [select], async () =>
    (await run("setloglevel", { log: select.input.value, token: token.value })).result === 1);
}

async function accessCard(token, status) {
  const [admin, https] = await Promise.all([run("getremoteadmin"), run("getsslaccess")]);
  const remote = checkbox("system-remoteadmin", t("Allow administration from other computers"), admin.result === 1);
  const secure = checkbox("system-https", t("Offer HTTPS access"), https.result === 1);
  const inUse = h("p", { class: "hint", id: "system-https-state", text: t("In use now: {0}. A change of HTTPS applies at the next start; while HTTPS is on, the relay is off, and it comes back when HTTPS is off again.",
    childText(status, "ishttps") === "1" ? t("HTTPS") : t("HTTP only")) });
  return card("access", t("Remote administration and HTTPS"), [remote, secure, { wrap: inUse }], async () => {
    const [a, b] = await Promise.all([
      run("setremoteadmin", { enable: remote.input.checked ? "1" : "0", token: token.value }),
      run("setsslaccess", { enable: secure.input.checked ? "1" : "0", token: token.value }),
    ]);
    if (a.result !== 1) return t("Remote administration was not changed.");
    if (b.result !== 1) return t("HTTPS access was not changed: this computer has no HTTPS settings.");
    return true;
  });
}

async function networkCard(token, status) {
  const [upnpDoc, speedDoc] = await Promise.all([command("getupnpdata"), command("getnetworkspeeddata")]);
  const upnp = upnpDoc.querySelector("upnp");
  const enabled = checkbox("system-network", t("Connect with other computers"),
    childText(status, "networkenabled") === "1");
  const mapping = checkbox("system-upnp", t("Ask the router to forward the web port (UPnP)"),
    !!upnp && childText(upnp, "upnpenabled") === "1");
  const active = h("p", { class: "hint", id: "system-upnp-state",
    text: upnp && childText(upnp, "upnpactive") === "1" ? t("The router forwards the port.") : t("No port is forwarded.") });
  const limit = field("system-speed", t("Speed limit in bytes a second (0: no limit)"), "number", { min: 0 });
  const speed = speedDoc.querySelector("networkspeeddata > data > networkspeed");
  limit.input.value = speed ? speed.textContent : "0";
  const web = choice("system-httpaccess", t("Who may open this server in a browser"),
    [["all", t("Every computer")], ["local", t("Computers of this network only")]], childText(status, "httpaccess"));
  return card("network", t("Network"), [enabled, mapping, { wrap: active }, limit, web], async () => {
    const speedValue = Number(limit.input.value);
    if (!Number.isInteger(speedValue) || speedValue < 0) {
      setFieldError(limit, t("A whole number of bytes, or 0."));
      return t("Not saved: check the speed limit.");
    }
    setFieldError(limit, "");
    if (!(await withToken(token, "sethttpaccess", { httpaccess: web.input.value }))) return false;
    const upnpReply = (await command("setupnpdata", { enable: mapping.input.checked ? "1" : "0", token: token.value }))
      .querySelector("upnp > upnpenabled");
    if (!upnpReply || upnpReply.textContent !== (mapping.input.checked ? "1" : "0")) {
      await token.renew();
      return false;
    }
    await command("setnetworkspeeddata", { speed: String(speedValue), token: token.value });
    const switched = await run(enabled.input.checked ? "enablenetwork" : "disablenetwork", { token: token.value });
    return switched.result === 1 || t("Networking was not switched.");
  });
}

/** The allow (1) or deny (0) records as a list with a Remove button each. */
async function ipRecordList(allowed, refresh, token) {
  const doc = await command("getipauthlist", { allowed });
  const found = records(doc, "ipauthrecord");
  const id = allowed === "1" ? "ip-allowed" : "ip-denied";
  const title = allowed === "1" ? t("Allowed addresses") : t("Refused addresses");
  if (!found.length) return h("div", { id }, h("h3", { text: title }), h("p", { class: "hint", text: t("None.") }));
  return h("div", { id }, h("h3", { text: title }), h("ul", { class: "records" }, found.map((record) => {
    const range = record.ipend ? record.ipstart + " – " + record.ipend : record.ipstart;
    return h("li", {}, h("span", { text: range }), " ", h("button", {
      type: "button", text: t("Remove"), "aria-label": t("Remove {0}", range),
      onclick: async () => {
        await command("deleteipauthrecord", { ipstart: record.ipstart, ipend: record.ipend || "", allowed, token: token.value });
        refresh();
      },
    }));
  })));
}

async function ipCard(token) {
  const section = h("section", { class: "card", id: "ip-records", "aria-labelledby": "ip-title" });
  const item = (await command("getconfigitem", { key: "PROFILE", name: "IPAllowAll", defaultvalue: "0" }))
    .querySelector("configitems > configitem");
  const allowAll = checkbox("system-ipallowall", t("Every address may connect, except the refused ones"),
    !!item && childText(item, "value") === "1");
  const rule = card("ipallowall", t("Address rule"), [allowAll], () =>
    withToken(token, "ipaccessallowall", { enable: allowAll.input.checked ? "1" : "0" }));

  const first = field("ip-start", t("Address (or first of a range)"), "text", { required: true, inputmode: "decimal" });
  const last = field("ip-end", t("Last address of the range (optional)"), "text", { inputmode: "decimal" });
  const kind = choice("ip-kind", t("Kind"), [["0", t("Refuse")], ["1", t("Allow")]], "0");
  const lists = h("div", {}, busy());
  const refresh = async () => {
    try {
      fill(lists, await ipRecordList("1", refresh, token), await ipRecordList("0", refresh, token));
    } catch (error) {
      fill(lists, errorText(error.message));
    }
  };
  const add = card("ip-add", t("Add an address"), [first, last, kind], async () => {
    const reply = await command("addipauthrecord", {
      ipstart: first.input.value.trim(), ipend: last.input.value.trim(), allowed: kind.input.value, token: token.value,
    });
    const success = reply.querySelector("success");
    if (!success || success.textContent !== "1") return t("The address was not added: check it.");
    first.input.value = "";
    last.input.value = "";
    await refresh();
    return true;
  });
  await refresh();
  return fill(section, h("h2", { id: "ip-title", text: t("IP addresses") }), rule, lists, add);
}

export async function show(main) {
  fill(main, heading(t("System")), busy());
  let status;
  try {
    status = await systemStatus();
    if (!status || !childText(status, "servertoken")) throw new Error(t("The system status could not be read."));
  } catch (error) {
    fill(main, heading(t("System")), errorText(error.message));
    return;
  }
  const screen = h("div", { id: "system", "data-token": childText(status, "servertoken") });
  const token = new Token(screen);
  const cards = await Promise.all([portsCard, logLevelCard, (tk) => accessCard(tk, status),
    (tk) => networkCard(tk, status), ipCard]
    .map((make) => optional(() => make(token))));
  fill(main, heading(t("System")), fill(screen, cards.filter(Boolean)));
}
