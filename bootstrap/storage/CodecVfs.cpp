/*
 * Wraps SQLite's default VFS so that database pages and their journal images are encrypted on disk
 * while SQLite works with plain pages. name registers the VFS, vfsOpen puts a CodecFile in front
 * of the real file, and setCodec attaches a codec once the database is open. From then on xRead
 * and xWrite translate page data, while most other methods just forward. A rollback journal finds
 * its database through a map guarded by a mutex and shares the codec that the database has at that
 * moment.
 */
#include "storage/CodecVfs.h"

#include "storage/PageCodec.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace Orvane {
namespace Storage {

namespace {

// SQLite's lock-byte page begins at this offset; that page is never read or written.
const sqlite3_int64 PendingByte = 0x40000000;
// Assumed until the first whole-page access shows the real size. The header read before that
// starts at offset 0 and lies within page 1 for every page size.
const int DefaultPageSize = 4096;

// Files of kind Other pass through without encryption.
enum class Kind { MainDb, MainJournal, Other };

// Our file object; the wrapped file of the default VFS follows it in the same allocation.
struct CodecFile {
    // Must stay the first member: SQLite sees the object as a sqlite3_file, and self casts that
    // pointer back.
    sqlite3_file base;
    // Points into this object's own allocation, so it is closed but not freed separately.
    sqlite3_file* real;
    Kind kind;
    // SQLite keeps the name at the same address while the file is open, which lets the pointer
    // serve as a map key.
    const char* name;                   // SQLite's file name pointer (main files only)
    std::shared_ptr<PageCodec> codec;   // main file: its codec; journal: its database's
    int pageSize;                       // main file: the page size of its last page I/O
    std::vector<unsigned char> buffer;  // scratch space for partial reads
};

// Set once by registerVfs; the forwarding functions below rely on it.
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs codecVfs;
sqlite3_io_methods codecMethods;
// The methods of an encrypted file: version 1, without shared memory (so SQLite will not switch
// to a write-ahead log, which would hold pages in the clear) and without memory mapping.
sqlite3_io_methods encryptedMethods;

// Open main database files by SQLite's name pointer, so that a journal finds its database.
// Never destroyed: databases that static objects close at exit still reach them.
std::mutex& mainFilesMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::map<const char*, CodecFile*>& mainFiles()
{
    static auto* files = new std::map<const char*, CodecFile*>;
    return *files;
}

CodecFile* self(sqlite3_file* f) { return reinterpret_cast<CodecFile*>(f); }

// The mask clears the lowest set bit, which leaves 0 for a power of two: 4096 & 4095 is 0, while
// 4100 & 4099 is 4096. The smallest SQLite page is 512 bytes.
bool isPowerOfTwoPage(int amount) { return amount >= 512 && (amount & (amount - 1)) == 0; }

unsigned int pageOf(sqlite3_int64 offset, int pageSize)
{
    // Page numbers start at 1: with 4096-byte pages, offset 8192 lies in page 3.
    return static_cast<unsigned int>(offset / pageSize + 1);
}

int realRead(CodecFile* f, void* buffer, int amount, sqlite3_int64 offset)
{
    return f->real->pMethods->xRead(f->real, buffer, amount, offset);
}

// A read that ran past the end of the file: SQLite wants the missing bytes as zeros; a page
// cut short is of no use either, so the whole request reads as zeros.
int shortRead(void* buffer, int amount)
{
    std::memset(buffer, 0, amount);
    return SQLITE_IOERR_SHORT_READ;
}

// Reads that do not cover whole pages (the header bytes of page 1 that SQLite reads at every
// read transaction): only the cipher blocks holding the wanted bytes are decrypted.
int readPartial(CodecFile* f, unsigned char* out, int amount, sqlite3_int64 offset)
{
    const int pageSize = f->pageSize;
    while (amount > 0) {
        sqlite3_int64 pageStart = offset / pageSize * pageSize;
        int inPage = static_cast<int>(offset - pageStart);
        // Each pass stays within one page, because the page number is an input to the decryption.
        int count = std::min(amount, pageSize - inPage);
        // Widens the range to 16-byte cipher blocks and, except at the page start, also reads the
        // block before them, which DecryptPart receives too. For 16 bytes at offset 24, first is
        // 16, end is 48 and from is 0: 48 bytes are read, the 32 from offset 16 are decrypted, and
        // the copy starts 8 bytes into those.
        int first = inPage & ~15;
        int end = (inPage + count + 15) & ~15;
        int from = first == 0 ? 0 : first - 16;
        f->buffer.resize(end - from);
        int rc = realRead(f, f->buffer.data(), end - from, pageStart + from);
        // out and amount have already moved on, so bytes delivered from earlier pages stay and the
        // rest reads as zeros.
        if (rc == SQLITE_IOERR_SHORT_READ) return shortRead(out, amount);
        if (rc != SQLITE_OK) return rc;
        unsigned char* blocks = f->buffer.data() + (first - from);
        f->codec->DecryptPart(pageOf(offset, pageSize), first, f->buffer.data(), blocks,
                              end - first);
        std::memcpy(out, blocks + (inPage - first), count);
        out += count;
        offset += count;
        amount -= count;
    }
    return SQLITE_OK;
}

// A journal record is a 4-byte big-endian page number, the page image, a 4-byte checksum; the
// journal's headers sit at sector boundaries. An access is a page image when it is a whole
// page at an offset 4 past a multiple of 8, after a valid page number (the lock-byte page's
// number marks the super-journal name instead).
bool journalPage(CodecFile* f, int amount, sqlite3_int64 offset, unsigned int* page)
{
    if (!f->codec || !f->codec->IsEncrypted()) return false;
    // With a header sector of 512 bytes the first record starts at 512 and its image at 516, which
    // is 4 past a multiple of 8. A record is the page size plus 8 bytes, so the remainder holds
    // for the records that follow: with 4096-byte pages the next image is at 4620.
    if (!isPowerOfTwoPage(amount) || offset < 4 || offset % 8 != 4) return false;
    unsigned char number[4];
    // SQLite writes the page number before the image, so it can be read back from the file even
    // while the image is being written. Reads and writes thus decide by the same four bytes.
    if (realRead(f, number, 4, offset - 4) != SQLITE_OK) return false;
    unsigned int value = (unsigned(number[0]) << 24) | (unsigned(number[1]) << 16) |
                         (unsigned(number[2]) << 8) | unsigned(number[3]);
    // With 4096-byte pages the lock-byte page is 0x40000000 / 4096 + 1 = 262145.
    if (value == 0 || value == static_cast<unsigned int>(PendingByte / amount + 1)) return false;
    *page = value;
    return true;
}

int xClose(sqlite3_file* file)
{
    CodecFile* f = self(file);
    if (f->kind == Kind::MainDb && f->name) {
        std::lock_guard<std::mutex> lock(mainFilesMutex());
        auto it = mainFiles().find(f->name);
        // The entry is removed only if it still refers to this object, so one that another file
        // stored under the same pointer is kept.
        if (it != mainFiles().end() && it->second == f) mainFiles().erase(it);
    }
    // A null method table means that the real file is not open and needs no close.
    int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    // SQLite owns the memory, so the destructor is called by hand to release the codec share and
    // the buffer.
    f->~CodecFile();
    return rc;
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    CodecFile* f = self(file);
    bool encrypted = f->codec && f->codec->IsEncrypted();
    if (!encrypted) return realRead(f, buffer, amount, offset);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (f->kind == Kind::MainDb) {
        // 4096 bytes at offset 8192 count as whole page 3, while the 100-byte header read at
        // offset 0 is no power of two and goes to readPartial.
        if (isPowerOfTwoPage(amount) && offset % amount == 0) {
            int rc = realRead(f, buffer, amount, offset);
            if (rc == SQLITE_IOERR_SHORT_READ) return shortRead(buffer, amount);
            if (rc != SQLITE_OK) return rc;
            // Remembered for readPartial, whose requests do not reveal the page size.
            f->pageSize = amount;
            f->codec->DecryptPage(pageOf(offset, amount), out, amount);
            return SQLITE_OK;
        }
        return readPartial(f, out, amount, offset);
    }
    int rc = realRead(f, buffer, amount, offset);
    unsigned int page;
    // Journal headers, page numbers and checksums fail this test and are returned as stored.
    if (rc == SQLITE_OK && f->kind == Kind::MainJournal && journalPage(f, amount, offset, &page))
        f->codec->DecryptPage(page, out, amount);
    return rc;
}

int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    CodecFile* f = self(file);
    const unsigned char* data = static_cast<const unsigned char*>(buffer);
    bool encrypted = f->codec && f->codec->IsEncrypted();
    if (encrypted && f->kind == Kind::MainDb) {
        // SQLite writes a database file in whole pages only.
        if (!isPowerOfTwoPage(amount) || offset % amount != 0) return SQLITE_IOERR_WRITE;
        f->pageSize = amount;
        // SQLite goes on using its own buffer after the write, so the codec encrypts a copy and
        // that copy is written.
        data = f->codec->EncryptCopy(pageOf(offset, amount), data, amount, true);
    } else if (encrypted && f->kind == Kind::MainJournal) {
        unsigned int page;
        // The same test as in xRead, so what is encrypted here is decrypted there; other journal
        // data is written as it is.
        if (journalPage(f, amount, offset, &page))
            data = f->codec->EncryptCopy(page, data, amount, false);
    }
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

// This and the next methods can forward unchanged because encryption keeps the length of a page:
// sizes, offsets and lock positions are the same in both views.
int xTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return self(file)->real->pMethods->xTruncate(self(file)->real, size);
}
int xSync(sqlite3_file* file, int flags)
{
    return self(file)->real->pMethods->xSync(self(file)->real, flags);
}
int xFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return self(file)->real->pMethods->xFileSize(self(file)->real, size);
}
int xLock(sqlite3_file* file, int lock)
{
    return self(file)->real->pMethods->xLock(self(file)->real, lock);
}
int xUnlock(sqlite3_file* file, int lock)
{
    return self(file)->real->pMethods->xUnlock(self(file)->real, lock);
}
int xCheckReservedLock(sqlite3_file* file, int* out)
{
    return self(file)->real->pMethods->xCheckReservedLock(self(file)->real, out);
}
int xFileControl(sqlite3_file* file, int op, void* arg)
{
    return self(file)->real->pMethods->xFileControl(self(file)->real, op, arg);
}
int xSectorSize(sqlite3_file* file)
{
    return self(file)->real->pMethods->xSectorSize(self(file)->real);
}
int xDeviceCharacteristics(sqlite3_file* file)
{
    return self(file)->real->pMethods->xDeviceCharacteristics(self(file)->real);
}
int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    sqlite3_file* real = self(file)->real;
    // codecMethods claims version 3 whatever the real file supports, so these methods check the
    // real table first: shared memory needs version 2, mapping version 3.
    if (real->pMethods->iVersion < 2 || !real->pMethods->xShmMap) return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, region, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    sqlite3_file* real = self(file)->real;
    if (real->pMethods->iVersion < 2 || !real->pMethods->xShmLock) return SQLITE_IOERR_SHMLOCK;
    return real->pMethods->xShmLock(real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* file)
{
    sqlite3_file* real = self(file)->real;
    if (real->pMethods->iVersion >= 2 && real->pMethods->xShmBarrier)
        real->pMethods->xShmBarrier(real);
}
int xShmUnmap(sqlite3_file* file, int deleteFlag)
{
    sqlite3_file* real = self(file)->real;
    // Nothing can have been mapped without these methods, so there is nothing to undo and the call
    // succeeds.
    if (real->pMethods->iVersion < 2 || !real->pMethods->xShmUnmap) return SQLITE_OK;
    return real->pMethods->xShmUnmap(real, deleteFlag);
}
// Memory-mapped pages would bypass the codec: an encrypted file never hands out a mapping.
int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    CodecFile* f = self(file);
    *out = nullptr;
    // SQLITE_OK with a null page tells SQLite that no mapping is available, and it reads through
    // xRead.
    if ((f->codec && f->codec->IsEncrypted()) || f->real->pMethods->iVersion < 3) return SQLITE_OK;
    return f->real->pMethods->xFetch(f->real, offset, amount, out);
}
int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    CodecFile* f = self(file);
    if (f->real->pMethods->iVersion < 3) return SQLITE_OK;
    return f->real->pMethods->xUnfetch(f->real, offset, page);
}

// Translates a journal or log name to the name pointer SQLite used for the database, so the name
// must be one that SQLite passed to the VFS. The result is used after the lock is released, which
// relies on the database staying open while its journal is opened.
CodecFile* mainFileOf(const char* name)
{
    if (!name) return nullptr;
    const char* database = sqlite3_filename_database(name);
    std::lock_guard<std::mutex> lock(mainFilesMutex());
    auto it = mainFiles().find(database);
    return it == mainFiles().end() ? nullptr : it->second;
}

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    // SQLite hands over raw memory of szOsFile bytes; the shared pointer and the vector in it must
    // be constructed before they are used.
    CodecFile* f = new (file) CodecFile();
    // SQLite calls xClose after a failed open if this is not null. It stays null until the real
    // open succeeds, and the failure paths run the destructor themselves.
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(CodecFile));
    f->kind = (flags & SQLITE_OPEN_MAIN_DB)        ? Kind::MainDb
              : (flags & SQLITE_OPEN_MAIN_JOURNAL) ? Kind::MainJournal
                                                   : Kind::Other;
    f->name = nullptr;
    f->pageSize = DefaultPageSize;
    if (name && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL))) {
        CodecFile* owner = mainFileOf(name);
        // The journal takes its own share of the codec as it is now; a later setCodec on the
        // database does not reach a journal that is already open.
        if (owner) f->codec = owner->codec;
        // A write-ahead log would hold pages in the clear: encrypted databases keep the
        // rollback journal.
        if ((flags & SQLITE_OPEN_WAL) && f->codec && f->codec->IsEncrypted()) {
            f->~CodecFile();
            return SQLITE_CANTOPEN;
        }
    }
    int rc = realVfs->xOpen(realVfs, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        f->~CodecFile();
        return rc;
    }
    // Files start with the plain table; setCodec switches a database to the encrypted one.
    f->base.pMethods = &codecMethods;
    // A database without a name, such as a temporary one, cannot be looked up and is not entered.
    if (f->kind == Kind::MainDb && name) {
        f->name = name;
        std::lock_guard<std::mutex> lock(mainFilesMutex());
        mainFiles()[name] = f;
    }
    return SQLITE_OK;
}

// The functions from here on do not touch page data, so they forward to the default VFS, passing
// realVfs in place of the wrapper.
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return realVfs->xDelete(realVfs, name, syncDir);
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return realVfs->xAccess(realVfs, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return realVfs->xFullPathname(realVfs, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return realVfs->xDlOpen(realVfs, name); }
void vfsDlError(sqlite3_vfs*, int size, char* out) { realVfs->xDlError(realVfs, size, out); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return realVfs->xDlSym(realVfs, handle, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* handle) { realVfs->xDlClose(realVfs, handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out)
{
    return realVfs->xRandomness(realVfs, size, out);
}
int vfsSleep(sqlite3_vfs*, int micro) { return realVfs->xSleep(realVfs, micro); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return realVfs->xCurrentTime(realVfs, out); }
int vfsGetLastError(sqlite3_vfs*, int size, char* out)
{
    return realVfs->xGetLastError ? realVfs->xGetLastError(realVfs, size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return realVfs->xCurrentTimeInt64(realVfs, out);
}

void registerVfs()
{
    // Looked up before any wrapper entry is filled in, since the sizes below are derived from it.
    realVfs = sqlite3_vfs_find(nullptr);
    codecMethods = sqlite3_io_methods{};
    codecMethods.iVersion = 3;
    codecMethods.xClose = xClose;
    codecMethods.xRead = xRead;
    codecMethods.xWrite = xWrite;
    codecMethods.xTruncate = xTruncate;
    codecMethods.xSync = xSync;
    codecMethods.xFileSize = xFileSize;
    codecMethods.xLock = xLock;
    codecMethods.xUnlock = xUnlock;
    codecMethods.xCheckReservedLock = xCheckReservedLock;
    codecMethods.xFileControl = xFileControl;
    codecMethods.xSectorSize = xSectorSize;
    codecMethods.xDeviceCharacteristics = xDeviceCharacteristics;
    codecMethods.xShmMap = xShmMap;
    codecMethods.xShmLock = xShmLock;
    codecMethods.xShmBarrier = xShmBarrier;
    codecMethods.xShmUnmap = xShmUnmap;
    codecMethods.xFetch = xFetch;
    codecMethods.xUnfetch = xUnfetch;

    // Starts as a full copy, so encrypted files share the read, write and lock methods; what
    // bypasses the codec is then taken out.
    encryptedMethods = codecMethods;
    encryptedMethods.iVersion = 1;
    encryptedMethods.xShmMap = nullptr;
    encryptedMethods.xShmLock = nullptr;
    encryptedMethods.xShmBarrier = nullptr;
    encryptedMethods.xShmUnmap = nullptr;
    encryptedMethods.xFetch = nullptr;
    encryptedMethods.xUnfetch = nullptr;

    codecVfs = sqlite3_vfs{};
    codecVfs.iVersion = 2;
    // SQLite allocates this many bytes per file: the CodecFile, then the real file at the place
    // where vfsOpen looks for it.
    codecVfs.szOsFile = static_cast<int>(sizeof(CodecFile)) + realVfs->szOsFile;
    codecVfs.mxPathname = realVfs->mxPathname;
    codecVfs.zName = "orvane-codec";
    codecVfs.xOpen = vfsOpen;
    codecVfs.xDelete = vfsDelete;
    codecVfs.xAccess = vfsAccess;
    codecVfs.xFullPathname = vfsFullPathname;
    codecVfs.xDlOpen = vfsDlOpen;
    codecVfs.xDlError = vfsDlError;
    codecVfs.xDlSym = vfsDlSym;
    codecVfs.xDlClose = vfsDlClose;
    codecVfs.xRandomness = vfsRandomness;
    codecVfs.xSleep = vfsSleep;
    codecVfs.xCurrentTime = vfsCurrentTime;
    codecVfs.xGetLastError = vfsGetLastError;
    codecVfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    // The 0 leaves the default VFS in place, so a database uses this one when it is opened with
    // its name.
    sqlite3_vfs_register(&codecVfs, 0);
}

// Gets the file object behind an open schema. Its method table is compared with both of ours
// before the cast, so a file of another VFS, or one that is not open, gives null instead of being
// misread as a CodecFile.
CodecFile* fileOf(sqlite3* db, const char* schema)
{
    sqlite3_file* file = nullptr;
    if (!db || sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK)
        return nullptr;
    if (!file || (file->pMethods != &codecMethods && file->pMethods != &encryptedMethods))
        return nullptr;
    return self(file);
}

}  // namespace

const char* CodecVfs::name()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Initialising SQLite sets up the default VFS that registerVfs looks up.
        sqlite3_initialize();
        registerVfs();
    });
    return codecVfs.zName;
}

bool CodecVfs::isCodecFile(sqlite3* db, const char* schema)
{
    return fileOf(db, schema) != nullptr;
}

std::shared_ptr<PageCodec> CodecVfs::codec(sqlite3* db, const char* schema)
{
    CodecFile* f = fileOf(db, schema);
    // The caller gets a share of its own, so the codec outlives a later setCodec or close; null
    // means no codec or no file of this VFS.
    return f ? f->codec : nullptr;
}

// Attaches a codec to an open database, or removes it when given null. Data already on disk is not
// rewritten; the codec applies to the reads and writes that follow.
bool CodecVfs::setCodec(sqlite3* db, const char* schema, std::shared_ptr<PageCodec> codec)
{
    CodecFile* f = fileOf(db, schema);
    if (!f) return false;
    f->codec = std::move(codec);
    // SQLite goes through this table for its file calls, so changing the pointer also withdraws
    // shared memory and mapping, or restores them for a plain file.
    f->base.pMethods = f->codec && f->codec->IsEncrypted() ? &encryptedMethods : &codecMethods;
    return true;
}

// Skips the codec, so the caller gets the bytes as they are stored, still encrypted in an
// encrypted database.
int CodecVfs::readRaw(sqlite3* db, const char* schema, void* buffer, int amount,
                      sqlite3_int64 offset)
{
    CodecFile* f = fileOf(db, schema);
    if (!f) return SQLITE_MISUSE;
    return realRead(f, buffer, amount, offset);
}

sqlite3_int64 CodecVfs::fileSize(sqlite3* db, const char* schema)
{
    CodecFile* f = fileOf(db, schema);
    // -1 marks a failure, so an empty file, whose size is 0, can be told apart from it.
    sqlite3_int64 size = -1;
    if (!f || f->real->pMethods->xFileSize(f->real, &size) != SQLITE_OK) return -1;
    return size;
}

}  // namespace Storage
}  // namespace Orvane
