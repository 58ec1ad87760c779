/*
 * Tracks attempts per client key and locks each client separately, with a lock period that grows
 * at every new lock. addAttempt creates and feeds a client's entry, while isLocked judges it and
 * changes the lock. Both run under one mutex and refresh the time last seen, by which makeRoom
 * picks whom to drop when the table is full. The free functions at the end derive the key from a
 * peer address or a request.
 */
#include "orvane/util/ClientAttemptsTracker.h"

#include "orvane/message/Clock.h"

#include <Poco/Logger.h>
#include <Poco/Net/IPAddress.h>

#include <algorithm>
#include <limits>

namespace Orvane {
namespace Util {

namespace {

const char* const kRelayClient = "relay";

}  // namespace

const std::size_t ClientAttemptsTracker::kDefaultMaxClients;

// The lower bounds of 1 matter: with a maximum of 0, addAttempt would erase from an empty list,
// and with room for 0 clients, makeRoom would have no entry to evict.
ClientAttemptsTracker::ClientAttemptsTracker(int maxAttempts, int windowSeconds, int lockSeconds,
                                             std::size_t maxClients)
    : _maxAttempts(std::max(maxAttempts, 1)),
      _window(static_cast<Poco::Timestamp::TimeDiff>(std::max(windowSeconds, 1)) *
              Poco::Timestamp::resolution()),
      _lockSeconds(lockSeconds),
      _maxClients(std::max<std::size_t>(maxClients, 1))
{
}

bool ClientAttemptsTracker::isYoung(const Poco::Timestamp& time, const Poco::Timestamp& now) const
{
    // An attempt lives exactly the window.
    return now - time < _window;
}

// Idle means no running lock and no attempt inside the window. Attempts are appended in order, so
// checking the last one is enough.
bool ClientAttemptsTracker::isIdle(const Client& client, const Poco::Timestamp& now) const
{
    if (client.locked &&
        (now - client.lockTime) / Poco::Timestamp::resolution() <= client.lockPeriod)
        return false;
    return client.attempts.empty() || !isYoung(client.attempts.back(), now);
}

// Call with the mutex held. Dropping a client also forgets its lengthened lock period; if it
// returns, it starts again from the configured one.
void ClientAttemptsTracker::makeRoom(const Poco::Timestamp& now)
{
    for (Clients::iterator it = _clients.begin(); it != _clients.end();) {
        if (isIdle(it->second, now))
            it = _clients.erase(it);
        else
            ++it;
    }
    // If nobody was idle, the client seen longest ago goes, which frees one place for the
    // newcomer.
    if (_clients.size() < _maxClients) return;
    Clients::iterator oldest = _clients.begin();
    for (Clients::iterator it = _clients.begin(); it != _clients.end(); ++it)
        if (it->second.lastSeen < oldest->second.lastSeen) oldest = it;
    _clients.erase(oldest);
}

void ClientAttemptsTracker::addAttempt(const std::string& client)
{
    const Poco::Timestamp now = Clock::now();
    std::lock_guard<std::mutex> lock(_mutex);
    Clients::iterator it = _clients.find(client);
    if (it == _clients.end()) {
        if (_clients.size() >= _maxClients) makeRoom(now);
        it = _clients.emplace(client, Client()).first;
        it->second.lockPeriod = _lockSeconds;
    }
    Client& entry = it->second;
    entry.lastSeen = now;
    // Only the latest attempts can decide a lock: keep no more of them than the maximum.
    if (entry.attempts.size() >= static_cast<std::size_t>(_maxAttempts))
        entry.attempts.erase(entry.attempts.begin());
    // With a maximum of 3, a fourth attempt has just pushed out the first, leaving the three
    // newest, oldest first.
    entry.attempts.push_back(now);
}

bool ClientAttemptsTracker::isLocked(const std::string& client)
{
    const Poco::Timestamp now = Clock::now();
    std::lock_guard<std::mutex> lock(_mutex);
    Clients::iterator it = _clients.find(client);
    // An unknown client is not locked, and asking about it adds no entry.
    if (it == _clients.end()) return false;
    Client& entry = it->second;
    entry.lastSeen = now;
    Poco::Logger& logger = Poco::Logger::get("UserManager");
    if (entry.locked) {
        // Whole seconds are compared inclusively, so a period of 60 ends once 61 seconds have
        // passed.
        if ((now - entry.lockTime) / Poco::Timestamp::resolution() <= entry.lockPeriod) {
            logger.error("Lock has not expired");
            return true;
        }
        logger.error("Lock has expired");
        entry.locked = false;
    }
    const std::size_t young = static_cast<std::size_t>(
        std::count_if(entry.attempts.begin(), entry.attempts.end(),
                      [&](const Poco::Timestamp& time) { return isYoung(time, now); }));
    if (young >= static_cast<std::size_t>(_maxAttempts)) {
        logger.error("Attempts have not expired! Locking");
        entry.locked = true;
        entry.lockTime = now;
        ++entry.lockCount;
        // Saturates rather than overflowing after some twenty locks.
        const Poco::Int64 max = std::numeric_limits<Poco::Int64>::max();
        // Each lock multiplies the previous period by the lock count: 120 becomes 360 when the
        // count has just reached 3.
        entry.lockPeriod =
            entry.lockPeriod > max / entry.lockCount ? max : entry.lockPeriod * entry.lockCount;
    }
    return entry.locked;
}

std::size_t ClientAttemptsTracker::clientCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _clients.size();
}

// Relayed requests share one key whatever their address, and text that does not parse as an
// address is its own key.
std::string attemptsClientKey(const std::string& peerAddress, bool relayed)
{
    if (relayed) return kRelayClient;
    Poco::Net::IPAddress address;
    if (!Poco::Net::IPAddress::tryParse(peerAddress, address)) return peerAddress;
    if (address.family() != Poco::Net::IPAddress::IPv6) return address.toString();
    if (address.isIPv4Mapped()) {
        // The IPv4 address is the last 4 of the 16 bytes, so a client gets the same key in mapped
        // and plain form.
        const Poco::Net::IPAddress v4(static_cast<const char*>(address.addr()) + 12, 4);
        return v4.toString();
    }
    // Keeps the upper 64 bits, so hosts within one /64 network count as one client.
    const Poco::Net::IPAddress network = address & Poco::Net::IPAddress(64, address.family());
    return network.toString() + "/64";
}

// Returns an empty key for a null request, a missing or empty peer address, or an exception.
std::string attemptsClientKey(const Data::MessagePtr& request)
{
    if (!request) return std::string();
    try {
        if (request->getAuthKey().authLocation() == Data::AuthKey::AUTH_LOCATION_RELAYED)
            return kRelayClient;
        Data::VariantTable& table = request->getVariantTable();
        if (!table.hasRow("HTTPRequest")) return std::string();
        const Data::VariantField* peer = table["HTTPRequest"].find("HTTPClientIP");
        if (!peer || peer->isEmpty()) return std::string();
        return attemptsClientKey(peer->getString(), false);
    } catch (...) {
        return std::string();
    }
}

}  // namespace Util
}  // namespace Orvane
