// WebDAV: what to give a WebDAV client to reach this computer's folders: the address this
// browser uses, the address on the home network (from the system status) and the user name.
import { command, childText } from "../api.js";
import { h, fill, heading, t } from "../ui.js";

/** The home network's address of this server, from its status: [[label, address]] or []. */
async function otherAddresses(here) {
  try {
    const status = (await command("getsystemstatus")).querySelector("systemstatus > status");
    if (!status) return [];
    const found = [];
    const ip = childText(status, "privateip");
    const port = childText(status, "httpport");
    if (ip && port) {
      const scheme = childText(status, "ishttps") === "1" ? "https://" : "http://";
      found.push([t("On your home network"), scheme + (ip.includes(":") ? "[" + ip + "]" : ip) + ":" + port + "/"]);
    }
    return found.filter(([, address]) => address !== here);
  } catch (error) {
    return [];  // the address this browser uses is still shown
  }
}

export async function show(main, { session }) {
  const address = location.origin + "/";
  const copy = h("button", { type: "button", text: t("Copy address"), onclick: async () => {
    try { await navigator.clipboard.writeText(address); copy.textContent = t("Copied"); }
    catch (error) { copy.textContent = t("Select the address to copy it"); }
  } });
  const facts = h("dl", { class: "facts card", id: "webdav-facts" },
    h("dt", { text: t("Address") }), h("dd", { id: "webdav-address", text: address }));
  for (const [label, other] of await otherAddresses(address))
    facts.append(h("dt", { text: label }), h("dd", { class: "webdav-other", text: other }));
  facts.append(
    h("dt", { text: t("User name") }), h("dd", { id: "webdav-user", text: session.profile }),
    h("dt", { text: t("Password") }), h("dd", { text: t("your profile password") }));
  fill(main, heading(t("WebDAV")),
    h("p", { text: t("Connect a WebDAV client (a file manager’s “Connect to server”, or a drive mapping) to reach your folders.") }),
    facts, h("div", { class: "actions" }, copy),
    h("p", { class: "hint", text: t("The folders appear as Drive_ followed by the folder’s name.") }));
}
