#pragma once
// The owner's management of the sync server: its status, the embedded client, the client's
// recent activity and the guest users admitted to sync.

#include "SyncServerDB.h"

#include "orvane/profile/GuestUser.h"

#include <Poco/Net/NameValueCollection.h>
#include <Poco/Types.h>

#include <functional>
#include <string>
#include <vector>

namespace Orvane {
namespace SyncServer {

/// The store-size limit the status reports when "SyncStoreSizeMax" sets none: 10 GiB.
extern const Poco::Int64 kDefaultSyncStoreSizeMax;

/// The setting "SyncStoreSizeMax" (bytes; a number or its decimal text) when it is above 0,
/// else kDefaultSyncStoreSizeMax. Only reported: nothing refuses a larger store.
Poco::Int64 syncStoreSizeMax();

/// The "getsyncstatus" reply: "<statusdata><status>" with the sync path (escaped), the store
/// size and its limit in bytes and in readable form (two decimals), and 1 or 0 for a running
/// embedded client.
std::string syncStatusXml(const std::string& syncPath, Poco::Int64 storeSize,
                          Poco::Int64 storeSizeMax, bool clientRunning);

/// The "getrecentactivity" reply around the activity log's XML.
std::string recentActivityXml(const std::string& activity);

/// The embedded client as "enablesyncclient" drives it.
struct SyncClientControl {
    std::function<bool()> isRunning;
    std::function<void()> start;
    std::function<void()> stop;
};

/// "enablesyncclient": "enable" "1" starts the client unless it runs, any other value stops
/// it when it runs; a missing field or a failure changes nothing. Always result 1.
std::string answerEnableSyncClient(const Poco::Net::NameValueCollection& form,
                                   const SyncClientControl& client);

/// The platform's guest users as the guest operations ask for them.
struct GuestDirectory {
    std::function<bool(int)> exists;
    std::function<Data::GuestUserPtr(int)> get;
    std::function<void(std::vector<Data::GuestUserPtr>&)> all;
};

/// The logged-in profile's guest users (Orvane::API::GuestUserManager).
GuestDirectory platformGuests();

/// "addguestuser": admits the guest "guestuserid" (read as atoi reads it) when the platform
/// has it and it is not admitted yet.
std::string answerAddGuest(const Poco::Net::NameValueCollection& form, SyncServerDB& db,
                           const GuestDirectory& guests);

/// "addmanyguestuser": admits every guest of the ","-separated "guestuserids" that the
/// platform has; result 1 (type "addguestuser") even when none was.
std::string answerAddManyGuests(const Poco::Net::NameValueCollection& form, SyncServerDB& db,
                                const GuestDirectory& guests);

/// "removeguestuser": withdraws "guestuserid"; result 1 also when it was not admitted.
std::string answerRemoveGuest(const Poco::Net::NameValueCollection& form, SyncServerDB& db);

/// "getguestuserlist": the admitted guests the platform still has, in ascending id; the ids
/// it no longer has are withdrawn on the way.
std::string guestListXml(SyncServerDB& db, const GuestDirectory& guests);

/// "getremainingguestlist": the platform's guests not admitted, in the platform's order.
std::string remainingGuestListXml(SyncServerDB& db, const GuestDirectory& guests);

}  // namespace SyncServer
}  // namespace Orvane
