// The owner's records on a file or folder: comments, tags, favourites and path filters.
import { command, run, records } from "../api.js";
import { h, fill, busy, errorText, heading, toast, t } from "../ui.js";

function escapeRegex(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** A card that loads itself and reloads after every change. */
function card(title, id, load) {
  const body = h("div", {}, busy());
  const section = h("section", { class: "card records", id, "aria-labelledby": id + "-title" },
    h("h2", { id: id + "-title", text: title }), body);
  const reload = async () => {
    try {
      fill(body, ...(await load(reload)));
    } catch (error) {
      fill(body, errorText(error.message));
    }
  };
  reload();
  return section;
}

function addForm(id, label, submit) {
  const input = h("input", { type: "text", id, required: true });
  const error = h("p", { class: "error", role: "alert" });
  const form = h("form", { class: "actions" }, h("label", { for: id, text: label }), input,
    h("button", { type: "submit", text: t("Add") }), error);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!input.value.trim()) return;
    try {
      const outcome = await submit(input.value);
      if (outcome.result === 1) input.value = "";
      else error.textContent = outcome.message || t("Not saved.");
    } catch (e) {
      error.textContent = e.message;
    }
  });
  return form;
}

async function remove(operation, fields, reload) {
  try {
    const outcome = await run(operation, fields);
    if (outcome.result !== 1) toast(outcome.message || t("Not removed."));
  } catch (error) {
    toast(error.message);
  }
  reload();
}

export async function show(main, { params }) {
  const path = params.get("path") || "";
  const name = path.replace(/^.*[/\\]/, "") || path;
  const parts = [heading(path ? t("Details of {0}", name) : t("Favourites and filters"))];
  if (path) {
    parts.push(h("p", { class: "hint", text: path }));
    parts.push(card(t("Comments"), "comments", async (reload) => {
      const list = records(await command("getcomments", { name: path }), "commentrec");
      return [
        list.length ? h("ul", {}, list.map((c) => h("li", {},
          h("strong", { text: c.commenter || "" }), " ", c.comment, " ",
          h("span", { class: "hint", text: c.commenttime }), " ",
          h("button", { type: "button", text: t("Remove"), "aria-label": t("Remove comment"), onclick: () => remove("removecomment", { commentid: c.commentid }, reload) }))))
          : h("p", { text: t("No comments.") }),
        addForm("comment-new", t("New comment"), async (text) => {
          const outcome = await run("addcomment", { name: path, comment: text });
          reload();
          return outcome;
        }),
      ];
    }));
    parts.push(card(t("Tags"), "tags", async (reload) => {
      const list = records(await command("gettags", { name: path }), "tagrec");
      return [
        list.length ? h("ul", {}, list.map((tag) => h("li", {}, tag.tag, " ",
          h("button", { type: "button", text: t("Remove"), "aria-label": t("Remove tag {0}", tag.tag), onclick: () => remove("removetag", { tagid: tag.tagid }, reload) }))))
          : h("p", { text: t("No tags.") }),
        addForm("tag-new", t("New tag"), async (text) => {
          const outcome = await run("addtag", { name: path, tag: text });
          reload();
          return outcome;
        }),
      ];
    }));
  }
  parts.push(card(t("Favourites"), "favourites", async (reload) => {
    const lists = records(await command("getallfavoritelists"), "favoritelist");
    const out = [];
    if (path) {
      out.push(h("div", { class: "actions" }, h("button", { type: "button", id: "favourite-add", text: t("Add to favourites"), onclick: async () => {
        const outcome = await run("setfavorite", { name: path }).catch((e) => ({ result: 0, message: e.message }));
        toast(outcome.result === 1 ? t("Added to favourites.") : outcome.message === "duplicate" ? t("Already a favourite.") : outcome.message || t("Not added."));
        reload();
      } })));
    }
    for (const list of lists) {
      const items = records(await command("getfavoritesinlist", { id: list.id }), "entry");
      out.push(h("h3", {}, list.name, " ", h("button", { type: "button", text: t("Remove list"),
        "aria-label": t("Remove the list {0}", list.name), onclick: () => remove("removefavoritelist", { id: list.id }, reload) })));
      out.push(items.length ? h("ul", {}, items.map((item) => h("li", {}, item.path, " ",
        h("button", { type: "button", text: t("Remove"), "aria-label": t("Remove {0} from {1}", item.name, list.name),
          onclick: () => remove("unsetfavorite", { name: item.path, id: list.id }, reload) }))))
        : h("p", { text: t("Empty.") }));
    }
    if (!lists.length) out.push(h("p", { text: t("No favourites yet.") }));
    out.push(addForm("favourite-list-new", t("New favourite list"), async (text) => {
      const outcome = await run("addfavoritelist", { name: text });
      reload();
      return outcome;
    }));
    return out;
  }));
  parts.push(card(t("Hidden paths"), "filters", async (reload) => {
    const list = records(await command("getpathfilter"), "filter");
    const form = addForm("filter-new", t("Hide paths matching (regular expression)"), async (text) => {
      const outcome = await run("addpathfilter", { filter: text });
      reload();
      return outcome;
    });
    if (path) form.querySelector("input").value = escapeRegex(path);
    return [
      h("p", { class: "hint", text: t("Files and folders whose paths match one of these are left out of every listing.") }),
      list.length ? h("ul", {}, list.map((f) => h("li", {}, h("code", { text: f.value }), " ",
        h("button", { type: "button", text: t("Remove"), "aria-label": t("Remove filter {0}", f.value), onclick: () => remove("removepathfilter", { id: f.id }, reload) }))))
        : h("p", { text: t("No hidden paths.") }),
      form,
    ];
  }));
  fill(main, ...parts);
}

