// The command road: "/core/<operation>" with its form fields in the body or the query (each
// command reads one fixed source), the reply parsed as XML by the browser's own parser.
import { t } from "./ui.js";

// Commands that read their form from the request body; every other one reads the query.
const BODY_COMMANDS = new Set([
  "checkid", "createprofile", "authenticateprofile", "deleteprofile", "resetprofile",
  "recoverprofile", "loginprofile", "updatepassword", "setprofilesettings",
  "getdirectorylist", "getfilelist", "launchexplorer", "getfilepositioninlist",
  "addguestuser", "updateguestuser", "removeguestuser", "loginguest",
  "setsystemsettings", "setremoteadmin", "setsslaccess", "setupnpdata", "sethttpaccess",
  "ipaccessallowall", "addremoteaccesslistitem", "removeremoteaccesslistitem", "enableremoteaccess",
  "enableremoteaccessallowall", "addremoteaccesshistoryitem", "setorvanestorecredentials",
  "removegroupmember", "inviteusertogroup", "inviteusertogroupdirect", "deletemessages", "blockpeer", "unblockpeer",
]);

/** A command that failed: no answer, an unreadable one, or one the server does not offer. */
export class CommandError extends Error {
  constructor(operation, reason, status) {
    super(reason);
    this.operation = operation;
    this.status = status || 0;
  }
}

/** The server answered "<unknownoperation>": the command is not available on this server. */
export class Unavailable extends CommandError {}

/** Form encoding with every reserved character escaped (a space as %20, never "+"). */
export function formText(fields) {
  return Object.entries(fields)
    .filter(([, value]) => value !== undefined && value !== null)
    .map(([name, value]) => encodeURIComponent(name) + "=" + encodeURIComponent(String(value)))
    .join("&");
}

/** The address of a command sent as a GET with its fields in the query. */
export function commandURL(operation, fields = {}) {
  const query = formText(fields);
  return "/core/" + encodeURIComponent(operation) + (query ? "?" + query : "");
}

const listeners = new Set();
/** Calls `listener` whenever a reply says the session is gone (role or profile refused). */
export function onSessionLost(listener) {
  listeners.add(listener);
}

/** Sends a command and returns its reply as an XML document. */
export async function command(operation, fields = {}, { signal } = {}) {
  let response;
  try {
    if (BODY_COMMANDS.has(operation)) {
      response = await fetch("/core/" + encodeURIComponent(operation), {
        method: "POST", credentials: "same-origin", signal,
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: formText(fields),
      });
    } else {
      response = await fetch(commandURL(operation, fields), { credentials: "same-origin", signal });
    }
  } catch (error) {
    if (error.name === "AbortError") throw error;
    throw new CommandError(operation, t("The server cannot be reached."));
  }
  const text = await response.text();
  const doc = text.trim() ? new DOMParser().parseFromString(text, "application/xml") : null;
  if (!doc || doc.getElementsByTagName("parsererror").length) {
    if (!response.ok) throw new CommandError(operation, t("The server answered {0}.", response.status), response.status);
    return doc || new DOMParser().parseFromString("<empty/>", "application/xml");
  }
  if (doc.documentElement.nodeName === "unknownoperation")
    throw new Unavailable(operation, t("This server does not offer this yet."));
  const outcome = result(doc);
  if (outcome && (outcome.type === "AuthenticationFailed" || outcome.type === "Profile Unavailable"))
    for (const listener of listeners) listener(outcome);
  return doc;
}

/** The command result of a reply ({type, result, message}), or null when it is not one. */
export function result(doc) {
  const command = doc && doc.querySelector("commands > command");
  if (!command) return null;
  return {
    type: childText(command, "type"),
    result: parseInt(childText(command, "result"), 10) || 0,
    message: childText(command, "message"),
  };
}

/** Sends a command whose reply is a command result; throws a CommandError when it is not. */
export async function run(operation, fields = {}) {
  const outcome = result(await command(operation, fields));
  if (!outcome) throw new CommandError(operation, t("The server’s answer was not understood."));
  return outcome;
}

/** The text of the first child element named `name` ("" when there is none). */
export function childText(element, name) {
  for (const child of element.children) if (child.nodeName === name) return child.textContent;
  return "";
}

/** Every element named `name` below `root`, each turned into an object of its children's texts. */
export function records(doc, name) {
  return Array.from(doc.getElementsByTagName(name), (element) => {
    const record = {};
    for (const child of element.children) record[child.nodeName] = child.textContent;
    return record;
  });
}
