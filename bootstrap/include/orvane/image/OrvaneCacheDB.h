#pragma once
// OrvaneCacheDB: the thumbnails and slide images of one folder of pictures.

#include "orvane/message/RawData.h"
#include "orvane/storage/SqliteDB.h"

#include <memory>
#include <string>

class wxSQLite3Database;

namespace Orvane {
namespace Data {

/// The unencrypted SQLite file "orvane.db" in a folder of pictures, holding encoded
/// thumbnails (table THUMBNAIL) and slide images (table SLIDEIMAGE) keyed by the caller's
/// image key, each with the caller's text for the source picture's modification time.
/// Opens (creating the folder, the file and its tables when missing) at construction and
/// stays open until destroyed. Every operation holds the object's recursive lock; database
/// errors never leave an operation (add, get and is-present fail quietly, delete and the
/// version operations log at error level on the root logger).
class OrvaneCacheDB : public Misc::SqliteDB {
public:
    /// Remembers the folder with one trailing separator and opens the database (initDB; its
    /// answer is not reported). A folder that cannot be created throws POCO's file
    /// exception.
    explicit OrvaneCacheDB(const std::string& folder);
    /// Closes the connection.
    ~OrvaneCacheDB() override;

    /// Opens folder + "orvane.db" on a new connection, creates the missing tables (and the
    /// VERSION row 1, "OK", "" with a new VERSION table); true when the schema is version 1.
    bool initDB() override;

    /// Stores a thumbnail under `key`; true when one row was inserted (false when the key
    /// is already stored: delete it first).
    bool addThumbImage(const std::string& key, const RawDataPtr& image,
                       const std::string& modified);
    /// Stores a slide image under `key`; as addThumbImage.
    bool addSlideImage(const std::string& key, const RawDataPtr& image,
                       const std::string& modified);
    /// A copy of the stored thumbnail's bytes; empty when there is none or on error.
    RawDataPtr getThumbImage(const std::string& key);
    /// A copy of the stored slide image's bytes; empty when there is none or on error.
    RawDataPtr getSlideImage(const std::string& key);
    /// True when a thumbnail is stored under `key` with exactly this modification text.
    bool isThumbPresent(const std::string& key, const std::string& modified);
    /// True when a slide image is stored under `key` with exactly this modification text.
    bool isSlidePresent(const std::string& key, const std::string& modified);
    /// Removes the thumbnail stored under `key`, if any.
    void deleteThumbImage(const std::string& key);
    /// Removes the slide image stored under `key`, if any.
    void deleteSlideImage(const std::string& key);

    /// The folder, ending in one separator.
    const std::string& getFolder() const { return _folder; }

private:
    struct Table;
    static const Table thumbnailTable;
    static const Table slideTable;
    bool addImage(const Table& table, const std::string& key, const RawDataPtr& image,
                  const std::string& modified);
    RawDataPtr getImage(const Table& table, const std::string& key);
    bool isPresent(const Table& table, const std::string& key, const std::string& modified);
    void deleteImage(const Table& table, const std::string& key);
    void createTables(wxSQLite3Database& db);
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    int getVersionInfo(std::string& status, std::string& notes);
    int doVersionUpdates();

    std::shared_ptr<wxSQLite3Database> _connection;  // this class's own; the base's stays empty
    std::string _folder;
};

}  // namespace Data
}  // namespace Orvane
