// The gallery's slide show: the links with rel "lightbox[...]" open their picture over the
// page; arrows step, Escape closes, the slide show steps by itself every 4 seconds.
var Lightbox = (function () {
  "use strict";
  var overlay = null, picture = null, caption = null, links = [], current = -1, timer = null, opener = null;

  function groupOf(link) {
    var rel = link.getAttribute("rel") || "";
    var all = document.querySelectorAll("a[rel]");
    var group = [];
    for (var i = 0; i < all.length; i++) if (all[i].getAttribute("rel") === rel) group.push(all[i]);
    return group;
  }

  function button(label, text, action) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "lb_button";
    b.setAttribute("aria-label", label);
    b.textContent = text;
    b.addEventListener("click", function (e) { e.stopPropagation(); action(); });
    return b;
  }

  function build() {
    overlay = document.createElement("div");
    overlay.id = "lightbox_overlay";
    overlay.setAttribute("role", "dialog");
    overlay.setAttribute("aria-modal", "true");
    picture = document.createElement("img");
    picture.id = "lightbox_image";
    picture.alt = "";
    caption = document.createElement("div");
    caption.id = "lightbox_caption";
    var bar = document.createElement("div");
    bar.id = "lightbox_bar";
    bar.appendChild(button("Previous", "\u2039", function () { show(current - 1); }));
    bar.appendChild(button("Close", "\u00d7", close));
    bar.appendChild(button("Next", "\u203a", function () { show(current + 1); }));
    overlay.appendChild(picture);
    overlay.appendChild(caption);
    overlay.appendChild(bar);
    overlay.addEventListener("click", close);
    picture.addEventListener("click", function (e) { e.stopPropagation(); show(current + 1); });
    document.body.appendChild(overlay);
  }

  function show(index) {
    if (!links.length) return;
    current = (index + links.length) % links.length;
    var link = links[current];
    picture.src = link.getAttribute("href");
    caption.textContent = link.getAttribute("title") || "";
  }

  function onKey(e) {
    if (!overlay || overlay.style.display === "none") return;
    if (e.key === "Escape") { close(); e.preventDefault(); }
    else if (e.key === "ArrowRight") { show(current + 1); e.preventDefault(); }
    else if (e.key === "ArrowLeft") { show(current - 1); e.preventDefault(); }
  }

  function start(link) {
    if (!link) return false;
    if (!overlay) build();
    opener = link;
    links = groupOf(link);
    overlay.style.display = "flex";
    show(links.indexOf(link));
    overlay.querySelector("button[aria-label=Close]").focus();
    return false;
  }

  function startSlideShow() {
    stopSlideShow();
    timer = window.setInterval(function () { show(current + 1); }, 4000);
  }

  function stopSlideShow() {
    if (timer !== null) window.clearInterval(timer);
    timer = null;
  }

  function close() {
    stopSlideShow();
    if (overlay) overlay.style.display = "none";
    if (picture) picture.removeAttribute("src");
    if (opener) opener.focus();
  }

  document.addEventListener("keydown", onKey);
  document.addEventListener("click", function (e) {
    var link = e.target.closest ? e.target.closest("a[rel^=lightbox]") : null;
    if (!link) return;
    e.preventDefault();
    start(link);
  });

  return { start: start, startSlideShow: startSlideShow, end: close, isOpen: function () {
    return !!overlay && overlay.style.display !== "none";
  }, current: function () { return current; } };
})();
