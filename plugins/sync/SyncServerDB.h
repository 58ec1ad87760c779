#pragma once
// SyncServerDB: the sync server's database ("syncserver.db").

#include "clients/sync/SyncObjectDB.h"

#include <vector>

namespace Orvane {
namespace SyncServer {

/// The server's store of file records and its status set, as the client's database keeps
/// them, with the paths stored exactly as the records hold them ("\" between components),
/// and the guest users admitted to the sync share (GUESTS). Schema version 2; a file at
/// version 1 is lifted when opened. Every operation holds the database lock, so a load or a
/// guest test waits for a save running on another thread.
class SyncServerDB : public Sync::SyncObjectDB {
public:
    SyncServerDB();
    ~SyncServerDB() override;

    /// Admits the guest user; false when already admitted or after a database error.
    bool guestAdd(int guestId);
    /// Removes the guest user (true also when absent); false after a database error.
    bool guestRemove(int guestId);
    /// Appends the admitted guest users' ids in ascending order.
    void guestCollectionGet(std::vector<int>& guests);
    /// Whether the guest user is admitted.
    bool doesGuestExist(int guestId);
};

}  // namespace SyncServer
}  // namespace Orvane
