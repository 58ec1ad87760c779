#pragma once
// A SQLite VFS that wraps the default one and runs the page codec on the files of a database:
// the main file's pages are encrypted on write and decrypted on read, and page images in the
// rollback journal are encrypted under the read key. Files without a codec pass through.

#include <sqlite3.h>

#include <memory>

namespace Orvane {
namespace Storage {

class PageCodec;

class CodecVfs {
public:
    /// The registered VFS's name (registered on the first call; never the default VFS).
    static const char* name();

    /// True when `schema` of the connection was opened through this VFS.
    static bool isCodecFile(sqlite3* db, const char* schema);
    /// The codec of that file, or empty (plain file, or not one of ours).
    static std::shared_ptr<PageCodec> codec(sqlite3* db, const char* schema);
    /// Puts a codec on that file (empty: plain) before SQLite reads its pages; false when the
    /// file is not one of ours.
    static bool setCodec(sqlite3* db, const char* schema, std::shared_ptr<PageCodec> codec);
    /// Reads the file's bytes as they are on disk; SQLITE_IOERR_SHORT_READ past its end.
    static int readRaw(sqlite3* db, const char* schema, void* buffer, int amount,
                       sqlite3_int64 offset);
    /// The file's size on disk, -1 when it cannot be had.
    static sqlite3_int64 fileSize(sqlite3* db, const char* schema);
};

}  // namespace Storage
}  // namespace Orvane
