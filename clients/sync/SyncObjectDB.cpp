/*
 * Stores file records, settings and a schema version in SQLite and reads them back, either as full
 * records or as compact scan rows. The public operations take the recursive lock, check the
 * connection, borrow a prepared statement from _statements and turn database errors into a logged
 * failure value. The helpers rowExists, writeRow and writeConfig do neither locking nor catching:
 * their callers do both, which lets saveDataStore put many writes into one transaction and roll
 * back on the first error. Paths change form at this boundary when the traits ask for "/" in the
 * database: storedPath on the way in, readRecord and ScanRows::keep on the way out.
 */
#include "SyncObjectDB.h"

#include "Exceptions.h"
#include "FSSyncUtil.h"

#include "orvane/profile/SavepointGuard.h"
#include "orvane/storage/wxSQLite3Exception.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace Orvane {
namespace Sync {

// The statements below name their columns, so they do not depend on the column order of an
// existing table. OBJID as primary key makes inserting an id that is already there a database
// error, not a second row.
const SyncTable kObjectTable = {
    "OBJECT",
    "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
    "FULLPATH TEXT, SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, "
    "UPDATEDVERSION integer, UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, "
    "ISDELETED integer);"};
// The key over both columns allows one row per (KEY, NAME), so the update in writeConfig changes
// at most one row.
const SyncTable kConfigTable = {
    "CONFIG", "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));"};
const SyncTable kVersionTable = {
    "VERSION", "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"};

namespace {

// The mutex has to be recursive because locked operations call each other: initDB holds it while
// doVersionUpdates, setVersionInfo and getVersionInfo lock it again.
typedef std::lock_guard<std::recursive_mutex> Lock;

Poco::Logger& objectDbLogger() { return Poco::Logger::get("Sync"); }

// OBJECT's columns in table order: readRecord reads them by position.
#define SYNC_OBJECT_COLUMNS                                                           \
    "OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, " \
    "UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED"

const char* const kSelectAll = "select " SYNC_OBJECT_COLUMNS " FROM OBJECT;";
const char* const kSelectByParent = "select " SYNC_OBJECT_COLUMNS
                                    " FROM OBJECT WHERE ISDELETED=0 AND PARENT=?1;";
// The wildcards are joined on in SQL, so the text itself stays a bound parameter. An empty text
// matches each live row that has a path.
const char* const kSearch = "select " SYNC_OBJECT_COLUMNS
                            " FROM OBJECT WHERE ISDELETED=0 AND FULLPATH LIKE '%' || ?1 || '%';";
// Unlike the two queries above, this one and the next do not filter on ISDELETED, so they can
// return a tombstone.
const char* const kSelectByPath = "select " SYNC_OBJECT_COLUMNS " FROM OBJECT WHERE FULLPATH=?1;";
const char* const kSelectById = "select " SYNC_OBJECT_COLUMNS " FROM OBJECT WHERE OBJID=?1;";
// The scan's light load: the columns readRecord reads at these positions, nothing else.
const char* const kSelectScanRows =
    "select OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ISDELETED FROM OBJECT;";
const char* const kExists = "select 1 FROM OBJECT where OBJID = ?1;";
// Both writes bind the same fifteen values: ?1 the id, then the columns in table order.
const char* const kInsert = "insert into OBJECT (" SYNC_OBJECT_COLUMNS
                            ") values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                            "?14, ?15);";
const char* const kUpdate =
    "UPDATE OBJECT SET TYPE=?2, NAME=?3, PARENT=?4, FULLPATH=?5, SIZE=?6, MODIFIED=?7, "
    "ATTRIBS=?8, FLAGS=?9, FRIENDLY=?10, UPDATEDVERSION=?11, UPDATEDPEER=?12, "
    "CREATEDVERSION=?13, CREATEDPEER=?14, ISDELETED=?15 WHERE OBJID=?1;";
const char* const kDeleteAll = "DELETE FROM OBJECT;";
const char* const kSelectConfig = "select VALUE from CONFIG where KEY=?1 and NAME=?2;";
const char* const kUpdateConfig = "UPDATE CONFIG SET VALUE=?3 WHERE KEY=?1 AND NAME=?2;";
const char* const kInsertConfig = "insert into CONFIG (KEY, NAME, VALUE) values (?1, ?2, ?3);";
const char* const kSelectVersion = "select VERSIONID, STATUS, NOTES from VERSION;";
const char* const kDeleteVersion = "DELETE FROM VERSION;";
const char* const kInsertVersion =
    "INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (?1, ?2, ?3);";
// Live rows of type 1 only: with sizes 100 and 250 live and a tombstone of 40, the sum is 350.
// With no matching row SUM gives NULL, which getSyncStoreSize reads as 0.
const char* const kStoreSize =
    "SELECT SUM(size) AS SIZEDATA FROM OBJECT WHERE ISDELETED = 0 AND TYPE=1;";

const char* const kStatusKey = "FSSYNC";
const char* const kStatusName = "STATUSSET";

/// Ends an open transaction after a failure; reports nothing (the failure has been).
void rollbackQuietly(wxSQLite3Database& db)
{
    // SQLite ends a transaction by itself after some errors, a full disk for example. Autocommit
    // is then on again and a Rollback would only raise another error.
    try {
        if (!db.GetAutoCommit()) db.Rollback();
    } catch (const wxSQLite3Exception&) {
    }
}

}  // namespace

const FSSyncRecord& asFileRecord(const DataSync::DataSyncRecordPtr& record)
{
    // A null record is refused like one of another type, since dynamic_cast of a null pointer
    // gives null.
    const FSSyncRecord* file = dynamic_cast<const FSSyncRecord*>(record.get());
    if (!file) throw Poco::BadCastException("not a file record");
    return *file;
}

void ScanRows::clear()
{
    // Rows and texts go together because the rows' views point into the text blocks. With the
    // capacity back at 0, the next keep opens a new block before it touches _textBlocks.back().
    _textBlocks.clear();
    _used = _capacity = 0;
    _rowBlocks.clear();
    _size = 0;
}

void ScanRows::add(const ScanRow& row)
{
    // True when every block is full, which includes the start (0 == 0 * 4096). The 4097th row
    // finds 4096 == 1 * 4096, opens a second block and lands at its index 0. Growing the vector
    // moves only the pointers to the blocks, so the addresses of earlier rows stay valid.
    if (_size == _rowBlocks.size() * kRowsPerBlock)
        _rowBlocks.emplace_back(new ScanRow[kRowsPerBlock]);
    _rowBlocks.back()[_size % kRowsPerBlock] = row;
    ++_size;
}

std::string_view ScanRows::keep(const unsigned char* data, int size, bool toHeld)
{
    // A NULL or empty column takes no room, so the length is at least 1 from here on.
    if (!data || size <= 0) return std::string_view();
    const std::size_t length = static_cast<std::size_t>(size);
    // A text is not split over blocks: if 100 bytes are left and 150 are needed, the 100 stay
    // unused and a new block of 262144 bytes is opened. A text of 300000 bytes gets a block of
    // exactly its size, and the next text opens another. Existing blocks are not resized, which
    // keeps the views handed out earlier valid.
    if (_capacity - _used < length) {
        const std::size_t kBlock = 256 * 1024;
        _capacity = std::max(kBlock, length);
        _textBlocks.emplace_back(new char[_capacity]);
        _used = 0;
    }
    char* out = _textBlocks.back().get() + _used;
    _used += length;
    if (toHeld) {
        std::replace_copy(data, data + length, out, '/', '\\');
    } else {
        std::copy(data, data + length, out);
    }
    return std::string_view(out, length);
}

SyncObjectDB::SyncObjectDB(const SyncDBTraits& traits) : _traits(traits), _storeSize(0) {}

SyncObjectDB::~SyncObjectDB()
{
    // Done here because the base class's destructor can no longer reach this class's
    // releaseStatements: virtual calls made there stop at the base.
    Lock lock(_mutex);
    _statements.clear();
}

void SyncObjectDB::releaseStatements() { _statements.clear(); }

std::string SyncObjectDB::storedPath(const std::string& path) const
{
    // Both the written rows and the query arguments pass through here. A path bound in the
    // records' form would not match a row stored with "/".
    return _traits.unixPaths ? toUnixPath(path) : path;
}

std::string SyncObjectDB::heldPath(const std::string& path) const
{
    return _traits.unixPaths ? toWindowsPath(path) : path;
}

void SyncObjectDB::logError(const std::string& prefix, const std::string& message) const
{
    objectDbLogger().error(prefix + message);
}

// -- schema and version -------------------------------------------------------------------

bool SyncObjectDB::initDB()
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        bool versionCreated = false;
        for (const SyncTable& table : _traits.tables) {
            if (_db->TableExists(table.name)) continue;
            _db->ExecuteUpdate(table.create);
            if (std::string(table.name) == kVersionTable.name) versionCreated = true;
        }
        // Only a VERSION table created just now gets the starting row; a file that already had one
        // keeps its version. With liftsVersionOne set and a required version of 2, a new file gets
        // 1 here, is lifted to 2 by doVersionUpdates and passes the comparison.
        if (versionCreated) setVersionInfo(1, "OK", "");
        return doVersionUpdates() == _traits.version;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

int SyncObjectDB::doVersionUpdates()
{
    Lock lock(_mutex);
    std::string status, notes;
    int version = getVersionInfo(status, notes);
    objectDbLogger().information(_traits.name + "::DB Version is at " + std::to_string(version));
    // The lift rewrites only the VERSION row and changes no table. The version is read back
    // instead of assumed, so if the write failed, initDB compares what the file really holds.
    if (_traits.liftsVersionOne && version == 1) {
        setVersionInfo(2, "OK", "");
        version = getVersionInfo(status, notes);
    }
    return version;
}

bool SyncObjectDB::setVersionInfo(int version, const std::string& status, const std::string& notes)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        // Covers the delete and the insert together: if the insert fails, the old row must come
        // back, or the file would be left without a version. A savepoint, unlike Begin, also works
        // inside a transaction that is already open.
        Misc::SavepointGuard guard(*_db);
        _statements.take(*_db, kDeleteVersion).statement().ExecuteUpdate();
        {
            SyncStatements::Use use = _statements.take(*_db, kInsertVersion);
            use.statement().Bind(1, version);
            use.statement().Bind(2, status);
            use.statement().Bind(3, notes);
            use.statement().ExecuteUpdate();
        }
        guard.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

int SyncObjectDB::getVersionInfo(std::string& status, std::string& notes)
{
    Lock lock(_mutex);
    if (!_db) return -1;
    try {
        SyncStatements::Use use = _statements.take(*_db, kSelectVersion);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        // An empty table answers -1 just as an error does, and leaves both texts as the caller
        // passed them.
        if (!rs.NextRow()) return -1;
        status = rs.GetString(1);
        notes = rs.GetString(2);
        return rs.GetInt(0, 0);
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return -1;
    }
}

// -- rows of OBJECT -----------------------------------------------------------------------

FSSyncRecordPtr SyncObjectDB::readRecord(wxSQLite3ResultSet& rs) const
{
    // The numbers are positions in SYNC_OBJECT_COLUMNS: 10 to 13 are the update and creation
    // versions with their peers, 14 is ISDELETED. Changing that list means changing them too. Text
    // that is no UUID makes the Poco::UUID constructor throw, which is why the callers catch
    // Poco::Exception as well as the database's own.
    const DataSync::DataSyncRecord base(Poco::UUID(rs.GetString(0)), rs.GetInt64(10, 0),
                                        rs.GetString(11), rs.GetInt64(12, 0), rs.GetString(13),
                                        rs.GetInt(14, 0) != 0 ? 1 : 0);
    // SQLite can hold text in an INTEGER column. Going through atoi, "1" gives 1 and text without
    // a leading number gives 0.
    const int type = std::atoi(rs.GetAsString(1).c_str());
    std::string parent = rs.GetString(3), fullPath = rs.GetString(4);
    if (_traits.unixPaths) {
        // Reverses storedPath, so "docs/a.txt" in the row becomes "docs\a.txt" in the record.
        std::replace(parent.begin(), parent.end(), '/', '\\');
        std::replace(fullPath.begin(), fullPath.end(), '/', '\\');
    }
    // The record and its count in one block: a load makes one of these per row.
    return boost::make_shared<FSSyncRecord>(
        base, type, rs.GetString(2), std::move(parent), std::move(fullPath), rs.GetInt64(5, 0),
        rs.GetInt64(6, 0), rs.GetString(7), rs.GetString(8), rs.GetString(9));
}

void SyncObjectDB::appendRecords(const char* sql, const std::string& argument, RecordList& records)
{
    Lock lock(_mutex);
    if (!_db) return;
    try {
        // The result set below is declared after the use and so is destroyed first, before the
        // statement is given back. A failure partway leaves the records already appended in the
        // list.
        SyncStatements::Use use = _statements.take(*_db, sql);
        use.statement().Bind(1, argument);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) records.push_back(readRecord(rs));
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
    } catch (const Poco::Exception& e) {
        logError("", e.displayText());  // a row whose id is no UUID
    }
}

bool SyncObjectDB::rowExists(const Poco::UUID& id)
{
    // Takes no lock and lets database errors through. The caller must hold the lock and have
    // checked _db.
    SyncStatements::Use use = _statements.take(*_db, kExists);
    use.statement().Bind(1, id.toString());
    wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
    return rs.NextRow();
}

int SyncObjectDB::writeRow(const char* sql, const FSSyncRecord& record)
{
    // Serves kInsert and kUpdate alike and returns the number of rows changed: an update for an
    // unknown id gives 0, while an insert of an existing id throws. As in rowExists, the lock and
    // the error handling are the caller's.
    SyncStatements::Use use = _statements.take(*_db, sql);
    wxSQLite3Statement& st = use.statement();
    st.Bind(1, record.getID().toString());
    st.Bind(2, record.getType());
    st.Bind(3, record.getName());
    st.Bind(4, storedPath(record.getParent()));
    st.Bind(5, storedPath(record.getFullPath()));
    st.Bind(6, static_cast<long long>(record.getSize()));
    st.Bind(7, static_cast<long long>(record.getModified()));
    st.Bind(8, record.getAttribs());
    st.Bind(9, record.getFlags());
    st.Bind(10, record.getFriendly());
    st.Bind(11, static_cast<long long>(record.getUpdateVersion()));
    st.Bind(12, record.getUpdatePeer());
    st.Bind(13, static_cast<long long>(record.getCreatedVersion()));
    st.Bind(14, record.getCreatedPeer());
    st.Bind(15, record.isDeleted() ? 1 : 0);
    return st.ExecuteUpdate();
}

bool SyncObjectDB::writeObject(const char* sql, const char* prefix,
                               const DataSync::DataSyncRecordPtr& record, bool mustChange)
{
    Lock lock(_mutex);
    if (!_db) return false;
    // Outside the try, so a record of the wrong kind raises Poco::BadCastException to the caller
    // and is not reported as a database error.
    const FSSyncRecord& file = asFileRecord(record);
    int changed = 0;
    try {
        changed = writeRow(sql, file);
    } catch (const wxSQLite3Exception& e) {
        logError(prefix, e.GetMessage());
        return false;
    }
    // Also outside the try, so that the caller can tell a missing row (exception) from a failed
    // statement (false). For an id that is not in the table, objectUpdate throws here while
    // objectDelete returns true.
    if (mustChange && changed <= 0) throw SyncRowNotWritten("num > 0");
    return true;
}

bool SyncObjectDB::doesObjectExist(const Poco::UUID& id)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        return rowExists(id);
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

bool SyncObjectDB::objectAdd(const DataSync::DataSyncRecordPtr& record)
{
    return writeObject(kInsert, "Exception in FSSyncRecordAdd ", record, true);
}

bool SyncObjectDB::objectUpdate(const DataSync::DataSyncRecordPtr& record)
{
    return writeObject(kUpdate, "Exception in PT::PTObjectUpdate ", record, true);
}

bool SyncObjectDB::objectDelete(const DataSync::DataSyncRecordPtr& record)
{
    // Deletion is an ordinary rewrite of the row, and ISDELETED comes from the record itself. The
    // record must already be marked deleted, otherwise the row stays live.
    return writeObject(kUpdate, "Exception in PT::PTObjectDelete ", record, false);
}

void SyncObjectDB::objectCollectionGetByParent(const std::string& parent, RecordList& records)
{
    appendRecords(kSelectByParent, storedPath(parent), records);
}

void SyncObjectDB::objectCollectionSearch(const std::string& text, RecordList& records)
{
    // Converted like a path, so that a search text with "\" in it finds rows stored with "/".
    appendRecords(kSearch, storedPath(text), records);
}

FSSyncRecordPtr SyncObjectDB::objectGetByFullPath(const std::string& path)
{
    return firstRecord(kSelectByPath, storedPath(path));
}

FSSyncRecordPtr SyncObjectDB::firstRecord(const char* sql, const std::string& argument)
{
    Lock lock(_mutex);
    if (!_db) return FSSyncRecordPtr();
    try {
        SyncStatements::Use use = _statements.take(*_db, sql);
        use.statement().Bind(1, argument);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        return rs.NextRow() ? readRecord(rs) : FSSyncRecordPtr();
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
    } catch (const Poco::Exception& e) {
        logError("", e.displayText());
    }
    return FSSyncRecordPtr();
}

// -- the store ----------------------------------------------------------------------------

bool SyncObjectDB::loadStoreRows(const std::string& localPeer, DataSync::DataSyncStore& store,
                                 const char* sql,
                                 const std::function<void(wxSQLite3ResultSet&)>& eachRow)
{
    Lock lock(_mutex);
    if (!_db) return false;
    // The Poco handler has to stand before the one for std::exception, its base class; otherwise
    // displayText would not be used for Poco errors.
    try {
        std::string status;
        statusSetGet(status);
        // The store is set up before the first row arrives. If the status text does not parse, the
        // load ends here without reading a row.
        store.init("FSDATASTORE", status, localPeer);
        SyncStatements::Use use = _statements.take(*_db, sql);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) eachRow(rs);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
    } catch (const Poco::Exception& e) {
        logError("", e.displayText());
    } catch (const std::exception& e) {
        logError("", e.what());  // a stored status set that does not parse
    }
    return false;
}

bool SyncObjectDB::loadDataStore(const std::string& localPeer, DataSync::DataSyncStore& store)
{
    return loadStoreRows(localPeer, store, kSelectAll,
                         [this, &store](wxSQLite3ResultSet& rs) { store.insert(readRecord(rs)); });
}

bool SyncObjectDB::loadScanRows(const std::string& localPeer, DataSync::DataSyncStore& store,
                                ScanRows& rows)
{
    // Emptied before the connection is checked, so a failed load does not leave the previous
    // load's rows behind.
    rows.clear();
    // Declared outside the row handler so that the string's buffer is reused from row to row.
    std::string idText;
    int length = 0;
    return loadStoreRows(localPeer, store, kSelectScanRows, [&](wxSQLite3ResultSet& rs) {
        // A column's text, kept in the rows' blocks; paths in the records' form.
        const auto text = [&rs, &rows, &length](int column, bool path) {
            // GetBlob returns SQLite's own memory, which is good only until the result set moves
            // on, so keep copies it at once. The call also sets length, which keep then reads.
            const unsigned char* data = rs.GetBlob(column, length);
            return rows.keep(data, length, path);
        };
        ScanRow row;
        // The id reads as readRecord reads it: a row whose id is no UUID fails the load.
        const unsigned char* id = rs.GetBlob(0, length);
        idText.assign(reinterpret_cast<const char*>(id), id ? length : 0);
        row.id.parse(idText);
        row.type = std::atoi(rs.GetAsString(1).c_str());
        row.name = text(2, false);
        row.parent = text(3, _traits.unixPaths);
        row.fullPath = text(4, _traits.unixPaths);
        row.size = rs.GetInt64(5, 0);
        row.modified = rs.GetInt64(6, 0);
        // Position 7 in this shorter select, where readRecord finds ISDELETED at 14. The positions
        // before it agree in both.
        row.deleted = rs.GetInt(7, 0) != 0;
        // Added last, so a row that throws while being read does not appear half filled.
        rows.add(row);
    });
}

FSSyncRecordPtr SyncObjectDB::objectGetById(const Poco::UUID& id)
{
    return firstRecord(kSelectById, id.toString());
}

bool SyncObjectDB::saveDataStore(DataSync::DataSyncStore& store, int& count)
{
    Lock lock(_mutex);
    if (!_db) return false;
    Poco::Logger& log = objectDbLogger();
    if (_traits.logsSaveStart) log.trace(_traits.name + " saveDataStore start");
    try {
        // One transaction spans the rows and the status set. The handlers below roll it back, so a
        // failure at the tenth record also undoes the first nine.
        _db->Begin();
        int written = 0;
        for (const auto& entry : store.getDirtyRecords()) {
            const FSSyncRecord& record = asFileRecord(entry.second);
            // The table decides between insert and update, not the record. An unknown id is
            // inserted, even if the record is already a tombstone; a known id is rewritten, and
            // only for a live record must that change a row.
            const char* sql = kInsert;
            const char* what = " Add: ";
            bool mustChange = true;
            if (rowExists(record.getID())) {
                sql = kUpdate;
                what = record.isDeleted() ? " Delete: " : " Update: ";
                mustChange = !record.isDeleted();
            }
            // The call without arguments asks whether trace level is on, which avoids building the
            // text for each record when it is not.
            if (log.trace()) log.trace(_traits.name + what + record.getFullPath());
            if (writeRow(sql, record) <= 0 && mustChange) throw SyncRowNotWritten("num > 0");
            ++written;
        }
        // Uses writeConfig and not statusSetSave, which would log a database error and carry on to
        // the commit. Here the error must reach the handlers, so that rows and status set are
        // saved together or not at all.
        writeConfig(kStatusKey, kStatusName, store.getSyncStatusSet().toString());
        _db->Commit();
        // Only after the commit: if that throws, the records are still dirty and the next save
        // writes them again. Clearing earlier would also disturb the collection the loop walks.
        store.clearDirtyRecords();
        count = written;
        log.trace(_traits.name + " saveDataStore DONE OK with " + std::to_string(written));
        return true;
    } catch (const wxSQLite3Exception& e) {
        rollbackQuietly(*_db);
        logError("Exception in DataStoreSave ", e.GetMessage());
    } catch (const Orvane::Exception& e) {
        rollbackQuietly(*_db);
        logError("Exception in DataStoreSave ", e.message());
    } catch (const Poco::Exception& e) {
        rollbackQuietly(*_db);
        logError("Exception in DataStoreSave ", e.displayText());
    }
    return false;
}

bool SyncObjectDB::resetDataStore(DataSync::DataSyncStore&)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        // Keeps the two steps together, so that the status set does not outlive the rows it
        // describes, nor the rows the status set.
        Misc::SavepointGuard guard(*_db);
        _statements.take(*_db, kDeleteAll).statement().ExecuteUpdate();
        writeConfig(kStatusKey, kStatusName, "");
        guard.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

bool SyncObjectDB::statusSetGet(std::string& text)
{
    // A database error gives the same answer as a missing row, because getConfigValue falls back
    // to the default in both cases.
    text = getConfigValue(kStatusKey, kStatusName, "");
    return true;
}

bool SyncObjectDB::statusSetSave(const std::string& text)
{
    setConfigValue(kStatusKey, kStatusName, text);
    return true;
}

// -- CONFIG -------------------------------------------------------------------------------

std::string SyncObjectDB::getConfigValue(const std::string& key, const std::string& name,
                                         const std::string& defaultValue)
{
    Lock lock(_mutex);
    if (!_db) return defaultValue;
    try {
        SyncStatements::Use use = _statements.take(*_db, kSelectConfig);
        use.statement().Bind(1, key);
        use.statement().Bind(2, name);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        if (rs.NextRow()) return rs.GetString(0);
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
    }
    // Reached when there is no such row and also after a logged error, so callers cannot tell the
    // two apart.
    return defaultValue;
}

bool SyncObjectDB::doesConfigExist(const std::string& key, const std::string& name)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        SyncStatements::Use use = _statements.take(*_db, kSelectConfig);
        use.statement().Bind(1, key);
        use.statement().Bind(2, name);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        return rs.NextRow();
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

void SyncObjectDB::writeConfig(const std::string& key, const std::string& name,
                               const std::string& value)
{
    int changed = 0;
    {
        // The block ends this use of a statement before the insert takes its own.
        SyncStatements::Use use = _statements.take(*_db, kUpdateConfig);
        use.statement().Bind(1, key);
        use.statement().Bind(2, name);
        use.statement().Bind(3, value);
        changed = use.statement().ExecuteUpdate();
    }
    // SQLite counts a matched row as changed even when the new value equals the old one. Zero
    // therefore means that the row is missing, and the insert cannot collide with an existing key.
    if (changed > 0) return;
    SyncStatements::Use use = _statements.take(*_db, kInsertConfig);
    use.statement().Bind(1, key);
    use.statement().Bind(2, name);
    use.statement().Bind(3, value);
    use.statement().ExecuteUpdate();
}

void SyncObjectDB::setConfigValue(const std::string& key, const std::string& name,
                                  const std::string& value)
{
    Lock lock(_mutex);
    if (!_db) return;
    try {
        writeConfig(key, name, value);
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
    }
}

// -- size ---------------------------------------------------------------------------------

Poco::Int64 SyncObjectDB::getSyncStoreSize()
{
    std::unique_lock<std::recursive_mutex> lock(_mutex, std::defer_lock);
    if (_traits.sizeNeverWaits) {
        // Another thread holds the lock, perhaps for a long save, so the last sum is answered
        // instead. It is read here without the lock, which is why _storeSize is atomic.
        if (!lock.try_lock()) return _storeSize.load();
    } else {
        lock.lock();
    }
    if (!_db) {
        objectDbLogger().error("DB Connection is not available. Returning null size");
        return _storeSize.load();
    }
    try {
        SyncStatements::Use use = _statements.take(*_db, kStoreSize);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) _storeSize.store(rs.GetInt64(0, 0));
        return _storeSize.load();
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        // The cached sum is left alone, so a later call that finds the database busy or closed
        // still answers the last good figure.
        return 0;
    }
}

}  // namespace Sync
}  // namespace Orvane
