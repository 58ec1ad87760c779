#include "orvane/image/OrvaneCacheDB.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"
#include "orvane/platform/FileModes.h"
#include "orvane/util/PathUtil.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <boost/make_shared.hpp>

#include <charconv>
#include <climits>
#include <vector>

namespace Orvane {
namespace Data {

/// The two image tables differ only in these texts.
struct OrvaneCacheDB::Table {
    const char* name;
    const char* insert;
    const char* select;
    const char* remove;
    const char* imageColumn;
    const char* deleteName;  // the qualified name that delete errors are logged under
};

namespace {

const char* const fileName = "orvane.db";

// Marks the database file hidden and applies the system's permissions to it. On this
// platform a file is hidden by a leading "." in its name, and "orvane.db" keeps its fixed
// name, so there is no mark to set (the folder listings leave the file out by name).
// Failures are ignored: hiding is cosmetic.
void hideCacheFile(const std::string& path) { Util::setCustomPermissions(path, false); }

/// True when text[from, to) is a decimal number: an optional "-" and at least one digit.
bool isNumber(const std::string& text, std::size_t from, std::size_t to)
{
    if (from < to && text[from] == '-') ++from;
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

/// The stored sizes of one picture in a table, least recently used first.
std::vector<std::string> sizesOf(wxSQLite3Database& db, const std::string& table,
                                 const std::string& picture)
{
    // The keys that begin with picture + "_" lie between that text and picture + "`" ("`"
    // follows "_"), so the primary key's index finds them.
    wxSQLite3Statement statement = db.PrepareStatement(
        "SELECT IMAGEPATH FROM " + table +
        " WHERE IMAGEPATH = ? OR (IMAGEPATH > ? AND IMAGEPATH < ?) ORDER BY rowid;");
    statement.Bind(1, picture);
    statement.Bind(2, picture + "_");
    statement.Bind(3, picture + "`");
    wxSQLite3ResultSet rows = statement.ExecuteQuery();
    std::vector<std::string> keys;
    while (rows.NextRow()) {
        std::string key = rows.GetString(0);
        if (key == picture || OrvaneCacheDB::pictureOfKey(key) == picture)
            keys.push_back(std::move(key));
    }
    rows.Finalize();
    return keys;
}

/// A reader of a held image's bytes with a cursor of its own, made in one allocation that
/// also keeps the held image (and so its bytes) alive as long as the reader is.
struct HeldReader {
    explicit HeldReader(const RawDataPtr& image)
        : reader(image->getRawData(), image->getTotalBytes(), false), held(image)
    {
    }
    RawData reader;
    RawDataPtr held;
};

RawDataPtr readerOf(const RawDataPtr& image)
{
    if (image->getTotalBytes() == 0) return RawDataPtr(new RawData(0));
    const boost::shared_ptr<HeldReader> shared = boost::make_shared<HeldReader>(image);
    return RawDataPtr(shared, &shared->reader);
}

}  // namespace

std::string OrvaneCacheDB::sizeKey(const std::string& picture, int width, int height,
                                   bool defaultSize)
{
    if (defaultSize) return picture;
    // Written in place: a cache hit makes one of these per request.
    // An int takes at most 11 characters; the width's room leaves one for the 'x'.
    char size[32];
    char* end = std::to_chars(size, size + 16, width).ptr;
    *end++ = 'x';
    end = std::to_chars(end, size + sizeof size, height).ptr;
    std::string key;
    key.reserve(picture.size() + 1 + static_cast<std::size_t>(end - size));
    key += picture;
    key += '_';
    key.append(size, end);
    return key;
}

std::string OrvaneCacheDB::pictureOfKey(const std::string& key)
{
    const std::string::size_type underscore = key.rfind('_');
    if (underscore == std::string::npos) return key;
    const std::string::size_type times = key.find('x', underscore + 1);
    if (times == std::string::npos || !isNumber(key, underscore + 1, times) ||
        !isNumber(key, times + 1, key.size()))
        return key;
    return key.substr(0, underscore);
}

OrvaneCacheDB::OrvaneCacheDB(const std::string& folder)
{
    Util::addEndingSeparator(folder, _folder);
    initDB();
}

OrvaneCacheDB::~OrvaneCacheDB()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    finalizeLookups();
    if (_connection) {
        try {
            _connection->Close();
        } catch (const wxSQLite3Exception& e) {
            Poco::Logger::root().error(e.GetMessage());
        }
    }
}

bool OrvaneCacheDB::initDB()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    dropHeld();
    try {
        finalizeLookups();
        _connection = std::make_shared<wxSQLite3Database>();
        Poco::File(_folder).createDirectories();
        const std::string path = _folder + fileName;
        _connection->Open(path, std::string());
        // The cache holds only what can be made again from the pictures: a thumbnail's write
        // is not waited for on the disk (the command thread would wait four syncs a picture).
        // A crash of the program loses nothing; one of the system may lose the last ones.
        _connection->ExecuteUpdate("PRAGMA synchronous = OFF;");
        createTables(*_connection);
        if (doVersionUpdates() != 1) return false;
        hideCacheFile(path);
        return true;
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::root().error(e.GetMessage());
        return false;
    }
}

void OrvaneCacheDB::createTables(wxSQLite3Database& db)
{
    if (!db.TableExists("THUMBNAIL", std::string()))
        db.ExecuteUpdate(
            "CREATE TABLE THUMBNAIL (IMAGEPATH TEXT PRIMARY KEY, THUMBIMAGE BLOB, SIZE integer, "
            "MODIFIED TEXT);");
    if (!db.TableExists("SLIDEIMAGE", std::string()))
        db.ExecuteUpdate(
            "CREATE TABLE SLIDEIMAGE (IMAGEPATH TEXT PRIMARY KEY, SLIDE BLOB, SIZE integer, "
            "MODIFIED TEXT);");
    if (!db.TableExists("VERSION", std::string())) {
        db.ExecuteUpdate(
            "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);");
        setVersionInfo(1, "OK", std::string());
    }
}

bool OrvaneCacheDB::addThumbImage(const std::string& key, const RawDataPtr& image,
                                  const std::string& modified)
{
    return addImage(thumbnailTable, key, image, modified, false);
}

bool OrvaneCacheDB::addSlideImage(const std::string& key, const RawDataPtr& image,
                                  const std::string& modified)
{
    return addImage(slideTable, key, image, modified, false);
}

bool OrvaneCacheDB::replaceThumbImage(const std::string& key, const RawDataPtr& image,
                                      const std::string& modified)
{
    return addImage(thumbnailTable, key, image, modified, true);
}

bool OrvaneCacheDB::replaceSlideImage(const std::string& key, const RawDataPtr& image,
                                      const std::string& modified)
{
    return addImage(slideTable, key, image, modified, true);
}

RawDataPtr OrvaneCacheDB::getThumbImage(const std::string& key)
{
    return getImage(thumbnailTable, key, nullptr);
}

RawDataPtr OrvaneCacheDB::getCurrentThumbImage(const std::string& key, const std::string& modified)
{
    return getImage(thumbnailTable, key, &modified);
}

RawDataPtr OrvaneCacheDB::getCurrentSlideImage(const std::string& key, const std::string& modified)
{
    return getImage(slideTable, key, &modified);
}

RawDataPtr OrvaneCacheDB::getSlideImage(const std::string& key)
{
    return getImage(slideTable, key, nullptr);
}

bool OrvaneCacheDB::isThumbPresent(const std::string& key, const std::string& modified)
{
    return isPresent(thumbnailTable, key, modified);
}

bool OrvaneCacheDB::isSlidePresent(const std::string& key, const std::string& modified)
{
    return isPresent(slideTable, key, modified);
}

void OrvaneCacheDB::deleteThumbImage(const std::string& key) { deleteImage(thumbnailTable, key); }

void OrvaneCacheDB::deleteSlideImage(const std::string& key) { deleteImage(slideTable, key); }

bool OrvaneCacheDB::addImage(const Table& table, const std::string& key, const RawDataPtr& image,
                             const std::string& modified, bool replace)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // An image SQLite cannot take as one blob is refused rather than cut short.
    if (!_connection || !image || image->getTotalBytes() > static_cast<Poco::UInt64>(INT_MAX))
        return false;
    dropHeld();
    try {
        static const unsigned char noBytes = 0;  // a 0-byte image is an empty blob, not NULL
        const int size = static_cast<int>(image->getTotalBytes());
        _connection->Begin();
        if (replace) {
            wxSQLite3StatementBuffer sql;
            sql.Format(table.remove, key.c_str());
            _connection->ExecuteUpdate(sql);
        }
        wxSQLite3Statement statement = _connection->PrepareStatement(table.insert);
        statement.Bind(1, key);
        statement.Bind(2, size ? image->getRawData() : &noBytes, size);
        statement.Bind(3, size);
        statement.Bind(4, modified);
        const bool inserted = statement.ExecuteUpdate() == 1;
        statement.Finalize();
        if (inserted) dropLeastUsedSizes(table, pictureOfKey(key));
        _connection->Commit();
        return inserted;
    } catch (const wxSQLite3Exception&) {
        try {
            if (!_connection->GetAutoCommit()) _connection->Rollback();
        } catch (const wxSQLite3Exception&) {
        }
        return false;
    }
}

void OrvaneCacheDB::dropLeastUsedSizes(const Table& table, const std::string& picture)
{
    const std::vector<std::string> sizes = sizesOf(*_connection, table.name, picture);
    if (sizes.size() <= kMaxSizesPerPicture) return;
    wxSQLite3Statement statement = _connection->PrepareStatement(
        std::string("DELETE FROM ") + table.name + " WHERE IMAGEPATH = ?;");
    for (std::size_t i = 0; i + kMaxSizesPerPicture < sizes.size(); ++i) {
        statement.Bind(1, sizes[i]);
        statement.ExecuteUpdate();
        statement.Reset();
    }
    statement.Finalize();
}

wxSQLite3Statement& OrvaneCacheDB::lookup(const Table& table)
{
    std::unique_ptr<wxSQLite3Statement>& statement = _lookups[&table == &slideTable];
    if (!statement) {
        const std::string name = table.name;
        statement.reset(new wxSQLite3Statement(_connection->PrepareStatement(
            "SELECT IMAGEPATH, MODIFIED, CASE WHEN IMAGEPATH = ?1 THEN " +
            std::string(table.imageColumn) + " END, rowid FROM " + name +
            " WHERE IMAGEPATH = ?2 OR (IMAGEPATH > ?3 AND IMAGEPATH < ?4);")));
    }
    return *statement;
}

void OrvaneCacheDB::finalizeLookups()
{
    for (std::unique_ptr<wxSQLite3Statement>& statement : _lookups) statement.reset();
}

void OrvaneCacheDB::moveToMostRecent(const Table& table, const std::string& key)
{
    const std::string name = table.name;
    wxSQLite3Statement statement =
        _connection->PrepareStatement("UPDATE " + name + " SET rowid = (SELECT max(rowid) FROM " +
                                      name + ") + 1 WHERE IMAGEPATH = ?;");
    statement.Bind(1, key);
    statement.ExecuteUpdate();
    statement.Finalize();
}

RawDataPtr OrvaneCacheDB::getImage(const Table& table, const std::string& key,
                                   const std::string* modified)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    RawDataPtr image;
    if (!_connection) return image;
    const bool holding = heldAreCurrent();
    if (holding) {
        image = heldImage(table, key, modified);
        if (image) return image;
    }
    // One query reads the keys of the picture's sizes with their place in the order of use
    // (the range as in sizesOf; the key is one of them) and the image of the key's own row
    // alone. The most recently used size is the one of the highest rowid; no sorting needed.
    const std::string picture = pictureOfKey(key);
    std::size_t sizes = 0;
    std::string mostRecent;
    long long mostRecentRow = 0;
    std::string stored;
    try {
        wxSQLite3Statement& statement = lookup(table);
        statement.Bind(1, key);
        statement.Bind(2, picture);
        statement.Bind(3, picture + "_");
        statement.Bind(4, picture + "`");
        wxSQLite3ResultSet rows = statement.ExecuteQuery();
        while (rows.NextRow()) {
            std::string found = rows.GetString(0);
            if (found == key) {
                stored = rows.GetString(1);
                if (!modified || stored == *modified) {
                    int length = 0;
                    const unsigned char* bytes = rows.GetBlob(2, length);
                    image.reset(length > 0
                                    ? new RawData(bytes, static_cast<Poco::UInt64>(length), true)
                                    : new RawData(0));
                }
            }
            if (found == picture || pictureOfKey(found) == picture) {
                const long long row = rows.GetInt64(3);
                if (sizes++ == 0 || row > mostRecentRow) {
                    mostRecentRow = row;
                    mostRecent = std::move(found);
                }
            }
        }
        rows.Finalize();
        statement.Reset();
    } catch (const wxSQLite3Exception&) {
        image.reset();
        // Prepared again at the next look-up.
        _lookups[&table == &slideTable].reset();
    }
    if (!image) return image;
    // Only the order among the picture's own sizes counts: a size that is already the most
    // recent of them (or alone) is not written, and only such a size is held. The image read
    // becomes the held one, never handed out itself: the caller reads it through its own
    // cursor.
    if (sizes < 2 || mostRecent == key) {
        if (holding && hold(table, key, picture, stored, image)) return readerOf(image);
        return image;
    }
    try {
        dropHeld();
        moveToMostRecent(table, key);
    } catch (const wxSQLite3Exception&) {
        // The order of use stays as it was; the image is still served.
    }
    return image;
}

bool OrvaneCacheDB::heldAreCurrent()
{
    unsigned long long mark = 0;
    if (!_connection->ReadChangeMark(mark)) {
        dropHeld();
        return false;
    }
    if (!_heldMarkKnown || mark != _heldMark) {
        // The file changed since the held images were read (or nothing is held yet): what is
        // read from here on is read after this mark.
        dropHeld();
        _heldMark = mark;
        _heldMarkKnown = true;
    }
    return true;
}

RawDataPtr OrvaneCacheDB::heldImage(const Table& table, const std::string& key,
                                    const std::string* modified)
{
    const int index = &table == &slideTable;
    const auto found = _held[index].find(key);
    if (found == _held[index].end()) return RawDataPtr();
    const Held& held = found->second;
    if (modified && held.modified != *modified) return RawDataPtr();
    _heldOrder.splice(_heldOrder.end(), _heldOrder, held.age);
    return readerOf(held.image);
}

bool OrvaneCacheDB::hold(const Table& table, const std::string& key, const std::string& picture,
                         const std::string& modified, const RawDataPtr& image)
{
    const int index = &table == &slideTable;
    const Poco::UInt64 size = image->getTotalBytes();
    if (size > kLargestHeld) return false;
    forgetHeld(index, key);
    // The picture's size held so far is no longer its most recently used.
    const auto other = _heldPictures[index].find(picture);
    if (other != _heldPictures[index].end()) forgetHeld(index, std::string(other->second));
    while (!_heldOrder.empty() && _heldBytes + size > kHeldBytes) {
        const std::pair<int, std::string> oldest = _heldOrder.front();
        forgetHeld(oldest.first, oldest.second);
    }
    Held& held = _held[index][key];
    held.modified = modified;
    held.image = image;
    held.picture = picture;
    held.age = _heldOrder.insert(_heldOrder.end(), std::make_pair(index, key));
    _heldPictures[index][picture] = key;
    _heldBytes += static_cast<std::size_t>(size);
    return true;
}

void OrvaneCacheDB::forgetHeld(int table, const std::string& key)
{
    const auto found = _held[table].find(key);
    if (found == _held[table].end()) return;
    _heldBytes -= static_cast<std::size_t>(found->second.image->getTotalBytes());
    const auto picture = _heldPictures[table].find(found->second.picture);
    if (picture != _heldPictures[table].end() && picture->second == key)
        _heldPictures[table].erase(picture);
    _heldOrder.erase(found->second.age);
    _held[table].erase(found);
}

void OrvaneCacheDB::dropHeld()
{
    for (int table = 0; table < 2; ++table) {
        _held[table].clear();
        _heldPictures[table].clear();
    }
    _heldOrder.clear();
    _heldBytes = 0;
    _heldMarkKnown = false;
}

bool OrvaneCacheDB::isPresent(const Table& table, const std::string& key,
                              const std::string& modified)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_connection) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(table.select, key.c_str());
        wxSQLite3ResultSet rows = _connection->ExecuteQuery(sql);
        const bool present = rows.NextRow() && rows.GetString("MODIFIED") == modified;
        rows.Finalize();
        return present;
    } catch (const wxSQLite3Exception&) {
        return false;
    }
}

void OrvaneCacheDB::deleteImage(const Table& table, const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    dropHeld();
    try {
        if (!_connection) throw wxSQLite3Exception(WXSQLITE_ERROR, "No Database opened");
        wxSQLite3StatementBuffer sql;
        sql.Format(table.remove, key.c_str());
        _connection->ExecuteUpdate(sql);
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::root().error(std::string(table.deleteName) + " - Exception : [" +
                                   e.GetMessage() + "]");
    }
}

bool OrvaneCacheDB::setVersionInfo(int version, const std::string& status, const std::string& notes)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    dropHeld();
    try {
        if (!_connection) throw wxSQLite3Exception(WXSQLITE_ERROR, "No Database opened");
        _connection->ExecuteUpdate("DELETE FROM VERSION;");
        wxSQLite3StatementBuffer sql;
        sql.Format("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (%d, '%q', '%q');",
                   version, status.c_str(), notes.c_str());
        _connection->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::root().error(e.GetMessage());
        return false;
    }
}

int OrvaneCacheDB::getVersionInfo(std::string& status, std::string& notes)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    int version = -1;
    try {
        if (!_connection) throw wxSQLite3Exception(WXSQLITE_ERROR, "No Database opened");
        wxSQLite3ResultSet rows = _connection->ExecuteQuery("select * from VERSION;");
        if (rows.NextRow()) {
            version = rows.GetInt("VERSIONID");
            status = rows.GetString("STATUS");
            notes = rows.GetString("NOTES");
        }
        rows.Finalize();
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::root().error(e.GetMessage());
    }
    return version;
}

int OrvaneCacheDB::doVersionUpdates()
{
    // Version 1 is the only schema; nothing to upgrade.
    std::string status;
    std::string notes;
    return getVersionInfo(status, notes);
}

const OrvaneCacheDB::Table OrvaneCacheDB::thumbnailTable = {
    "THUMBNAIL",
    "insert into THUMBNAIL (IMAGEPATH, THUMBIMAGE, SIZE, MODIFIED) values (?, ?, ?, ?);",
    "select * from THUMBNAIL where IMAGEPATH = '%q';",
    "DELETE from THUMBNAIL where IMAGEPATH = '%q';",
    "THUMBIMAGE",
    "Orvane::Data::OrvaneCacheDB::deleteThumbImage"};

const OrvaneCacheDB::Table OrvaneCacheDB::slideTable = {
    "SLIDEIMAGE",
    "insert into SLIDEIMAGE (IMAGEPATH, SLIDE, SIZE, MODIFIED) values (?, ?, ?, ?);",
    "select * from SLIDEIMAGE where IMAGEPATH = '%q';",
    "DELETE from SLIDEIMAGE where IMAGEPATH = '%q';",
    "SLIDE",
    "Orvane::Data::OrvaneCacheDB::deleteSlideImage"};

}  // namespace Data
}  // namespace Orvane
