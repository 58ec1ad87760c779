// Computers and groups: the profile's groups with their members and their state, a new group,
// a group's name, description and picture, its removal, a member's removal and the owner
// hand-over; invitations to a group by a computer's identity or by e-mail, the received ones
// (accept, decline), the sent ones (cancel) and the accepted ones, with the group's picture;
// the computers this profile knows with block and unblock; and the owner's own picture.
// Each card appears only when the server offers its commands. The lists are asked for again
// every few seconds while the screen is open and redrawn only when an answer changed.
import { command, commandURL, run, childText, records } from "../api.js";
import { h, fill, busy, errorText, field, setFieldError, addressRefusal, heading, setNavCount, t, toast } from "../ui.js";
import { act, card, optional, reporter } from "../cards.js";

const POLL_MS = 5000;
// The markup characters a typed text is stored with as character references.
const STORED = { "&lt;": "<", "&gt;": ">", "&#40;": "(", "&#41;": ")", "&#34;": "\"", "&#39;": "'" };

/**
 * A typed text as the server stores it (markup characters as references, a removed tag
 * leaving its blanks), shown as it was typed; it is placed as text.
 */
export function typed(text) {
  return (text || "").replace(/&(lt|gt|#40|#41|#34|#39);/g, (reference) => STORED[reference]).trim();
}

/** A computer's name as shown: its display name, else its user name. */
export function peerName(peer) {
  return typed(peer.displayname) || peer.nickname || peer.fromprofile || peer.peerid || "";
}

function picture(src, className = "avatar") {
  return h("img", { class: className, src, alt: "", width: 40, height: 40 });
}

/** The text of a reply document, to tell whether a list changed since it was drawn. */
function textOf(...docs) {
  const serializer = new XMLSerializer();
  return docs.map((doc) => serializer.serializeToString(doc)).join("\n");
}

/**
 * A list part of a card: `load()` answers [key, draw] where `key` tells the data apart and
 * `draw()` makes the nodes; the part is redrawn only when the key changed (or when forced).
 */
function livePart(id, load) {
  const part = h("div", { id }, busy());
  let shown = null;
  part.refresh = async (force = false) => {
    try {
      const [key, draw] = await load();
      if (!force && key === shown) return;
      shown = key;
      fill(part, draw());
    } catch (error) {
      shown = null;
      fill(part, errorText(error.message));
    }
  };
  return part;
}

function checkbox(id, label) {
  const input = h("input", { id, name: id, type: "checkbox" });
  return { wrap: h("div", {}, h("label", { class: "inline", for: id }, input, label)), input };
}

function choice(id, label, options) {
  const select = h("select", { id, name: id },
    options.map(([value, text]) => h("option", { value, text })));
  return { wrap: h("div", {}, h("label", { for: id, text: label }), select), input: select };
}

// ---------------------------------------------------------------------------------------
// Groups

function groupKind(group) {
  return group.type === "0" ? t("Private") : t("Public");
}

/** Whether this profile may invite into `group`: a private group only by its owner. */
function mayInvite(group) {
  return group.isowner === "1" || group.type !== "0";
}

function memberItem(group, member, line, changed) {
  const name = peerName(member);
  const owner = member.nickname === group.owner;
  const state = member.blocked === "1" ? t("blocked") : member.status === "Online" ? t("online") : t("offline");
  const actions = [];
  // The owner removes members of either kind of group; a group's owner is never changed, so
  // no hand-over is offered.
  if (group.isowner === "1" && !owner) {
    const remove = h("button", { type: "button", text: t("Remove from the group"),
      "aria-label": t("Remove {0} from {1}", name, typed(group.name)) });
    remove.addEventListener("click", () => act(remove, line, async () => {
      if (!window.confirm(t("Remove {0} from the group {1}?", name, typed(group.name)))) return null;
      // Only a private group's password is renewed: every member of a public one speaks with it.
      const outcome = await run("removegroupmember", { changepassword: group.type === "0" ? "1" : "0",
        peerid: member.peerid, groupid: group.id });
      await changed();
      return outcome.result === 1 ? ["ok", t("{0} is no longer a member.", name)]
        : ["error", t("{0} was not removed.", name)];
    }));
    actions.push(remove);
  }
  return h("li", { class: "peer", "data-peerid": member.peerid },
    picture(commandURL("getpeerimage", { peerid: member.peerid })),
    h("div", { class: "peer-text" },
      h("span", { class: "peer-name", text: name }), " ",
      h("span", { class: "peer-state " + (member.blocked === "1" ? "blocked" : member.status === "Online" ? "online" : "offline"), text: state }),
      owner ? [" ", h("span", { class: "peer-state", text: t("owner") })] : null,
      h("p", { class: "hint peer-id", text: member.peerid }),
      actions.length ? h("div", { class: "actions" }, actions) : null));
}

/** The form that changes a group's name, description and picture. */
function editForm(group, line, changed) {
  const prefix = "group-edit-" + group.id;
  const name = field(prefix + "-name", t("Name"), "text", { required: true, autocomplete: "off" });
  const desc = field(prefix + "-desc", t("Description"), "text", { autocomplete: "off" });
  const path = field(prefix + "-picture", t("Picture (path of a picture file on this computer; optional)"), "text", { autocomplete: "off" });
  name.input.value = typed(group.name);
  desc.input.value = typed(group.desc);
  const save = h("button", { type: "submit", class: "primary", text: t("Save") });
  const form = h("form", { class: "group-edit" }, name.wrap, desc.wrap, path.wrap, h("div", { class: "actions" }, save));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    act(save, line, async () => {
      const outcome = await run("updategroup", { id: group.id, imagepath: path.input.value.trim(),
        name: name.input.value.trim(), desc: desc.input.value });
      if (outcome.result !== 1) return ["error", t("The group was not changed.")];
      await changed();
      return ["ok", t("The group is changed.")];
    });
  });
  return h("details", {}, h("summary", { text: t("Change the name, description or picture") }), form);
}

async function groupItem(group, line, changed) {
  const members = records(await command("getusersforgroup", { groupid: group.id }), "peer");
  const name = typed(group.name);
  const actions = [];
  // The owner removes a group only once it has no other member.
  if (group.isowner === "1" && Number(group.nummembers) > 1) {
    actions.push(h("p", { class: "hint", text: t("Remove its other members first to remove the group.") }));
  } else if (group.isowner === "1") {
    const remove = h("button", { type: "button", text: t("Remove the group"), "aria-label": t("Remove the group {0}", name) });
    remove.addEventListener("click", () => act(remove, line, async () => {
      if (!window.confirm(t("Remove the group {0}? Its members lose it too.", name))) return null;
      const outcome = await run("removegroup", { groupid: group.id });
      await changed();
      return outcome.result === 1 ? ["ok", t("The group {0} is removed.", name)] : ["error", t("The group {0} was not removed.", name)];
    }));
    actions.push(remove);
  }
  return h("li", { class: "group", "data-groupid": group.id },
    picture(commandURL("getgroupimage", { groupid: group.id }), "group-picture"),
    h("div", { class: "group-text" },
      h("h3", { class: "group-name", text: name }),
      group.desc ? h("p", { class: "group-desc", text: typed(group.desc) }) : null,
      h("p", { class: "hint", text: t("{0} group · owner {1} · members: {2}", groupKind(group), group.owner, group.nummembers) +
        (group.isowner === "1" ? " · " + t("you own it") : "") }),
      members.length
        ? h("ul", { class: "peers members", "aria-label": t("Members of {0}", name) }, members.map((m) => memberItem(group, m, line, changed)))
        : h("p", { class: "hint", text: t("No other member yet.") }),
      group.isowner === "1" ? editForm(group, line, changed) : null,
      actions.length ? h("div", { class: "actions" }, actions) : null));
}

function newGroupForm(line, changed) {
  const name = field("group-new-name", t("Name"), "text", { required: true, autocomplete: "off" });
  const desc = field("group-new-desc", t("Description"), "text", { autocomplete: "off" });
  const kind = choice("group-new-type", t("Who may invite"), [["0", t("Private: only I invite")], ["1", t("Public: every member invites")]]);
  const path = field("group-new-picture", t("Picture (path of a picture file on this computer; optional)"), "text", { autocomplete: "off" });
  const create = h("button", { type: "submit", class: "primary", text: t("Create the group") });
  const form = h("form", { id: "group-new" }, h("h3", { text: t("New group") }), name.wrap, desc.wrap, kind.wrap, path.wrap,
    h("div", { class: "actions" }, create));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    setFieldError(name, "");
    if (!name.input.value.trim()) {
      setFieldError(name, t("Give the group a name."));
      name.input.focus();
      return;
    }
    act(create, line, async () => {
      const outcome = await run("addnewgroup", { imagepath: path.input.value.trim(), type: kind.input.value,
        desc: desc.input.value, name: name.input.value.trim() });
      if (outcome.result !== 1) {
        setFieldError(name, outcome.message || t("The group was not created."));
        return null;
      }
      form.reset();
      await changed();
      return ["ok", t("The group is created.")];
    });
  });
  return form;
}

async function groupsCard(shared) {
  const line = reporter("groups-result");
  const list = livePart("groups-list", async () => {
    const doc = await command("getgrouplist");
    const groups = records(doc, "group");
    shared.groups = groups;
    const items = await Promise.all(groups.map((group) => groupItem(group, line, shared.changed)));
    // Members' states change without the group list changing: the drawn items are the key.
    const key = textOf(doc) + items.map((item) => item.textContent).join("\n");
    return [key, () => (groups.length ? h("ul", { class: "groups" }, items)
      : h("p", { class: "hint", text: t("This profile is in no group yet.") }))];
  });
  await list.refresh();
  const section = card("groups", t("Groups"), line, list, newGroupForm(line, shared.changed));
  section.refresh = list.refresh;
  return section;
}

// ---------------------------------------------------------------------------------------
// Invitations

/** Which rule a computer's identity field breaks ("" for none): given, and name@domain. */
function identityRefusal(f) {
  const text = f.input.value.trim();
  if (!text) return t("Give the computer’s identity.");
  return /^[^@\s]+@[^@\s]+$/.test(text) ? "" : t("Use the form name@domain, as its Groups screen shows it.");
}

/** This computer's identity, to give to others, with a button that copies it. */
function ownIdentity(peerId) {
  const copy = h("button", { type: "button", text: t("Copy") });
  copy.addEventListener("click", async () => {
    try {
      await navigator.clipboard.writeText(peerId);
      toast(t("Copied."));
    } catch (error) {
      toast(t("Select the identity and copy it."));
    }
  });
  return h("p", { class: "hint", id: "own-identity" }, t("This computer’s identity, to give to others:"), " ",
    h("code", { text: peerId }), " ", copy);
}

/** The form that invites a computer by its identity, or a person by e-mail, into a group. */
async function inviteCard(shared) {
  const [settingsDoc, statusDoc] = await Promise.all([command("getprofilesettings"), command("getsystemstatus")]);
  const settings = settingsDoc.querySelector("settings > profilesettings");
  const status = statusDoc.querySelector("systemstatus > status");
  const ownId = status ? childText(status, "peerid") : "";
  const line = reporter("invite-result");
  const group = choice("invite-group", t("Group"), []);
  const fillGroups = () => {
    const groups = (shared.groups || []).filter(mayInvite);
    const chosen = group.input.value;
    fill(group.input, groups.map((g) => h("option", { value: g.id, text: typed(g.name), selected: g.id === chosen })));
    form.hidden = !groups.length;
    none.hidden = !!groups.length;
  };
  const how = choice("invite-how", t("Invite"), [["peer", t("A computer, by its identity")], ["email", t("A person, by e-mail")]]);
  const peer = field("invite-peer", t("Computer’s identity (name@domain, as its Groups screen shows it)"), "text",
    { autocomplete: "off", placeholder: ownId.includes("@") ? "name" + ownId.slice(ownId.indexOf("@")) : undefined });
  const email = field("invite-email", t("E-mail address"), "email", { autocomplete: "off" });
  const replyTo = field("invite-replyto", t("Answers go to this address"), "email", { autocomplete: "email" });
  replyTo.input.value = settings ? childText(settings, "email") : "";
  const message = field("invite-message", t("Message (optional)"), "text", { autocomplete: "off" });
  const send = h("button", { type: "submit", class: "primary", text: t("Send the invitation") });
  const byMail = h("div", { hidden: true }, email.wrap, replyTo.wrap);
  const form = h("form", { id: "invite-form", novalidate: true }, group.wrap, how.wrap, peer.wrap, byMail, message.wrap, h("div", { class: "actions" }, send));
  const none = h("p", { class: "hint", text: t("Create a group first, or join one whose members may invite.") });
  how.input.addEventListener("change", () => {
    const mail = how.input.value === "email";
    peer.wrap.hidden = mail;
    byMail.hidden = !mail;
  });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const mail = how.input.value === "email";
    const target = mail ? email : peer;
    // Each field says which rule it breaks: the server refuses an address without a reason.
    const refusals = mail
      ? [[email, addressRefusal(email)], [replyTo, addressRefusal(replyTo)]]
      : [[peer, identityRefusal(peer)]];
    for (const f of [peer, email, replyTo]) setFieldError(f, "");
    for (const [f, text] of refusals) setFieldError(f, text);
    const first = refusals.find(([, text]) => text);
    if (first) {
      first[0].input.focus();
      return;
    }
    act(send, line, async () => {
      const outcome = mail
        ? await run("inviteusertogroup", { groupid: group.input.value, emailid: email.input.value.trim(),
          emailreplyto: replyTo.input.value.trim(), message: message.input.value })
        : await run("inviteusertogroupdirect", { groupid: group.input.value, peerid: peer.input.value.trim(),
          message: message.input.value });
      if (outcome.result !== 1) return ["error", outcome.message || t("The invitation was not sent.")];
      target.input.value = "";
      message.input.value = "";
      await shared.changed();
      return ["ok", t("The invitation is on its way.")];
    });
  });
  const section = card("invite", t("Invite into a group"), ownId ? ownIdentity(ownId) : null, none, form, line);
  section.refresh = async () => fillGroups();
  fillGroups();
  return section;
}

function invitationItem(invite, who, actions) {
  return h("li", { class: "invite", "data-inviteid": invite.inviteid },
    picture(commandURL("getinvitationimage", { inviteid: invite.inviteid }), "group-picture"),
    h("div", { class: "peer-text" },
      h("span", { class: "group-name", text: typed(invite.groupname) }), " ",
      h("span", { class: "hint", text: who }),
      invite.groupdesc ? h("p", { class: "group-desc", text: typed(invite.groupdesc) }) : null,
      invite.message ? h("p", { class: "invite-message", text: typed(invite.message) }) : null,
      h("p", { class: "hint", text: invite.date }),
      actions.length ? h("div", { class: "actions" }, actions) : null));
}

async function invitationsCard(shared) {
  const line = reporter("invites-result");
  const button = (text, label, action) => {
    const b = h("button", { type: "button", text, "aria-label": label });
    b.addEventListener("click", () => act(b, line, async () => {
      const outcome = await action();
      await shared.changed();
      return outcome;
    }));
    return b;
  };
  const cancel = (invite, done, failed) => async () => ((await run("deleteinvitation", { inviteid: invite.inviteid })).result === 1
    ? ["ok", done] : ["error", failed]);
  const pending = livePart("invites-pending", async () => {
    const doc = await command("getpendinginvites");
    const found = records(doc, "invite");
    setNavCount("nav-groups", found.length);
    return [textOf(doc), () => (found.length ? h("ul", { class: "peers" }, found.map((invite) => {
      const group = typed(invite.groupname);
      return invitationItem(invite, t("from {0}", invite.fromprofile), [
        button(t("Accept"), t("Accept the invitation to {0}", group), async () => {
          const outcome = await run("acceptgroupinvitedirect", { inviteid: invite.inviteid });
          return outcome.result === 1 ? ["ok", t("Accepted: {0} appears among the groups once its owner answers.", group)]
            : ["error", outcome.message || t("The invitation was not accepted.")];
        }),
        button(t("Decline"), t("Decline the invitation to {0}", group),
          cancel(invite, t("The invitation is declined."), t("The invitation was not declined."))),
      ]);
    })) : h("p", { class: "hint", text: t("No invitation waits for an answer.") }))];
  });
  const sent = livePart("invites-sent", async () => {
    const doc = await command("getsentinvites");
    const found = records(doc, "invite");
    return [textOf(doc), () => (found.length ? h("ul", { class: "peers" }, found.map((invite) => {
      const to = invite.toemail || invite.fromprofile;
      return invitationItem(invite, t("to {0}", to), [
        button(t("Cancel"), t("Cancel the invitation of {0} to {1}", to, typed(invite.groupname)),
          cancel(invite, t("The invitation is cancelled."), t("The invitation was not cancelled."))),
      ]);
    })) : h("p", { class: "hint", text: t("No invitation sent is waiting.") }))];
  });
  const accepted = livePart("invites-accepted", async () => {
    const doc = await command("getacceptedinvites");
    const found = records(doc, "invite");
    return [textOf(doc), () => (found.length ? h("ul", { class: "peers" }, found.map((invite) =>
      invitationItem(invite, t("from {0}", invite.fromprofile), [])))
      : h("p", { class: "hint", text: t("No invitation accepted yet.") }))];
  });
  await Promise.all([pending.refresh(), sent.refresh(), accepted.refresh()]);

  const token = field("invite-token", t("Text of the e-mail invitation"), "text", { autocomplete: "off" });
  const accept = h("button", { type: "submit", text: t("Accept") });
  const tokenForm = h("form", { id: "invite-token-form" }, token.wrap, h("div", { class: "actions" }, accept));
  tokenForm.addEventListener("submit", (event) => {
    event.preventDefault();
    act(accept, line, async () => {
      const outcome = await run("acceptgroupinvite", { inviteid: token.input.value.trim() });
      if (outcome.result !== 1) return ["error", outcome.message || t("This is not the text of an invitation.")];
      token.input.value = "";
      await shared.changed();
      return ["ok", t("Accepted. You join the group the next time the inviting computer is on line.")];
    });
  });
  const section = card("invites", t("Invitations"), line,
    h("h3", { text: t("Received") }), pending,
    h("h3", { text: t("Sent") }), sent,
    h("h3", { text: t("Accepted") }), accepted,
    h("h3", { text: t("Accept an e-mail invitation") }), tokenForm);
  section.refresh = () => Promise.all([pending.refresh(), sent.refresh(), accepted.refresh()]);
  return section;
}

// ---------------------------------------------------------------------------------------
// Computers

async function peersCard(shared) {
  const line = reporter("peers-result");
  const list = livePart("peers-list", async () => {
    const [known, blockedDoc] = await Promise.all([command("getusersforgroup", { groupid: "*" }), command("getblockedpeers")]);
    const peers = new Map();
    for (const peer of records(known, "peer")) if (!peers.has(peer.peerid)) peers.set(peer.peerid, peer);
    for (const peer of records(blockedDoc, "blockedpeer")) if (!peers.has(peer.peerid)) peers.set(peer.peerid, peer);
    return [textOf(known, blockedDoc), () => (peers.size ? h("ul", { class: "peers" }, Array.from(peers.values(), (peer) => {
      const name = peerName(peer);
      const blocked = peer.blocked === "1";
      const toggle = h("button", { type: "button", text: blocked ? t("Unblock") : t("Block"),
        "aria-label": blocked ? t("Unblock {0}", name) : t("Block {0}", name) });
      toggle.addEventListener("click", () => act(toggle, line, async () => {
        const doc = await command(blocked ? "unblockpeer" : "blockpeer", { peerid: peer.peerid });
        await shared.changed();
        if (doc.querySelector("result > success")?.textContent === "1")
          return ["ok", blocked ? t("{0} is unblocked.", name) : t("{0} is blocked.", name)];
        return ["error", blocked ? t("{0} was not unblocked.", name) : t("{0} was not blocked.", name)];
      }));
      return h("li", { class: "peer", "data-peerid": peer.peerid },
        picture(commandURL("getpeerimage", { peerid: peer.peerid })),
        h("div", { class: "peer-text" },
          h("span", { class: "peer-name", text: name }), " ",
          h("span", { class: "peer-state " + (blocked ? "blocked" : peer.status === "Online" ? "online" : "offline"),
            text: blocked ? t("blocked") : peer.status === "Online" ? t("online") : t("offline") }),
          h("p", { class: "hint peer-id", text: peer.peerid }),
          peer.location ? h("p", { class: "hint", text: typed(peer.location) }) : null,
          h("div", { class: "actions" }, toggle)));
    })) : h("p", { class: "hint", text: t("No other computer is known yet.") }))];
  });
  await list.refresh();
  const section = card("peers", t("Computers"), line, list);
  section.refresh = list.refresh;
  return section;
}

// ---------------------------------------------------------------------------------------
// The owner's picture

async function pictureCard() {
  const settingsDoc = await command("getprofilesettings");
  if (!settingsDoc.querySelector("settings > profilesettings")) throw new Error(t("The profile could not be read."));
  const line = reporter("picture-result");
  const image = h("img", { id: "own-picture", class: "own-picture", alt: t("Your picture"), width: 86, height: 86,
    src: commandURL("getprofileimage", { stamp: Date.now() }) });
  const path = field("picture-path", t("Picture (path of a picture file on this computer)"), "text", { required: true, autocomplete: "off" });
  const save = h("button", { type: "submit", class: "primary", text: t("Use this picture") });
  const form = h("form", { id: "picture-form" }, path.wrap, h("div", { class: "actions" }, save));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    setFieldError(path, "");
    if (!path.input.value.trim()) {
      setFieldError(path, t("Give the path of a picture file."));
      path.input.focus();
      return;
    }
    act(save, line, async () => {
      // The settings command takes every field: the stored ones go back as they are, the
      // secret answer empty (which keeps it).
      const [doc, status] = await Promise.all([command("getprofilesettings"), command("getsystemstatus")]);
      const settings = doc.querySelector("settings > profilesettings");
      const token = status.querySelector("systemstatus > status");
      if (!settings || !token) return ["error", t("The profile could not be read.")];
      const values = { token: childText(token, "servertoken"), profileimage: path.input.value.trim(), secretans: "" };
      for (const name of ["hint", "displayname", "secretqn", "location", "email", "dateformat"]) values[name] = childText(settings, name);
      const outcome = await run("setprofilesettings", values);
      if (outcome.result !== 1) {
        setFieldError(path, outcome.message || t("The picture was not taken."));
        return null;
      }
      path.input.value = "";
      image.src = commandURL("getprofileimage", { stamp: Date.now() });
      return ["ok", t("Your picture is changed.")];
    });
  });
  return card("own", t("Your picture"), image,
    h("p", { class: "hint", text: t("Other computers of your groups see this picture.") }), form, line);
}

export async function show(main) {
  fill(main, heading(t("Computers and groups")), busy());
  const shared = { groups: [], changed: async () => {} };
  const cards = [];
  shared.changed = async () => {
    for (const c of cards) if (c && c.refresh) await c.refresh();
  };
  // The groups come first: the invitation form offers them.
  const groups = await optional(() => groupsCard(shared));
  const others = await Promise.all([
    optional(() => inviteCard(shared)), optional(() => invitationsCard(shared)),
    optional(() => peersCard(shared)), optional(pictureCard)]);
  cards.push(groups, ...others);
  // Invitations that wait for an answer come first.
  const [invite, invitations, ...rest] = others;
  fill(main, heading(t("Computers and groups")),
    h("div", { id: "groups-screen" }, [invitations, groups, invite, ...rest].filter(Boolean)));
  if (!performance.getEntriesByName("orvane-groups").length) performance.mark("orvane-groups");
  let open = true;
  let timer = 0;
  const poll = async () => {
    if (!open) return;
    if (!document.hidden) await shared.changed().catch(() => null);
    if (open) timer = setTimeout(poll, POLL_MS);
  };
  timer = setTimeout(poll, POLL_MS);
  return () => { open = false; clearTimeout(timer); };
}
