#pragma once
// FSSyncDB: the sync client's database ("syncclient.db").

#include "FSActivity.h"
#include "SyncObjectDB.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

/// The client's store of file records, its status set, the runner's settings (CONFIG rows of
/// KEY "config") and the activity log (ACTIVITY). Paths are stored and queried with "/" and
/// handed back with "\". Schema version 1. Every operation holds the database lock;
/// getSyncStoreSize never waits for it. Shared by the runner, the worker and the folder scan.
class FSSyncDB : public SyncObjectDB {
public:
    /// The rows the log keeps at most before a trim; a trim keeps the newest 1000 or so.
    static const int kActivityTrimAbove = 2000;

    FSSyncDB();
    ~FSSyncDB() override;

    /// Inserts the activity (date as UTC in the sortable form, path with "/") and sets its
    /// item id; past kActivityTrimAbove rows, removes the rows older than the 1001st oldest.
    /// False without the table or after a database error (nothing then kept).
    bool activityAdd(const FSActivityPtr& activity);
    /// activityAdd for each activity in order (none null), in one transaction: all are kept
    /// or, after a database error, none.
    bool activityAddAll(const std::vector<FSActivityPtr>& activities);
    /// Appends the newest 500 rows, newest first.
    bool activityCollectionGet(std::vector<FSActivityPtr>& activities);
    /// "<activities>", "<meta> <total>" count "</total></meta>", then per row from `start`
    /// (at most `count`; 0 or less: all), newest first: when (local time, sortable form),
    /// type word, level, id, message, path ("\" form) and who; "</activities>". `filter` -1
    /// takes every row, another value only the rows of that TYPE. "<activities></activities>"
    /// without a connection or after a database error.
    std::string activityCollectionGetXML(int filter, int start, int count);
    /// The same rows (of LEVEL `level` unless -1) written as elapsed time in words, TYPE as a
    /// number, level, id and message; rows older than seven whole days are left out of the
    /// list but counted in the total.
    std::string activityCollectionGetXMLByLevel(int level, int start, int count);
    /// Removes the row of that id; false without a connection or after a database error.
    bool activityDelete(int itemId);
    /// Removes every row (ids are never reused); false without a connection or after a
    /// database error.
    bool activityDeleteAll();

    /// The word of an activity kind in the XML export: "Upload", "Conflict", "Delete",
    /// "Error", else "Download".
    static const char* typeWord(int type);
};

}  // namespace Sync
}  // namespace Orvane
