// WebDAV: what to give a WebDAV client to reach this computer's folders.
import { h, fill, heading, t } from "../ui.js";

export async function show(main, { session }) {
  const address = location.origin + "/";
  const copy = h("button", { type: "button", text: t("Copy address"), onclick: async () => {
    try { await navigator.clipboard.writeText(address); copy.textContent = t("Copied"); }
    catch (error) { copy.textContent = t("Select the address to copy it"); }
  } });
  fill(main, heading(t("WebDAV")),
    h("p", { text: t("Connect a WebDAV client (a file manager’s “Connect to server”, or a drive mapping) to reach your folders.") }),
    h("dl", { class: "facts card", id: "webdav-facts" },
      h("dt", { text: t("Address") }), h("dd", { id: "webdav-address", text: address }),
      h("dt", { text: t("User name") }), h("dd", { id: "webdav-user", text: session.profile }),
      h("dt", { text: t("Password") }), h("dd", { text: t("your profile password") })),
    h("div", { class: "actions" }, copy),
    h("p", { class: "hint", text: t("The folders appear as Drive_ followed by the folder's name.") }));
}
