// What the owner's screens build their cards from: a card under its heading, a card that shows
// only when the server offers its commands, the status line beside an action's controls, and an
// action run from a button.
import { Unavailable } from "./api.js";
import { h, errorText } from "./ui.js";

/** `make()` as a card, or nothing when the server does not offer the card's commands. */
export async function optional(make) {
  try {
    return await make();
  } catch (error) {
    if (error instanceof Unavailable) return null;
    return h("section", { class: "card" }, errorText(error.message));
  }
}

/** A card labelled by its heading `title`. */
export function card(id, title, ...children) {
  return h("section", { class: "card", id, "aria-labelledby": id + "-title" },
    h("h2", { id: id + "-title", text: title }), ...children);
}

/** A line that reports the outcome of an action beside the controls that started it. */
export function reporter(id) {
  const line = h("p", { role: "status", id });
  line.report = (className, text) => { line.className = className; line.textContent = text; };
  return line;
}

/** Runs `action` with `button` disabled; the [class, text] it answers (or an error) goes to `line`. */
export async function act(button, line, action) {
  line.report("", "");
  button.disabled = true;
  try {
    const outcome = await action();
    if (outcome) line.report(outcome[0], outcome[1]);
  } catch (error) {
    line.report("error", error.message);
  } finally {
    if (button.isConnected) button.disabled = false;
  }
}
