/*
 * Keeps one time per request kind, peer and address text, and accepts a reply only when that same
 * key holds a time inside the window. Each sent call also clears out stale entries, so no timer is
 * needed. An accepted reply leaves its entry in place, so a second one within the window is
 * accepted too.
 */
#include "LookupReplyGate.h"

namespace Orvane {
namespace Core {

const Poco::Timestamp::TimeDiff LookupReplyGate::kWindow = 60 * Poco::Timestamp::resolution();

void LookupReplyGate::sent(Request kind, const std::string& peer,
                           const Poco::Net::SocketAddress& to, const Poco::Timestamp& now)
{
    for (auto it = _sent.begin(); it != _sent.end();) {
        if (now - it->second > kWindow)
            it = _sent.erase(it);
        else
            ++it;
    }
    _sent[Key(kind, Data::PeerID(peer), to.toString())] = now;
}

bool LookupReplyGate::answers(Request kind, const std::string& peer,
                              const Poco::Net::SocketAddress& from,
                              const Poco::Timestamp& now) const
{
    const auto found = _sent.find(Key(kind, Data::PeerID(peer), from.toString()));
    // A reply timed before its request gives a negative difference, which passes the window test;
    // the last condition turns it away.
    return found != _sent.end() && now - found->second <= kWindow && now >= found->second;
}

void LookupReplyGate::forget(const std::string& peer)
{
    const Data::PeerID id(peer);
    for (auto it = _sent.begin(); it != _sent.end();) {
        if (std::get<1>(it->first) == id)
            it = _sent.erase(it);
        else
            ++it;
    }
}

}  // namespace Core
}  // namespace Orvane
