#pragma once

#include <Poco/Mutex.h>
#include <Poco/Types.h>

namespace Orvane {
namespace Util {

/// Issues numbered tickets of which only the newest is valid. Every operation holds the
/// object's mutex.
class SingleUserBoxOffice {
public:
    /// Carries on after ticket `lastIssued`; 0 (the default) means none issued yet.
    explicit SingleUserBoxOffice(Poco::Int32 lastIssued = 0) : _currentTicket(lastIssued) {}

    SingleUserBoxOffice(const SingleUserBoxOffice&) = delete;
    SingleUserBoxOffice& operator=(const SingleUserBoxOffice&) = delete;

    /// The next ticket: 1 first, then one more each time; after 2,147,478,647 it starts
    /// again at 1. Every earlier ticket becomes invalid.
    Poco::Int32 getTicket();

    /// True when `ticket` is the newest ticket issued; false while none has been issued.
    bool isTicketValid(Poco::Int32 ticket);

private:
    Poco::FastMutex _mutex;
    Poco::Int32 _currentTicket;  // 0: none issued
};

}  // namespace Util
}  // namespace Orvane
