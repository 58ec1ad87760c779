// WebDAV: what to give a WebDAV client to reach this computer's folders.
import { h, fill, heading } from "../ui.js";

export async function show(main, { session }) {
  const address = location.origin + "/";
  const copy = h("button", { type: "button", text: "Copy address", onclick: async () => {
    try { await navigator.clipboard.writeText(address); copy.textContent = "Copied"; }
    catch (error) { copy.textContent = "Select the address to copy it"; }
  } });
  fill(main, heading("WebDAV"),
    h("p", { text: "Connect a WebDAV client (a file manager's \"Connect to server\", or a drive mapping) to reach your folders." }),
    h("dl", { class: "facts card", id: "webdav-facts" },
      h("dt", { text: "Address" }), h("dd", { id: "webdav-address", text: address }),
      h("dt", { text: "User name" }), h("dd", { id: "webdav-user", text: session.profile }),
      h("dt", { text: "Password" }), h("dd", { text: "your profile password" })),
    h("div", { class: "actions" }, copy),
    h("p", { class: "hint", text: "The folders appear as Drive_ followed by the folder's name." }));
}
