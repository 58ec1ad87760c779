#pragma once
// SyncObjectDB: what the client's and the server's sync databases share.

#include "FSSyncRecord.h"
#include "SyncStatements.h"

#include "orvane/profile/DataSyncRecord.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/storage/SqliteDB.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane {
namespace Sync {

/// One table of a sync database and the statement that creates it.
struct SyncTable {
    const char* name;
    const char* create;
};

/// What sets one sync database apart from the other; everything else is the same.
struct SyncDBTraits {
    std::string name;               ///< the log texts' prefix: "FSSyncDB" or "SyncServerDB"
    bool unixPaths;                 ///< paths stored and queried with "/", read back with "\"
    int version;                    ///< the schema version the file must reach
    bool liftsVersionOne;           ///< a file at version 1 is lifted to 2 when opened
    std::vector<SyncTable> tables;  ///< created when missing, in this order
    bool sizeNeverWaits;            ///< getSyncStoreSize answers the cached size when busy
    bool logsSaveStart;             ///< saveDataStore logs "<name> saveDataStore start"
};

/// The tables both databases hold.
extern const SyncTable kObjectTable;
extern const SyncTable kConfigTable;
extern const SyncTable kVersionTable;

/// What the folder scan asks of one OBJECT row to tell whether its file changed. The texts
/// are views into the ScanRows that holds the row; paths in the records' "\\" form.
struct ScanRow {
    Poco::UUID id;
    std::string_view name;
    std::string_view parent;
    std::string_view fullPath;
    Poco::Int64 size;
    Poco::Int64 modified;
    int type;
    bool deleted;
};

/// OBJECT's rows in the scan's light form: rows and texts kept in large blocks, so a load
/// of many rows makes few allocations and copies nothing twice. Views and row addresses
/// stay valid until the next `clear` or load.
class ScanRows {
public:
    ScanRows() = default;
    ScanRows(const ScanRows&) = delete;
    ScanRows& operator=(const ScanRows&) = delete;

    std::size_t size() const { return _size; }
    const ScanRow& operator[](std::size_t index) const
    {
        return _rowBlocks[index / kRowsPerBlock][index % kRowsPerBlock];
    }
    void clear();

private:
    friend class SyncObjectDB;
    static constexpr std::size_t kRowsPerBlock = 4096;
    /// A copy of the bytes in the text blocks; "/" turned into "\\" when `toHeld`.
    std::string_view keep(const unsigned char* data, int size, bool toHeld);
    void add(const ScanRow& row);

    std::vector<std::unique_ptr<char[]>> _textBlocks;
    std::size_t _used = 0;
    std::size_t _capacity = 0;
    std::vector<std::unique_ptr<ScanRow[]>> _rowBlocks;
    std::size_t _size = 0;
};

/// The persistent form of a record-sync store of file records: one OBJECT row per record,
/// tombstones included (rows leave only through `resetDataStore`), the status set and other
/// settings in CONFIG, the schema version in VERSION. Every operation holds the database's
/// lock for its whole run, uses bound parameters, catches the database's exceptions (their
/// message logged at error level on "Sync") and answers its failure value: false, -1 for the
/// version, the default for a setting, an empty pointer, nothing appended to a list. Without
/// a connection an operation answers its failure value at once.
class SyncObjectDB : public Misc::SqliteDB {
public:
    typedef std::vector<FSSyncRecordPtr> RecordList;

    explicit SyncObjectDB(const SyncDBTraits& traits);
    ~SyncObjectDB() override;

    /// Creates the missing tables (VERSION created: version 1, "OK", no notes), applies the
    /// version updates; true when the file is at the expected version.
    bool initDB() override;
    /// Logs "<name>::DB Version is at " and the version read (information), lifts a server
    /// file from 1 to 2; the version afterwards.
    int doVersionUpdates();
    /// Replaces the VERSION row, in one transaction.
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    /// VERSIONID of the VERSION row with its texts; -1 when there is none.
    int getVersionInfo(std::string& status, std::string& notes);

    /// Whether OBJECT holds a row of that id.
    bool doesObjectExist(const Poco::UUID& id);
    /// Inserts the record's row. No row inserted raises SyncRowNotWritten.
    bool objectAdd(const DataSync::DataSyncRecordPtr& record);
    /// Rewrites the record's row. No row changed raises SyncRowNotWritten.
    bool objectUpdate(const DataSync::DataSyncRecordPtr& record);
    /// Rewrites the row of a record turned into a tombstone; no check of the rows changed.
    bool objectDelete(const DataSync::DataSyncRecordPtr& record);
    /// Appends the live records whose parent is `parent`.
    void objectCollectionGetByParent(const std::string& parent, RecordList& records);
    /// Appends the live records whose full path contains `text` as SQL's LIKE matches it
    /// ("%" and "_" in the text are wildcards, ASCII letters match either case).
    void objectCollectionSearch(const std::string& text, RecordList& records);
    /// The record of that full path (tombstones too), or an empty pointer.
    FSSyncRecordPtr objectGetByFullPath(const std::string& path);

    /// Fills the store: name "FSDATASTORE", the stored status set, `localPeer`, every row put
    /// in as it is (not dirty). False on a failure, the rows read so far kept.
    bool loadDataStore(const std::string& localPeer, DataSync::DataSyncStore& store);
    /// What loadDataStore does, but the store gets only its name, the stored status set and
    /// `localPeer` (no records), and `rows` every row in the scan's light form (replacing
    /// what it held). False on a failure (a row whose id is no UUID included), the rows read
    /// so far kept.
    bool loadScanRows(const std::string& localPeer, DataSync::DataSyncStore& store, ScanRows& rows);
    /// The record of the row of that id (tombstones too), or an empty pointer.
    FSSyncRecordPtr objectGetById(const Poco::UUID& id);
    /// Writes the store's dirty records (added, rewritten or turned into tombstones) and its
    /// status set in one transaction, then clears the dirty set and sets `count` to the rows
    /// written. Any failure rolls the whole save back and answers false, the dirty set and
    /// `count` untouched.
    bool saveDataStore(DataSync::DataSyncStore& store, int& count);
    /// Removes every OBJECT row and empties the stored status set, in one transaction; the
    /// store passed is left as it is.
    bool resetDataStore(DataSync::DataSyncStore& store);

    /// The stored status-set text ("" when none). Always true.
    bool statusSetGet(std::string& text);
    /// Stores the status-set text. Always true.
    bool statusSetSave(const std::string& text);

    /// VALUE of (key, name), or `defaultValue`.
    std::string getConfigValue(const std::string& key, const std::string& name,
                               const std::string& defaultValue);
    /// Whether (key, name) has a row.
    bool doesConfigExist(const std::string& key, const std::string& name);
    /// Inserts or replaces the row of (key, name).
    void setConfigValue(const std::string& key, const std::string& name, const std::string& value);

    /// Bytes of the live files; 0 after a database error. The last answer is kept: without a
    /// connection, and for the client while another thread uses the database, it is
    /// answered again.
    Poco::Int64 getSyncStoreSize();

protected:
    void releaseStatements() override;

    /// Paths as the database stores them and its queries take them.
    std::string storedPath(const std::string& path) const;
    /// Paths as records hold them.
    std::string heldPath(const std::string& path) const;
    /// Logs an exception's message after `prefix` (may be empty) at error level on "Sync".
    void logError(const std::string& prefix, const std::string& message) const;

    const SyncDBTraits _traits;
    SyncStatements _statements;

private:
    FSSyncRecordPtr readRecord(wxSQLite3ResultSet& rs) const;
    void appendRecords(const char* sql, const std::string& argument, RecordList& records);
    /// The first record `sql` selects with `argument` bound; null when none, the database is
    /// closed or the read fails (logged).
    FSSyncRecordPtr firstRecord(const char* sql, const std::string& argument);
    bool rowExists(const Poco::UUID& id);
    int writeRow(const char* sql, const FSSyncRecord& record);
    void writeConfig(const std::string& key, const std::string& name, const std::string& value);
    bool writeObject(const char* sql, const char* prefix, const DataSync::DataSyncRecordPtr& record,
                     bool mustChange);
    /// Starts `store` from the stored status set and hands each row of `sql` to `eachRow`;
    /// false, logged, when the database is closed or a read fails.
    bool loadStoreRows(const std::string& localPeer, DataSync::DataSyncStore& store,
                       const char* sql, const std::function<void(wxSQLite3ResultSet&)>& eachRow);

    std::atomic<Poco::Int64> _storeSize;
};

/// The record of a store's entry as a file record; raises Poco::BadCastException for another
/// kind of record.
const FSSyncRecord& asFileRecord(const DataSync::DataSyncRecordPtr& record);

}  // namespace Sync
}  // namespace Orvane
