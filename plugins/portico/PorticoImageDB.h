#pragma once
// PorticoImageDB: imagecache.db, thumbnails and view images an earlier installation cached
// per share.

#include "orvane/message/RawData.h"
#include "orvane/storage/SqliteDB.h"

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Portico {

/// The image cache database. Opened only when the file is already there at start-up; no
/// operation lets a database error escape (logged on "Portico").
class PorticoImageDB : public Misc::SqliteDB {
public:
    PorticoImageDB();
    ~PorticoImageDB() override;

    /// Creates THUMBNAILCACHE and VIEWIMAGECACHE when missing.
    bool initDB() override;
    /// A copy of the thumbnail stored under the key for a file of that size, or empty.
    Data::RawDataPtr getThumbnail(const std::string& key, Poco::Int64 size);
    /// A copy of the view image stored under the key for a file of that size, or empty.
    Data::RawDataPtr getViewImage(const std::string& key, Poco::Int64 size);
    /// Empties both tables and compacts the file.
    bool clearAll();
    /// Removes the share's rows of both tables.
    bool deleteShareImages(int shareID);

private:
    Data::RawDataPtr lookUp(const char* table, const char* statement, const char* column,
                            const std::string& key, Poco::Int64 size);
};

}  // namespace Portico
}  // namespace Orvane
