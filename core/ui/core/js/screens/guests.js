// Guest users: the people the owner lets in with a name and password of their own.
import { command, run, records, result } from "../api.js";
import { h, fill, busy, errorText, heading, field, setFieldError, t } from "../ui.js";

const rule = () => t("Names use letters and digits only; passwords need at least 8 characters and a digit.");

export async function show(main) {
  fill(main, heading(t("Guests")), busy());
  const list = h("div", { id: "guest-list" }, busy());
  async function load() {
    try {
      const guests = records(await command("getguestuserlist"), "user");
      fill(list, guests.length ? h("ul", {}, guests.map((guest) => {
        const password = h("input", { type: "password", "aria-label": t("New password for {0}", guest.username), autocomplete: "new-password" });
        const note = h("span", { role: "status" });
        return h("li", {}, h("strong", { text: guest.username }), " ", password, " ",
          h("button", { type: "button", text: t("Set password"), onclick: async () => {
            const doc = await command("updateguestuser", { guestuserid: guest.userid, guestusername: guest.username, guestpassword: password.value });
            note.textContent = doc.querySelector("users > user") ? t("Changed.") : rule();
            password.value = "";
          } }), " ",
          h("button", { type: "button", text: t("Remove"), "aria-label": t("Remove {0}", guest.username), onclick: async () => {
            await run("removeguestuser", { guestuserid: guest.userid }).catch(() => null);
            load();
          } }), " ", note);
      })) : h("p", { text: t("No guests.") }));
    } catch (error) {
      fill(list, errorText(error.message));
    }
  }
  const name = field("guest-name", t("Guest name"), "text", { autocomplete: "off" });
  const password = field("guest-password", t("Guest password"), "password", { autocomplete: "new-password" });
  const form = h("form", { class: "card", id: "guest-form" }, h("h2", { text: t("Add a guest") }),
    h("p", { class: "hint", text: rule() }), name.wrap, password.wrap,
    h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: t("Add guest") })));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    setFieldError(name, "");
    try {
      const doc = await command("addguestuser", { guestusername: name.input.value, guestpassword: password.input.value });
      const outcome = result(doc);
      if (doc.querySelector("users > user")) { form.reset(); load(); }
      else if (outcome && outcome.message) setFieldError(name, outcome.message);
      else setFieldError(name, t("Not added: the name may be taken, or the rules below are not met.") + " " + rule());
    } catch (error) {
      setFieldError(name, error.message);
    }
  });
  fill(main, heading(t("Guests")), h("p", {}, t("Guests log in at"), " ", h("a", { href: "/ui/guest/index.html", text: location.origin + "/guest" })),
    list, form);
  await load();
}
