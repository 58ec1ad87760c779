#pragma once
// Opening, keying and re-keying of database files through the page codec.

#include <string>

struct sqlite3;

namespace Orvane {
namespace Storage {

/// Entry points of the page codec for a connection. `key` takes the role of SQLite's
/// `sqlite3_key`, `reKey` that of `sqlite3_rekey`; connections must be opened with `open`.
class DatabaseCodec {
public:
    /// Suffix of the copy that a re-key writes beside the database file.
    static const char ReKeySuffix[];

    /// Opens (creating it when missing, with mode 0600, which its journals take over) a
    /// database file for reading and writing through the codec's VFS, without a key. A re-key
    /// copy left beside the file by an interrupted re-key is removed first. Returns SQLite's
    /// result code; `*db` is set as by `sqlite3_open_v2` (a handle to close even on failure).
    static int open(const std::string& path, sqlite3** db);

    /// Attaches the key to the main database before SQLite reads it. An empty key attaches
    /// nothing (the file stays an ordinary SQLite file). When the file already holds data,
    /// its page 1 must read as SQLite's header under the key (read plain for an empty key),
    /// else SQLITE_NOTADB is returned and nothing is attached: a wrong key never reaches
    /// SQLite, so it can never play a leftover journal back through the wrong cipher.
    /// Temporary files and statement journals of an encrypted connection are kept in memory.
    static int key(sqlite3* db, const void* key, int length);

    /// Re-encrypts the main database under a new key (empty: plain) as one atomic step: a
    /// complete copy under the new key is written beside the file, synced and renamed over
    /// it, and `db` is replaced by a new connection to the file with the new key. Until the
    /// rename the file is untouched; after it, the file is wholly under the new key. A plain
    /// database re-keyed with an empty key is left as it is. Refused while the connection has
    /// statements or an open transaction. Returns SQLite's result code and, on failure, a
    /// text in `error`; when the reopening after the rename fails, `db` is null.
    static int reKey(sqlite3*& db, const void* key, int length, std::string& error);

    /// True when the main database of the connection is encrypted.
    static bool isEncrypted(sqlite3* db);
};

}  // namespace Storage
}  // namespace Orvane
