#include "storage/DatabaseCodec.h"

#include "storage/PageCodec.h"
#include "storage/CodecVfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

namespace Orvane {
namespace Storage {

const char DatabaseCodec::ReKeySuffix[] = "-rekey";

namespace {

const char Main[] = "main";
const char SqliteHeader[16] = "SQLite format 3";  // with its terminating NUL: 16 bytes

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

void removeCopy(const std::string& copy)
{
    removeFile(copy);
    removeFile(copy + "-journal");
}

bool syncPath(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string folderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int exec(sqlite3* db, const char* sql, std::string& error)
{
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return rc;
}

// Opens `path` with the key, as a connection of this codec with extended result codes.
int openKeyed(const std::string& path, const void* key, int length, sqlite3** db)
{
    int rc = DatabaseCodec::open(path, db);
    if (rc == SQLITE_OK) rc = sqlite3_extended_result_codes(*db, 1);
    if (rc == SQLITE_OK) rc = DatabaseCodec::key(*db, key, length);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(*db);
        *db = nullptr;
    }
    return rc;
}

// Writes a complete copy of the main database of `source` to `copy`, under the key, synced.
int writeCopy(sqlite3* source, const std::string& copy, const void* key, int length,
              std::string& error)
{
    sqlite3* target = nullptr;
    int rc = openKeyed(copy, key, length, &target);
    if (rc != SQLITE_OK) {
        error = sqlite3_errstr(rc);
        return rc;
    }
    rc = exec(target, "PRAGMA synchronous = FULL", error);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(target, Main, source, Main);
        if (!backup) {
            rc = sqlite3_extended_errcode(target);
            error = sqlite3_errmsg(target);
        } else {
            int step = sqlite3_backup_step(backup, -1);
            rc = sqlite3_backup_finish(backup);
            if (step != SQLITE_DONE && rc == SQLITE_OK) rc = step;
            if (rc != SQLITE_OK) error = sqlite3_errmsg(target);
        }
    }
    int closed = sqlite3_close(target);
    if (rc == SQLITE_OK && closed != SQLITE_OK) {
        rc = closed;
        error = sqlite3_errstr(closed);
    }
    if (rc == SQLITE_OK && !syncPath(copy, O_RDONLY)) {
        rc = SQLITE_IOERR_FSYNC;
        error = std::strerror(errno);
    }
    return rc;
}

// A database file that does not exist yet is made readable by its owner alone; SQLite
// gives its journals the mode of the database file.
void createOwnerOnly(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);  // any failure is SQLite's to report when it opens the file
}

}  // namespace

int DatabaseCodec::open(const std::string& path, sqlite3** db)
{
    if (!path.empty() && path != ":memory:") {
        removeCopy(path + ReKeySuffix);
        if (path.compare(0, 5, "file:") != 0) createOwnerOnly(path);  // not a URI name
    }
    return sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           CodecVfs::name());
}

int DatabaseCodec::key(sqlite3* db, const void* key, int length)
{
    if (!CodecVfs::isCodecFile(db, Main)) return SQLITE_MISUSE;
    const bool plain = !key || length <= 0;
    auto codec = std::make_shared<PageCodec>();
    codec->SetKey(key, plain ? 0 : length);
    // The key must fit the file before SQLite may roll a leftover journal back through it:
    // page 1 must read as SQLite's header. Zeros there mean that no transaction ever wrote
    // page 1 (the first one was cut short); rolling that back only empties the file.
    if (CodecVfs::fileSize(db, Main) >= 16) {
        unsigned char first[16];
        int rc = CodecVfs::readRaw(db, Main, first, 16, 0);
        if (rc != SQLITE_OK) return rc;
        static const unsigned char zeros[16] = {};
        if (std::memcmp(first, zeros, 16) != 0) {
            codec->DecryptPart(1, 0, nullptr, first, 16);
            if (std::memcmp(first, SqliteHeader, 16) != 0) return SQLITE_NOTADB;
        }
    }
    if (plain) return SQLITE_OK;
    CodecVfs::setCodec(db, Main, codec);
    std::string error;
    return exec(db, "PRAGMA temp_store = MEMORY", error);
}

bool DatabaseCodec::isEncrypted(sqlite3* db)
{
    auto codec = CodecVfs::codec(db, Main);
    return codec && codec->IsEncrypted();
}

int DatabaseCodec::reKey(sqlite3*& db, const void* key, int length, std::string& error)
{
    if (!CodecVfs::isCodecFile(db, Main)) {
        error = "database was not opened through the codec";
        return SQLITE_MISUSE;
    }
    bool toPlain = !key || length <= 0;
    if (toPlain && !isEncrypted(db)) return SQLITE_OK;
    const char* name = sqlite3_db_filename(db, Main);
    if (!name || !*name) {
        error = "a database without a file cannot be re-keyed";
        return SQLITE_MISUSE;
    }
    if (sqlite3_next_stmt(db, nullptr)) {
        error = "cannot re-key a database with statements in progress";
        return SQLITE_BUSY;
    }
    if (!sqlite3_get_autocommit(db)) {
        error = "cannot re-key a database inside a transaction";
        return SQLITE_ERROR;
    }
    const std::string path = name;
    const std::string copy = path + ReKeySuffix;
    removeCopy(copy);

    // A read transaction keeps writers of other connections from committing until the copy
    // has replaced the file.
    int rc = exec(db, "BEGIN", error);
    if (rc != SQLITE_OK) return rc;
    rc = exec(db, "SELECT count(*) FROM sqlite_master", error);
    if (rc == SQLITE_OK) rc = writeCopy(db, copy, key, length, error);
    struct stat original;
    if (rc == SQLITE_OK && ::stat(path.c_str(), &original) == 0)
        ::chmod(copy.c_str(), original.st_mode & 07777);  // the file keeps its permissions
    if (rc == SQLITE_OK && std::rename(copy.c_str(), path.c_str()) != 0) {
        rc = SQLITE_IOERR;
        error = std::strerror(errno);
    }
    if (rc != SQLITE_OK) {
        std::string ignored;
        exec(db, "ROLLBACK", ignored);
        removeCopy(copy);
        return rc;
    }
    syncPath(folderOf(path), O_RDONLY | O_DIRECTORY);

    // The connection still reads the old file: reopen the new one.
    std::string ignored;
    exec(db, "ROLLBACK", ignored);
    sqlite3_close_v2(db);
    db = nullptr;
    rc = openKeyed(path, key, length, &db);
    if (rc != SQLITE_OK) error = sqlite3_errstr(rc);
    return rc;
}

}  // namespace Storage
}  // namespace Orvane
