/*
 * Bounds how many request bodies are read at once and how slowly each may arrive. bodySlot turns
 * what a request head shows into a class and a group; add counts the body under them and hands out
 * the ticket that readBegins, readEnds and remove take. Each read is bracketed by readBegins and
 * readEnds, which turn time in hand into a deadline and back, while expire marks the bodies whose
 * deadline has passed. The counters move only in add and remove, so each accepted ticket needs a
 * remove to free its slot.
 */
#include "BodyPace.h"

#include "orvane/message/AuthKey.h"

#include <algorithm>

namespace Orvane {
namespace Core {

BodySlot bodySlot(const BodySender& sender)
{
    BodySlot slot;
    // This test comes before the role, so a local connection stays unbounded even when its role is
    // the owner's.
    if (sender.local) {
        slot.shown = "this computer";
        return slot;
    }
    if (sender.role == Data::AuthKey::AUTH_ROLE_OWNER) {
        slot.kind = BodyClass::Owner;
        slot.shown = "the owner";
        return slot;
    }
    slot.kind = BodyClass::Credential;
    if (sender.role != Data::AuthKey::AUTH_ROLE_ANONYMOUS) {
        slot.group = "user " + sender.user;
        slot.shown = "the user " + sender.user;
        return slot;
    }
    if (!sender.peer.empty()) {
        slot.group = "peer " + sender.peer;
        slot.shown = "the peer " + sender.peer;
        return slot;
    }
    // Basic credentials count only where they are checked before the body is read: a forger
    // holds its own credential's slots for as long as the check takes, and never another's.
    if (!sender.basic.empty() && sender.asksFirst) {
        slot.group = "basic " + sender.basic;
        slot.shown = "a sender of Basic credentials";
        return slot;
    }
    // Basic credentials on a road that does not ask first fall through to here, so a large body
    // sent with them is refused like an anonymous one.
    if (sender.large && !sender.asksFirst) {
        slot.kind = BodyClass::Refused;
        slot.shown = "an anonymous client";
        return slot;
    }
    slot.kind = BodyClass::Address;
    slot.group = sender.address.empty() ? "relay tunnel" : sender.address;
    slot.shown = sender.address.empty() ? "the relay tunnel" : sender.address;
    return slot;
}

BodyPace::BodyPace(const BodyRules& rules) : _rules(rules) {}

std::uint64_t BodyPace::add(int fd, const BodySlot& slot)
{
    if (slot.kind == BodyClass::Refused) return 0;
    if (slot.kind != BodyClass::Unbounded) {
        const bool shared = slot.kind != BodyClass::Owner;
        const bool address = slot.kind == BodyClass::Address;
        const SlotKey key{slot.kind, slot.group};
        const auto held = _perGroup.find(key);
        const int count = held == _perGroup.end() ? 0 : held->second;
        // The bounds are tested before any counter moves, so a refusal leaves nothing to undo.
        // With perGroup 2, counts 0 and 1 pass and the third body is refused.
        if ((_rules.perGroup > 0 && count >= _rules.perGroup) ||
            (shared && _rules.allGroups > 0 && _bounded >= _rules.allGroups) ||
            (address && _rules.addressGroups > 0 && _addresses >= _rules.addressGroups))
            return 0;
        ++_perGroup[key];
        if (shared) ++_bounded;
        if (address) ++_addresses;
    }
    Entry entry{fd, slot, _rules.window};
    _bodies.emplace(++_last, entry);
    return _last;
}

BodyPace::Clock::time_point BodyPace::readBegins(std::uint64_t ticket, Clock::time_point now)
{
    const auto it = _bodies.find(ticket);
    if (it == _bodies.end() || it->second.late) return Clock::time_point::max();
    Entry& entry = it->second;
    // A second call during the same wait keeps the first deadline; setting it anew would give out
    // the time in hand again.
    if (entry.due == Clock::time_point::max()) entry.due = now + entry.hand;
    return entry.due;
}

void BodyPace::readEnds(std::uint64_t ticket, std::uint64_t bytes, Clock::time_point now)
{
    const auto it = _bodies.find(ticket);
    if (it == _bodies.end() || it->second.late) return;
    Entry& entry = it->second;
    if (entry.due != Clock::time_point::max()) {
        // If the read ends after its deadline but before expire has run, this is negative and the
        // bytes have to make up for it.
        entry.hand = entry.due - now;
        entry.due = Clock::time_point::max();
    }
    // What the bytes are worth, in whole seconds and the rest, counted up to a window's worth
    // at most (no overflow).
    const std::uint64_t rate = std::max<std::uint64_t>(1, _rules.minRate);
    const std::uint64_t windowSeconds = static_cast<std::uint64_t>(_rules.window.count()) / 1000;
    const std::uint64_t seconds = bytes / rate;
    const std::chrono::microseconds worth =
        seconds > windowSeconds ? std::chrono::microseconds(_rules.window) + std::chrono::seconds(1)
                                : std::chrono::seconds(seconds) +
                                      std::chrono::microseconds((bytes % rate) * 1000000 / rate);
    // With 1024 bytes a second and a 10 s window, a 4 s wait leaves 6 s; 2560 bytes add 2.5 s,
    // making 8.5 s.
    entry.hand = std::min<Clock::duration>(entry.hand + worth, _rules.window);
}

bool BodyPace::remove(std::uint64_t ticket)
{
    const auto it = _bodies.find(ticket);
    if (it == _bodies.end()) return false;
    const bool late = it->second.late;
    const BodySlot& slot = it->second.slot;
    if (slot.kind != BodyClass::Unbounded) {
        const auto held = _perGroup.find(SlotKey{slot.kind, slot.group});
        if (held != _perGroup.end() && --held->second <= 0) _perGroup.erase(held);
        if (slot.kind != BodyClass::Owner) --_bounded;
        if (slot.kind == BodyClass::Address) --_addresses;
    }
    _bodies.erase(it);
    return late;
}

std::vector<int> BodyPace::expire(Clock::time_point now, bool all)
{
    std::vector<int> due;
    for (auto& body : _bodies) {
        Entry& entry = body.second;
        if (entry.late) continue;
        // Bodies nobody waits for have `due` at max(), so only `all` takes them.
        if (all || entry.due <= now) {
            due.push_back(entry.fd);
            entry.late = true;
            entry.due = Clock::time_point::max();
        }
    }
    return due;
}

BodyPace::Clock::time_point BodyPace::next() const
{
    Clock::time_point first = Clock::time_point::max();
    for (const auto& body : _bodies) first = std::min(first, body.second.due);
    return first;
}

}  // namespace Core
}  // namespace Orvane
