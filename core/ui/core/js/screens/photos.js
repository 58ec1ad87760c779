// Photos: a folder's pictures as a grid whose thumbnails load as they scroll into view, and
// a slide view with next, previous and rotation.
import { command, commandURL, run, records } from "../api.js";
import { h, fill, busy, errorText, heading, toast, t } from "../ui.js";

const THUMB = 256;

function thumbURL(path, version) {
  return commandURL("getfsthumbimage", { name: path, width: THUMB, height: THUMB, ...(version ? { v: version } : {}) });
}

function slideURL(path, version) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.min(2048, Math.round(window.innerWidth * ratio));
  const height = Math.min(2048, Math.round(window.innerHeight * 0.8 * ratio));
  return commandURL("getfsslideimage", { name: path, width, height, ...(version ? { v: version } : {}) });
}

export async function show(main, { params, go }) {
  const path = params.get("path") || "";
  if (!path) {
    fill(main, heading(t("Photos")),
      h("p", { text: t("Open a folder in Files and choose Photos to see its pictures here.") }),
      h("button", { type: "button", text: t("Go to Files"), onclick: () => go("files") }));
    return;
  }
  fill(main, heading(t("Photos")), h("p", { class: "hint", text: path }), busy());
  let pictures;
  try {
    pictures = records(await command("getfilelist", { path, filter: "pictures" }), "entry")
      .filter((entry) => entry.type !== "dir");
  } catch (error) {
    fill(main, heading(t("Photos")), errorText(error.message));
    return;
  }
  const versions = new Map();
  const observer = new IntersectionObserver((seen) => {
    for (const item of seen) {
      if (!item.isIntersecting) continue;
      const img = item.target;
      img.src = img.dataset.src;
      observer.unobserve(img);
    }
  }, { rootMargin: "100px" });

  const grid = h("div", { class: "grid", id: "photo-grid" });
  pictures.forEach((picture, index) => {
    const img = h("img", { alt: picture.name, "data-src": thumbURL(picture.path), width: String(THUMB), height: String(THUMB) });
    img.addEventListener("error", () => { img.alt = t("{0} (no preview)", picture.name); });
    grid.append(h("button", { type: "button", title: picture.name, onclick: () => slide(index) }, img));
    observer.observe(img);
  });
  fill(main, heading(t("Photos")), h("p", { class: "hint", text: path + " — " + t("{0} pictures", pictures.length) }),
    pictures.length ? grid : h("p", { text: t("No pictures in this folder.") }));

  let viewer = null;
  let closeViewer = () => {};
  function slide(index) {
    closeViewer();
    let current = index;
    const img = h("img", { alt: "" });
    const caption = h("p", { class: "caption", role: "status" });
    const spinner = busy(t("Loading picture…"));
    // While the slide view is open the page behind it takes no focus.
    const behind = [main, document.querySelector("header")].filter(Boolean);
    const close = (refocus = true) => {
      for (const element of behind) element.inert = false;
      viewer.remove();
      viewer = null;
      closeViewer = () => {};
      document.removeEventListener("keydown", keys);
      if (refocus) grid.children[current]?.focus();
    };
    closeViewer = close;
    const showAt = (i) => {
      current = (i + pictures.length) % pictures.length;
      const picture = pictures[current];
      spinner.hidden = false;
      img.alt = picture.name;
      img.src = slideURL(picture.path, versions.get(picture.path));
      caption.textContent = picture.name + " (" + (current + 1) + " / " + pictures.length + ")";
    };
    img.addEventListener("load", () => { spinner.hidden = true; });
    img.addEventListener("error", () => { spinner.hidden = true; });
    const rotate = async (angle) => {
      const picture = pictures[current];
      try {
        const outcome = await run("rotatefsimage", { name: picture.path, angle: String(angle) });
        if (outcome.result !== 1) { toast(outcome.message || t("The picture could not be turned.")); return; }
        const version = String(Date.now());
        versions.set(picture.path, version);
        showAt(current);
        const thumb = grid.children[current]?.querySelector("img");
        if (thumb) thumb.src = thumbURL(picture.path, version);
      } catch (error) {
        toast(error.message);
      }
    };
    const keys = (event) => {
      if (event.key === "Escape") close();
      else if (event.key === "ArrowRight") showAt(current + 1);
      else if (event.key === "ArrowLeft") showAt(current - 1);
    };
    viewer = h("div", { class: "slide", role: "dialog", "aria-modal": "true", "aria-label": t("Slide view"), id: "slide" },
      spinner, img, caption,
      h("div", { class: "actions" },
        h("button", { type: "button", text: t("Previous"), onclick: () => showAt(current - 1) }),
        h("button", { type: "button", text: t("Next"), id: "slide-next", onclick: () => showAt(current + 1) }),
        h("button", { type: "button", text: t("Turn left"), onclick: () => rotate(270) }),
        h("button", { type: "button", text: t("Turn right"), onclick: () => rotate(90) }),
        h("button", { type: "button", text: t("Close"), id: "slide-close", onclick: () => close() })));
    document.addEventListener("keydown", keys);
    document.body.append(viewer);
    for (const element of behind) element.inert = true;
    showAt(index);
    viewer.querySelector("#slide-next").focus();
  }
  return () => {
    observer.disconnect();
    closeViewer(false);
  };
}
