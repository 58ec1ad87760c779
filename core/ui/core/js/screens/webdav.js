// WebDAV: what to give a WebDAV client to reach this computer's folders: the address this
// browser uses, the address on the home network and the user name, and whether the server
// serves WebDAV at all (both from the system status).
import { command, childText } from "../api.js";
import { h, fill, heading, t } from "../ui.js";

/**
 * What the system status says about WebDAV: `served` is false when the server refuses every
 * WebDAV request (the outside plug-in that lets them in, which Orvane does not ship, is not
 * loaded), null when the status could not be read; `others` holds the home network's address
 * of this server as [[label, address]].
 */
async function webDAVStatus(here) {
  try {
    const status = (await command("getsystemstatus")).querySelector("systemstatus > status");
    if (!status) return { served: null, others: [] };
    const others = [];
    const ip = childText(status, "privateip");
    const port = childText(status, "httpport");
    if (ip && port) {
      const scheme = childText(status, "ishttps") === "1" ? "https://" : "http://";
      others.push([t("On your home network"), scheme + (ip.includes(":") ? "[" + ip + "]" : ip) + ":" + port + "/"]);
    }
    const flag = childText(status, "webdav");
    return { served: flag === "" ? null : flag === "1", others: others.filter(([, address]) => address !== here) };
  } catch (error) {
    return { served: null, others: [] };  // the address this browser uses is still shown
  }
}

export async function show(main, { session }) {
  const address = location.origin + "/";
  const copy = h("button", { type: "button", text: t("Copy address"), onclick: async () => {
    try { await navigator.clipboard.writeText(address); copy.textContent = t("Copied"); }
    catch (error) { copy.textContent = t("Select the address to copy it"); }
  } });
  const { served, others } = await webDAVStatus(address);
  const facts = h("dl", { class: "facts card", id: "webdav-facts" },
    h("dt", { text: t("Address") }), h("dd", { id: "webdav-address", text: address }));
  for (const [label, other] of others)
    facts.append(h("dt", { text: label }), h("dd", { class: "webdav-other", text: other }));
  facts.append(
    h("dt", { text: t("User name") }), h("dd", { id: "webdav-user", text: session.profile }),
    h("dt", { text: t("Password") }), h("dd", { text: t("your profile password") }));
  const state = served === false
    ? h("div", { class: "notice", id: "webdav-state", "data-served": "0" },
      h("p", { text: t("WebDAV is not available on this computer: Orvane serves WebDAV only while an outside plug-in is loaded, and Orvane ships none, so every WebDAV client is refused.") }),
      h("p", { class: "hint", text: t("Once such a plug-in is loaded, a client connects with these details:") }))
    : h("p", { id: "webdav-state", "data-served": served ? "1" : "",
      text: t("Connect a WebDAV client (a file manager’s “Connect to server”, or a drive mapping) to reach your folders.") });
  fill(main, heading(t("WebDAV")), state, facts, h("div", { class: "actions" }, copy),
    h("p", { class: "hint", text: t("The folders appear as Drive_ followed by the folder’s name.") }));
}
