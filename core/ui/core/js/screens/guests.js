// Guest users: the people the owner lets in with a name and password of their own.
import { command, run, records, result } from "../api.js";
import { h, fill, busy, errorText, heading, field, setFieldError, t } from "../ui.js";

const rule = () => t("Names use letters and digits only; passwords need at least 8 characters and a digit.");

/**
 * Which of the server's rules a guest's password breaks, as the text to show ("" for none):
 * at least 8 bytes once trimmed, and a digit before its first character outside ASCII.
 */
function passwordRefusal(password) {
  const trimmed = password.trim();
  if (new TextEncoder().encode(trimmed).length < 8) return t("Use at least 8 characters.");
  if (!/^[\x00-\x7f]*?[0-9]/.test(trimmed)) return t("Include a digit (before any letter outside ASCII).");
  return "";
}

/** Which rule a new guest's name breaks ("" for none); `taken` holds the guests' names. */
function nameRefusal(name, taken) {
  const trimmed = name.trim();
  if (!trimmed) return t("Give the guest a name.");
  if (!/^[A-Za-z0-9]+$/.test(trimmed)) return t("Use letters and digits only.");
  if (taken.includes(trimmed)) return t("A guest named {0} is already there.", trimmed);
  return "";
}

export async function show(main) {
  fill(main, heading(t("Guests")), busy());
  const list = h("div", { id: "guest-list" }, busy());
  let guests = [];
  async function load() {
    try {
      guests = records(await command("getguestuserlist"), "user");
      fill(list, guests.length ? h("ul", {}, guests.map((guest) => {
        const password = h("input", { type: "password", "aria-label": t("New password for {0}", guest.username), autocomplete: "new-password" });
        const note = h("span", { role: "status" });
        return h("li", {}, h("strong", { text: guest.username }), " ", password, " ",
          h("button", { type: "button", text: t("Set password"), onclick: async () => {
            const refused = passwordRefusal(password.value);
            if (refused) { note.textContent = refused; return; }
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
  const form = h("form", { class: "card", id: "guest-form", novalidate: true }, h("h2", { text: t("Add a guest") }),
    h("p", { class: "hint", text: rule() }), name.wrap, password.wrap,
    h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", text: t("Add guest") })));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    // Each field says which rule it breaks; the server answers a refusal without a reason.
    const refusals = [[name, nameRefusal(name.input.value, guests.map((guest) => guest.username))],
      [password, passwordRefusal(password.input.value)]];
    for (const [f, text] of refusals) setFieldError(f, text);
    const first = refusals.find(([, text]) => text);
    if (first) { first[0].input.focus(); return; }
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
