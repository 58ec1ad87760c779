/*
 * Counts the bytes of received bodies in two sums, those being read and those arrived, and refuses
 * a block that would break a limit. A Body takes room block by block, moves its bytes from the
 * first sum to the second when it ends, and returns them when destroyed. The sums, the per-sender
 * map and the counters inside each Body must change together under the mutex.
 */
#include "ReceivedRoom.h"

namespace Orvane {
namespace Core {

namespace {

/// `bytes` more stay within `share` beside `held`.
bool within(Poco::UInt64 held, Poco::UInt64 bytes, Poco::UInt64 share)
{
    // Written as a subtraction because held + bytes could wrap around; the first test keeps share
    // - bytes from going below zero.
    return bytes <= share && held <= share - bytes;
}

}  // namespace

ReceivedRoom::Shares ReceivedRoom::shares(Poco::UInt64 bound)
{
    // Dividing before multiplying cannot overflow but rounds down: a bound of 100 gives 75 for
    // reading, 25 for groups, 6 per group and 50 per peer.
    return Shares{bound, bound / 4 * 3, bound / 4, bound / 16, bound / 2};
}

bool ReceivedRoom::fits(Poco::UInt64 held, Poco::UInt64 bytes, Poco::UInt64 bound)
{
    return held == 0 || within(held, bytes, bound);
}

ReceivedRoom::ReceivedRoom(std::function<Poco::UInt64()> bound) : _bound(std::move(bound)) {}

ReceivedRoom::Body ReceivedRoom::body(const Sender& sender)
{
    return Body(shared_from_this(), sender);
}

Poco::UInt64 ReceivedRoom::held() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _reading + _arrived;
}

Poco::UInt64 ReceivedRoom::reading() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _reading;
}

bool ReceivedRoom::take(Body& body, Poco::UInt64 bytes, bool last)
{
    // The callback runs before the lock is taken, so it may be slow or call held() without a
    // deadlock.
    const Shares limits = shares(_bound());
    std::lock_guard<std::mutex> lock(_mutex);
    if (!fits(_reading + _arrived, bytes, limits.bound)) return false;
    if (last) {
        // The body has arrived: what it held while it was read counts as arrived too.
        _arrived += bytes;
        body._arrived += bytes;
        settle(body);
        return true;
    }
    const bool peer = body._sender.isPeer();
    const auto found = _bySender.find(body._sender.key());
    const Poco::UInt64 sender = found == _bySender.end() ? 0 : found->second;
    // Unlike fits(), these shares have no exception for an empty room. With a 32 MiB bound, a
    // group holding 1.5 MiB is refused 1 MiB more, as 1.5 exceeds 2 - 1; the same block is taken
    // as a last one if the bound has room.
    if (!within(_reading, bytes, limits.reading) ||
        (!peer && !within(_groupsReading, bytes, limits.groups)) ||
        !within(sender, bytes, peer ? limits.perPeer : limits.perGroup))
        return false;
    _bySender[body._sender.key()] = sender + bytes;
    _reading += bytes;
    if (!peer) _groupsReading += bytes;
    body._reading += bytes;
    return true;
}

void ReceivedRoom::end(Body& body)
{
    std::lock_guard<std::mutex> lock(_mutex);
    settle(body);
}

void ReceivedRoom::giveBack(Body& body)
{
    std::lock_guard<std::mutex> lock(_mutex);
    unread(body);
    _arrived -= body._arrived;
    body._arrived = 0;
}

void ReceivedRoom::settle(Body& body)
{
    const Poco::UInt64 bytes = body._reading;
    unread(body);
    _arrived += bytes;
    body._arrived += bytes;
}

void ReceivedRoom::unread(Body& body)
{
    if (body._reading == 0) return;
    const auto sender = _bySender.find(body._sender.key());
    if (sender != _bySender.end()) {
        sender->second -= body._reading;
        if (sender->second == 0) _bySender.erase(sender);
    }
    _reading -= body._reading;
    if (!body._sender.isPeer()) _groupsReading -= body._reading;
    body._reading = 0;
}

ReceivedRoom::Body::Body(Body&& other) noexcept
    : _room(std::move(other._room)),
      _sender(std::move(other._sender)),
      _reading(other._reading),
      _arrived(other._arrived)
{
    // The source ends with no room and no bytes, so its destructor gives nothing back and the
    // bytes are not subtracted twice.
    other._room.reset();
    other._reading = other._arrived = 0;
}

ReceivedRoom::Body& ReceivedRoom::Body::operator=(Body&& other) noexcept
{
    if (this != &other) {
        giveBack();
        _room = std::move(other._room);
        _sender = std::move(other._sender);
        _reading = other._reading;
        _arrived = other._arrived;
        other._room.reset();
        other._reading = other._arrived = 0;
    }
    return *this;
}

ReceivedRoom::Body::~Body() { giveBack(); }

bool ReceivedRoom::Body::take(Poco::UInt64 bytes, bool last)
{
    return !_room || _room->take(*this, bytes, last);
}

void ReceivedRoom::Body::end()
{
    if (_room && _reading != 0) _room->end(*this);
}

void ReceivedRoom::Body::giveBack()
{
    if (_room && bytes() != 0) _room->giveBack(*this);
    _room.reset();
}

}  // namespace Core
}  // namespace Orvane
