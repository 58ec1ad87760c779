#pragma once
// OrvaneCacheDB: the thumbnails and slide images of one folder of pictures.

#include "orvane/message/RawData.h"
#include "orvane/storage/SqliteDB.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

class wxSQLite3Database;
class wxSQLite3Statement;

namespace Orvane {
namespace Data {

/// The unencrypted SQLite file "orvane.db" in a folder of pictures, holding encoded
/// thumbnails (table THUMBNAIL) and slide images (table SLIDEIMAGE) keyed by the caller's
/// image key, each with the caller's text for the source picture's modification time.
/// Opens (creating the folder, the file and its tables when missing) at construction and
/// stays open until destroyed. Every operation holds the object's recursive lock; database
/// errors never leave an operation (add, get and is-present fail quietly, delete and the
/// version operations log at error level on the root logger).
///
/// Each table keeps at most kMaxSizesPerPicture sizes of one picture (the keys sizeKey makes
/// of one name), dropping the least recently used when a new one is added. Use order is the
/// order of the rows' SQLite row ids: a stored size moves to the newest row id when it is
/// read again, so the file keeps its schema.
///
/// The images last read are also held in memory (kHeldBytes at most, least recently read
/// dropped first), each only while it is its picture's most recently used size, so that
/// reading it again moves nothing. They are answered without a query while the file's change
/// counter, read from the file without a lock, is the one read before they were: any
/// transaction that changes the file, this object's own or another connection's or
/// process's, moves the counter and drops them all; every write of this object drops them
/// too. Files in WAL mode (whose counter need not move) are always asked.
class OrvaneCacheDB : public Misc::SqliteDB {
public:
    /// The most sizes of one picture that each table keeps.
    static constexpr std::size_t kMaxSizesPerPicture = 8;
    /// The most image bytes held in memory, and the largest image held.
    static constexpr std::size_t kHeldBytes = 1 << 20;
    static constexpr std::size_t kLargestHeld = 256 << 10;

    /// The key a size of a picture is stored under: the picture's name for the default size
    /// of its kind, else name + "_" + width + "x" + height.
    static std::string sizeKey(const std::string& picture, int width, int height, bool defaultSize);
    /// The picture a key made by sizeKey belongs to: the key less a final "_<w>x<h>" of
    /// decimal numbers. (A picture whose own name ends so shares the group of the shorter
    /// name: only which sizes are dropped first changes.)
    static std::string pictureOfKey(const std::string& key);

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
    /// is already stored: delete it first). The least recently used sizes of the key's
    /// picture beyond kMaxSizesPerPicture are removed in the same transaction.
    bool addThumbImage(const std::string& key, const RawDataPtr& image,
                       const std::string& modified);
    /// Stores a slide image under `key`; as addThumbImage.
    bool addSlideImage(const std::string& key, const RawDataPtr& image,
                       const std::string& modified);
    /// The stored thumbnail's bytes; empty when there is none or on error. The size becomes
    /// its picture's most recently used.
    ///
    /// The bytes that every getter answers may be the ones held in memory, shared with other
    /// readers (the handle keeps them alive after the object drops them): a caller reads them
    /// through the handle's own cursor and never writes them.
    RawDataPtr getThumbImage(const std::string& key);
    /// The stored slide image's bytes; empty when there is none or on error.
    RawDataPtr getSlideImage(const std::string& key);
    /// True when a thumbnail is stored under `key` with exactly this modification text.
    bool isThumbPresent(const std::string& key, const std::string& modified);
    /// True when a slide image is stored under `key` with exactly this modification text.
    bool isSlidePresent(const std::string& key, const std::string& modified);
    /// The stored thumbnail's bytes when one is stored under `key` with exactly this
    /// modification text, else empty (also on error): one look-up for a cache hit. The size
    /// becomes its picture's most recently used.
    RawDataPtr getCurrentThumbImage(const std::string& key, const std::string& modified);
    /// As getCurrentThumbImage, for slide images.
    RawDataPtr getCurrentSlideImage(const std::string& key, const std::string& modified);
    /// Stores a thumbnail under `key` in place of any stored there, in one transaction with
    /// the removal of the least recently used sizes beyond kMaxSizesPerPicture; true when
    /// it was stored.
    bool replaceThumbImage(const std::string& key, const RawDataPtr& image,
                           const std::string& modified);
    /// As replaceThumbImage, for slide images.
    bool replaceSlideImage(const std::string& key, const RawDataPtr& image,
                           const std::string& modified);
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
                  const std::string& modified, bool replace);
    RawDataPtr getImage(const Table& table, const std::string& key, const std::string* modified);
    bool isPresent(const Table& table, const std::string& key, const std::string& modified);
    void deleteImage(const Table& table, const std::string& key);
    void moveToMostRecent(const Table& table, const std::string& key);
    wxSQLite3Statement& lookup(const Table& table);
    void finalizeLookups();
    bool heldAreCurrent();
    RawDataPtr heldImage(const Table& table, const std::string& key, const std::string* modified);
    bool hold(const Table& table, const std::string& key, const std::string& picture,
              const std::string& modified, const RawDataPtr& image);
    void forgetHeld(int table, const std::string& key);
    void dropHeld();
    void dropLeastUsedSizes(const Table& table, const std::string& picture);
    void createTables(wxSQLite3Database& db);
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    int getVersionInfo(std::string& status, std::string& notes);
    int doVersionUpdates();

    std::shared_ptr<wxSQLite3Database> _connection;  // this class's own; the base's stays empty
    // The look-up of each table (thumbnails, slides), prepared on the connection at first use
    // and finalized before it closes.
    std::unique_ptr<wxSQLite3Statement> _lookups[2];
    std::string _folder;

    // The images held in memory, by table (thumbnails, slides) and key; `order` lists them
    // least recently read first, `pictures` names the one size held of each picture.
    struct Held {
        std::string modified;
        RawDataPtr image;
        std::string picture;
        std::list<std::pair<int, std::string>>::iterator age;
    };
    std::unordered_map<std::string, Held> _held[2];
    std::unordered_map<std::string, std::string> _heldPictures[2];
    std::list<std::pair<int, std::string>> _heldOrder;
    std::size_t _heldBytes = 0;
    // The change mark of the file read before every held image was; none while unknown.
    bool _heldMarkKnown = false;
    unsigned long long _heldMark = 0;
};

}  // namespace Data
}  // namespace Orvane
