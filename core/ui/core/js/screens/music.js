// Music: a folder's audio files played through "/getaudio", as they are or transcoded to MP3
// at a chosen bit rate.
import { command, records } from "../api.js";
import { h, fill, busy, errorText, heading, t } from "../ui.js";

const RATES = ["", "56", "96", "128", "192"];

/** The stream of a file: "/getaudio/<name>" (the name only helps players) with its path. */
export function audioURL(path, bitrate) {
  const name = path.replace(/^.*[/\\]/, "") || "song.mp3";
  const query = "filepath=" + encodeURIComponent(path) + (bitrate ? "&bitrate=" + encodeURIComponent(bitrate) : "");
  return "/getaudio/" + encodeURIComponent(name) + "?" + query;
}

export async function show(main, { params, go }) {
  const file = params.get("path") || "";
  const folder = params.get("folder") || (file ? file.replace(/[/\\][^/\\]*$/, "") || "/" : "");
  if (!folder) {
    fill(main, heading(t("Music")),
      h("p", { text: t("Choose Play beside an audio file in Files to listen to it here.") }),
      h("button", { type: "button", text: t("Go to Files"), onclick: () => go("files") }));
    return;
  }
  fill(main, heading(t("Music")), busy());
  let songs;
  try {
    songs = records(await command("getfilelist", { path: folder, filter: "audio" }), "entry")
      .filter((entry) => entry.type !== "dir");
  } catch (error) {
    fill(main, heading(t("Music")), errorText(error.message));
    return;
  }
  const saved = localStorage.getItem("orvane-bitrate") || "";
  const rate = h("select", { id: "bitrate" }, RATES.map((value) => h("option", {
    value, text: value ? t("{0} kbit/s", value) : t("Original file"), selected: value === saved })));
  const player = h("audio", { controls: true, id: "player", preload: "none" });
  const now = h("p", { role: "status", id: "now-playing" });
  const problem = h("p", { class: "error", role: "alert" });
  let current = songs.findIndex((song) => song.path === file);
  const play = (index) => {
    if (index < 0 || index >= songs.length) return;
    current = index;
    problem.textContent = "";
    now.textContent = t("Playing {0}", songs[index].name);
    player.src = audioURL(songs[index].path, rate.value);
    player.play().catch(() => { /* the error event reports it */ });
    for (const [i, row] of list.querySelectorAll("button").entries())
      row.setAttribute("aria-current", i === index ? "true" : "false");
  };
  player.addEventListener("ended", () => play(current + 1));
  player.addEventListener("error", () => { if (player.src) problem.textContent = t("This file could not be played."); });
  rate.addEventListener("change", () => {
    localStorage.setItem("orvane-bitrate", rate.value);
    if (current >= 0 && !player.paused) play(current);
  });
  const list = h("ol", { id: "songs" }, songs.map((song, index) =>
    h("li", {}, h("button", { type: "button", text: song.name, onclick: () => play(index) }))));
  fill(main, heading(t("Music")), h("p", { class: "hint", text: folder }),
    h("div", { class: "toolbar" }, h("label", { for: "bitrate", text: t("Quality") }), rate),
    player, now, problem, songs.length ? list : h("p", { text: t("No audio files in this folder.") }));
  if (current >= 0) play(current);
  return () => { player.pause(); player.removeAttribute("src"); player.load(); };
}
