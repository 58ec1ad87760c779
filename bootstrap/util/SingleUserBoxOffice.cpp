/*
 * Hands out numbered tickets of which only the latest is valid: each getTicket call replaces the
 * one before.
 */
#include "orvane/util/SingleUserBoxOffice.h"

namespace Orvane {
namespace Util {

namespace {
const Poco::Int32 lastTicket = 2147478647;  // the largest 32-bit value minus 5,000
}

Poco::Int32 SingleUserBoxOffice::getTicket()
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    // Wraps to 1, not 0, because isTicketValid reads 0 as no ticket issued.
    _currentTicket = _currentTicket >= lastTicket ? 1 : _currentTicket + 1;
    return _currentTicket;
}

bool SingleUserBoxOffice::isTicketValid(Poco::Int32 ticket)
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _currentTicket != 0 && ticket == _currentTicket;
}

}  // namespace Util
}  // namespace Orvane
