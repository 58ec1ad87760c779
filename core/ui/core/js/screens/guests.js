// Guest users: the people the owner lets in with a name and password of their own.
import { command, run, records, Unavailable } from "../api.js";
import { h, fill, busy, errorText, heading, field, setFieldError } from "../ui.js";

const RULE = "Names use letters and digits only; passwords need at least 8 characters and a digit.";

export async function show(main) {
  fill(main, heading("Guests"), busy());
  const list = h("div", { id: "guest-list" }, busy());
  async function load() {
    try {
      const guests = records(await command("getguestuserlist"), "user");
      fill(list, guests.length ? h("ul", {}, guests.map((guest) => {
        const password = h("input", { type: "password", "aria-label": "New password for " + guest.username, autocomplete: "new-password" });
        const note = h("span", { role: "status" });
        return h("li", {}, h("strong", { text: guest.username }), " ", password, " ",
          h("button", { type: "button", text: "Set password", onclick: async () => {
            const doc = await command("updateguestuser", { guestuserid: guest.userid, guestusername: guest.username, guestpassword: password.value });
            note.textContent = doc.querySelector("users > user") ? "Changed." : RULE;
            password.value = "";
          } }), " ",
          h("button", { type: "button", text: "Remove", "aria-label": "Remove " + guest.username, onclick: async () => {
            await run("removeguestuser", { guestuserid: guest.userid }).catch(() => null);
            load();
          } }), " ", note);
      })) : h("p", { text: "No guests." }));
    } catch (error) {
      fill(list, errorText(error instanceof Unavailable ? "Guests are not available on this server yet." : error.message));
    }
  }
  const name = field("guest-name", "Guest name", "text", { autocomplete: "off" });
  const password = field("guest-password", "Guest password", "password", { autocomplete: "new-password" });
  const form = h("form", { class: "card", id: "guest-form" }, h("h2", { text: "Add a guest" }),
    h("p", { class: "hint", text: RULE }), name.wrap, password.wrap,
    h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: "Add guest" })));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    setFieldError(name, "");
    try {
      const doc = await command("addguestuser", { guestusername: name.input.value, guestpassword: password.input.value });
      if (doc.querySelector("users > user")) { form.reset(); load(); }
      else setFieldError(name, "Not added: the name may be taken, or the rules below are not met. " + RULE);
    } catch (error) {
      setFieldError(name, error.message);
    }
  });
  fill(main, heading("Guests"), h("p", { text: "Guests log in at " }, h("a", { href: "/ui/guest/index.html", text: location.origin + "/guest" })),
    list, form);
  await load();
}
