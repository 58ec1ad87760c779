/*
 * Writes a zip archive to a file through one output buffer, compressing with zlib. A local header
 * goes out first with zeroed CRC and sizes, the data follows, and finishEntry goes back to fill
 * them in. An entry joins _entries at that point, so a file that failed before can be rewound and
 * is not listed. The current position is _outStart, the file offset of the buffer's first byte,
 * plus _outLength. close writes the directory from _entries and must come last; the destructor
 * closes the file without writing one.
 */
#include "activity/ZipWriter.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Zip/ZipException.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Orvane {
namespace Util {

namespace {

const std::size_t IN_BUFFER = 1 << 18;
// The sample of each block read that shows whether deflate shrinks it.
const std::size_t SAMPLE = 1 << 15;

// put32 writes the low byte first, so 0x04034b50 appears in the file as 50 4b 03 04, which begins
// with the letters PK.
const Poco::UInt32 LOCAL_HEADER = 0x04034b50;
const Poco::UInt32 CENTRAL_HEADER = 0x02014b50;
const Poco::UInt32 END_RECORD = 0x06054b50;
const Poco::UInt32 ZIP64_END_RECORD = 0x06064b50;
const Poco::UInt32 ZIP64_END_LOCATOR = 0x07064b50;
const std::size_t LOCAL_HEADER_SIZE = 30;
const std::size_t CRC_AT = 14;  // CRC, compressed and uncompressed size follow in the header

const Poco::UInt16 NEEDED_VERSION = 20;      // 2.0: deflate, folders
const Poco::UInt16 MADE_BY = (3 << 8) | 30;  // Unix, 3.0
const Poco::UInt16 FLAG_SUPERFAST = 0x0006;  // deflate option bits 1 and 2
const Poco::UInt16 FLAG_UTF8 = 0x0800;       // general purpose bit 11
const Poco::UInt16 METHOD_STORE = 0;
const Poco::UInt16 METHOD_DEFLATE = 8;
const Poco::UInt32 MSDOS_DIRECTORY = 0x10;
// In the zip format a field holding its largest value refers the reader to the zip64 data, so
// values from here up no longer fit the plain field.
const Poco::UInt64 MAX32 = 0xffffffffULL;
const Poco::UInt64 MAX16 = 0xffffULL;

void put16(unsigned char* at, Poco::UInt16 value)
{
    // Shifting instead of copying memory gives little-endian order on any host and needs no
    // alignment.
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, Poco::UInt32 value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put64(unsigned char* at, Poco::UInt64 value)
{
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

/// The MS-DOS date and time of a moment (UTC), within the years the format can
/// hold.
Poco::UInt32 dosTime(const Poco::Timestamp& moment)
{
    const Poco::DateTime t(moment);
    if (t.year() < 1980) return (1 << 21) | (1 << 16);  // 1980-01-01 00:00:00
    // Seven bits hold the years since 1980, so 1980 + 127 = 2107 is the last.
    if (t.year() > 2107)
        return (127u << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29;
    // For 2024-05-06 07:08:09 the fields are 44, 5, 6, 7, 8 and 4. Seconds are kept in steps of
    // two, so 9 reads back as 8.
    return (static_cast<Poco::UInt32>(t.year() - 1980) << 25) |
           (static_cast<Poco::UInt32>(t.month()) << 21) |
           (static_cast<Poco::UInt32>(t.day()) << 16) |
           (static_cast<Poco::UInt32>(t.hour()) << 11) |
           (static_cast<Poco::UInt32>(t.minute()) << 5) | static_cast<Poco::UInt32>(t.second() / 2);
}

bool plainAscii(const std::string& name)
{
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Whether a name stays inside the folder it is unpacked into, whichever of "/"
/// and "\" the unpacking system takes for a separator.
bool safeName(const std::string& name)
{
    if (name.empty() || name.size() > MAX16) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive
    std::size_t start = 0;
    // Components are compared whole: "a/../b" is refused, "a..b" passes. A name ending in a slash
    // yields a last empty component with start equal to the size, a position that compare still
    // accepts.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

/// Reads at most `length` bytes; -1 on an error.
ssize_t readSome(int fd, unsigned char* into, std::size_t length)
{
    for (;;) {
        const ssize_t got = ::read(fd, into, length);
        // A signal that interrupts the read is no error, so the read is repeated. A short count is
        // passed on as it is.
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

struct ZipWriter::Deflater {
    Deflater()
    {
        // Zeroed allocator fields make zlib use its default allocation functions.
        std::memset(&stream, 0, sizeof stream);
        // Raw deflate (no zlib wrapper), the fastest level, zlib's default memory.
        if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Poco::OutOfMemoryException("deflate state");
    }
    ~Deflater() { deflateEnd(&stream); }
    z_stream stream;
    int level = 1;  // kept across deflateReset
};

// The buffer has at least one byte, because append could make no progress with none. The deflater
// is made before the file is opened: the destructor does not run when a constructor throws, so a
// failure after the open would leak the descriptor.
ZipWriter::ZipWriter(const std::string& path, std::size_t bufferSize)
    : _path(path),
      _fd(-1),
      _out(std::max<std::size_t>(bufferSize, 1)),
      _outLength(0),
      _outStart(0),
      _in(IN_BUFFER)
{
    _deflater.reset(new Deflater);
    _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (_fd < 0) throw Poco::CreateFileException(path);
}

ZipWriter::~ZipWriter()
{
    if (_fd >= 0) ::close(_fd);
}

void ZipWriter::addDirectory(const std::string& name, const Poco::Timestamp& modified,
                             unsigned int mode)
{
    std::string folder = name;
    if (folder.empty() || folder.back() != '/') folder += '/';
    Entry entry = beginEntry(folder, modified, mode, true);
    finishEntry(entry);
}

bool ZipWriter::addFile(int fd, const std::string& name, const Poco::Timestamp& modified,
                        unsigned int mode, Poco::UInt64 limit)
{
    // The first block decides between stored (an empty file) and deflated.
    ssize_t got = readSome(fd, _in.begin(),
                           static_cast<std::size_t>(std::min<Poco::UInt64>(limit, _in.size())));
    // Nothing has been written yet, so a file whose first read fails leaves no trace in the
    // archive.
    if (got < 0) return false;
    Entry entry = beginEntry(name, modified, mode, false);
    if (got == 0) {
        finishEntry(entry);
        return true;
    }

    try {
        // One zlib state serves all files. The level left by the previous file survives the reset
        // and is put right by setLevel(1) below.
        deflateReset(&_deflater->stream);
        uLong crc = crc32(0L, Z_NULL, 0);
        Poco::UInt64 remaining = limit;
        Poco::UInt64 produced = 0;
        for (;;) {
            const std::size_t length = static_cast<std::size_t>(got);
            remaining -= length;
            crc = crc32(crc, _in.begin(), static_cast<uInt>(length));
            entry.size += length;
            // The file ended before limit, for instance because it shrank; the stream still needs
            // its final block.
            if (length == 0) {
                produced += deflateBytes(nullptr, 0, Z_FINISH);
                break;
            }
            // With limit 300000 and full reads, the first block has 262144 bytes and leaves 37856;
            // the second brings remaining to 0, so the stream is finished without another read.
            const bool last = remaining == 0;  // all the bytes counted are read
            // The start of every block read is deflated as a sample, in a deflate block of
            // its own. Data that the sample shows deflate cannot shrink (photos, videos,
            // archives) goes on in stored blocks, which is what deflate makes of it anyway,
            // at the speed of a copy; the next block read is sampled again.
            produced += deflateBytes(nullptr, 0, Z_BLOCK);
            produced += setLevel(1);
            const std::size_t sample = std::min(length, SAMPLE);
            if (last && sample == length) {
                produced += deflateBytes(_in.begin(), length, Z_FINISH);
                break;
            }
            const Poco::UInt64 sampled = deflateBytes(_in.begin(), sample, Z_BLOCK);
            produced += sampled;
            // A full sample of 32768 bytes switches to stored blocks from 31785 compressed bytes
            // up, a saving of less than 3 percent.
            if (sampled * 100 >= sample * 97) produced += setLevel(0);
            produced +=
                deflateBytes(_in.begin() + sample, length - sample, last ? Z_FINISH : Z_NO_FLUSH);
            if (last) break;
            got = readSome(fd, _in.begin(),
                           static_cast<std::size_t>(std::min<Poco::UInt64>(remaining, _in.size())));
            if (got < 0) {
                rewindTo(entry.offset);
                return false;
            }
        }
        entry.crc = static_cast<Poco::UInt32>(crc);
        entry.compressedSize = produced;
        // The entry headers written here carry 32-bit sizes without a zip64 extension, so such a
        // file is dropped: the exception leads to the rewind below.
        if (entry.size >= MAX32 || entry.compressedSize >= MAX32)
            throw Poco::Zip::ZipException("file too large for an entry", name);
    } catch (const Poco::Zip::ZipException&) {
        rewindTo(entry.offset);
        throw;
    }
    finishEntry(entry);
    return true;
}

Poco::UInt64 ZipWriter::deflateBytes(const unsigned char* bytes, std::size_t length, int mode)
{
    z_stream& z = _deflater->stream;
    z.next_in = const_cast<unsigned char*>(bytes);
    z.avail_in = static_cast<uInt>(length);
    Poco::UInt64 produced = 0;
    int result = Z_OK;
    // zlib may hold back output when the buffer fills, so the loop runs until all input is taken
    // and some room is left over; Z_FINISH also has to reach Z_STREAM_END.
    do {
        if (_outLength == _out.size()) flush();
        z.next_out = _out.begin() + _outLength;
        z.avail_out = static_cast<uInt>(_out.size() - _outLength);
        result = deflate(&z, mode);
        // The sum runs across flushes: 10 bytes that fill the buffer, then 25 into the emptied
        // one, give 35.
        const std::size_t now = _out.size() - z.avail_out;
        produced += now - _outLength;
        _outLength = now;
        if (result == Z_STREAM_ERROR) throw Poco::Zip::ZipException("deflate failed");
        // Z_BUF_ERROR: nothing was left to do.
    } while (z.avail_in > 0 || z.avail_out == 0 || (mode == Z_FINISH && result != Z_STREAM_END));
    return produced;
}

Poco::UInt64 ZipWriter::setLevel(int level)
{
    if (_deflater->level == level) return 0;
    z_stream& z = _deflater->stream;
    Poco::UInt64 produced = 0;
    // Changing the level closes the current block, which needs room in the output.
    for (int attempt = 0;; ++attempt) {
        if (_outLength == _out.size()) flush();
        z.next_out = _out.begin() + _outLength;
        z.avail_out = static_cast<uInt>(_out.size() - _outLength);
        const int result = deflateParams(&z, level, Z_DEFAULT_STRATEGY);
        const std::size_t now = _out.size() - z.avail_out;
        produced += now - _outLength;
        _outLength = now;
        if (result == Z_OK) break;
        // Z_BUF_ERROR means too little room, so the buffer is emptied and the call repeated, up to
        // nine tries in all.
        if (result != Z_BUF_ERROR || attempt == 8)
            throw Poco::Zip::ZipException("deflate level change failed");
        flush();
    }
    _deflater->level = level;
    return produced;
}

ZipWriter::Entry ZipWriter::beginEntry(const std::string& name, const Poco::Timestamp& modified,
                                       unsigned int mode, bool directory)
{
    // Checked before the header is written, so a refused name leaves the archive unchanged.
    if (!safeName(name)) throw Poco::Zip::ZipException("Illegal entry name", name);
    Entry entry;
    entry.name = name;
    entry.flags = plainAscii(name) ? 0 : FLAG_UTF8;
    // Folders are stored; a file's method is settled by its first block (see
    // finishEntry).
    entry.method = directory ? METHOD_STORE : METHOD_DEFLATE;
    entry.dosTime = dosTime(modified);
    entry.crc = 0;
    entry.compressedSize = 0;
    entry.size = 0;
    const Poco::UInt32 type = directory ? S_IFDIR : S_IFREG;
    // Unix type and permissions go in the upper half: a file with mode 0644 gives 0x81a40000, a
    // folder with 0755 gives 0x41ed0010. Set-user-ID and similar bits are masked off.
    entry.attributes = ((type | (mode & 0777)) << 16) | (directory ? MSDOS_DIRECTORY : 0);
    entry.offset = _outStart + _outLength;

    unsigned char header[LOCAL_HEADER_SIZE];
    put32(header, LOCAL_HEADER);
    put16(header + 4, NEEDED_VERSION);
    put16(header + 6, entry.flags);
    put16(header + 8, entry.method);
    put32(header + 10, entry.dosTime);
    std::memset(header + CRC_AT, 0, 12);  // written when the data is done
    put16(header + 26, static_cast<Poco::UInt16>(name.size()));
    put16(header + 28, 0);
    append(header, sizeof header);
    append(name.data(), name.size());
    return entry;
}

void ZipWriter::finishEntry(const Entry& done)
{
    Entry entry = done;
    if (entry.size == 0 && entry.method == METHOD_DEFLATE) {
        entry.method = METHOD_STORE;  // an empty file is stored, with nothing after its name
    } else if (entry.method == METHOD_DEFLATE) {
        entry.flags |= FLAG_SUPERFAST;
    }
    // Bytes 4 to 7 correspond to the header's time and date, which are already right; they are
    // neither set here nor written.
    unsigned char fields[16];
    put16(fields, entry.flags);
    put16(fields + 2, entry.method);
    put32(fields + 8, entry.crc);
    put32(fields + 12, static_cast<Poco::UInt32>(entry.compressedSize));
    unsigned char sizes[4];
    put32(sizes, static_cast<Poco::UInt32>(entry.size));
    // Flags and method (header bytes 6-9), then CRC and the two sizes (14-25).
    writeAt(entry.offset + 6, fields, 4);
    writeAt(entry.offset + CRC_AT, fields + 8, 8);
    writeAt(entry.offset + CRC_AT + 8, sizes, 4);
    // From here the entry is listed by close, so a rewind has to come before this point.
    _entries.push_back(entry);
}

void ZipWriter::rewindTo(Poco::UInt64 offset)
{
    if (offset >= _outStart) {
        _outLength = static_cast<std::size_t>(offset - _outStart);
    } else {
        // The start of the entry has already left the buffer: with _outStart 1000 and offset 400,
        // writing resumes at 400 over the old bytes, and close cuts off what remains beyond the
        // end.
        _outLength = 0;
        _outStart = offset;
    }
}

void ZipWriter::append(const void* bytes, std::size_t length)
{
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        if (_outLength == _out.size()) flush();
        const std::size_t part = std::min(length, _out.size() - _outLength);
        std::memcpy(_out.begin() + _outLength, from, part);
        _outLength += part;
        from += part;
        length -= part;
    }
}

void ZipWriter::flush()
{
    std::size_t done = 0;
    while (done < _outLength) {
        // pwrite names its offset, so rewindTo and writeAt need no seek and do not disturb this
        // position.
        const ssize_t wrote = ::pwrite(_fd, _out.begin() + done, _outLength - done,
                                       static_cast<off_t>(_outStart + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw Poco::WriteFileException(_path);
        done += static_cast<std::size_t>(wrote);
    }
    _outStart += _outLength;
    _outLength = 0;
}

void ZipWriter::writeAt(Poco::UInt64 offset, const void* bytes, std::size_t length)
{
    // Bytes written earlier lie in the file, in the buffer, or (cut by a flush) in both.
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    // Bytes written earlier are replaced, so the range must end by the current position. With
    // _outStart 1000, eight bytes at 996 go four to the file and four to the buffer's start.
    while (length > 0 && offset < _outStart) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<Poco::UInt64>(length, _outStart - offset));
        const ssize_t wrote = ::pwrite(_fd, from, part, static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw Poco::WriteFileException(_path);
        from += wrote;
        offset += static_cast<Poco::UInt64>(wrote);
        length -= static_cast<std::size_t>(wrote);
    }
    if (length > 0) std::memcpy(_out.begin() + (offset - _outStart), from, length);
}

Poco::UInt64 ZipWriter::close()
{
    // The directory may differ from the data order because an entry's record holds its offset.
    // Equal names keep the order they were added in.
    std::stable_sort(_entries.begin(), _entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const Poco::UInt64 directoryStart = _outStart + _outLength;
    for (const Entry& entry : _entries) {
        // 0xffffffff itself is the marker, so an entry at exactly that offset needs the zip64
        // field as well.
        const bool farOffset = entry.offset >= MAX32;
        unsigned char record[46];
        put32(record, CENTRAL_HEADER);
        put16(record + 4, MADE_BY);
        put16(record + 6, farOffset ? 45 : NEEDED_VERSION);
        put16(record + 8, entry.flags);
        put16(record + 10, entry.method);
        put32(record + 12, entry.dosTime);
        put32(record + 16, entry.crc);
        put32(record + 20, static_cast<Poco::UInt32>(entry.compressedSize));
        put32(record + 24, static_cast<Poco::UInt32>(entry.size));
        put16(record + 28, static_cast<Poco::UInt16>(entry.name.size()));
        put16(record + 30, farOffset ? 12 : 0);  // extra field: the zip64 offset
        put16(record + 32, 0);                   // comment
        put16(record + 34, 0);                   // disk
        put16(record + 36, 0);                   // internal attributes
        put32(record + 38, entry.attributes);
        put32(record + 42, farOffset ? static_cast<Poco::UInt32>(MAX32)
                                     : static_cast<Poco::UInt32>(entry.offset));
        append(record, sizeof record);
        append(entry.name.data(), entry.name.size());
        if (farOffset) {
            unsigned char extra[12];
            put16(extra, 0x0001);
            put16(extra + 2, 8);
            put64(extra + 4, entry.offset);
            append(extra, sizeof extra);
        }
    }
    const Poco::UInt64 directoryEnd = _outStart + _outLength;
    const Poco::UInt64 directorySize = directoryEnd - directoryStart;
    const Poco::UInt64 count = _entries.size();
    const bool zip64 = count >= MAX16 || directoryStart >= MAX32 || directorySize >= MAX32;
    if (zip64) {
        unsigned char record[56];
        put32(record, ZIP64_END_RECORD);
        // The size leaves out the signature and the size field itself: 56 - 12 = 44.
        put64(record + 4, sizeof record - 12);
        put16(record + 12, MADE_BY);
        put16(record + 14, 45);
        put32(record + 16, 0);  // this disk
        put32(record + 20, 0);  // the directory's disk
        put64(record + 24, count);
        put64(record + 32, count);
        put64(record + 40, directorySize);
        put64(record + 48, directoryStart);
        append(record, sizeof record);
        unsigned char locator[20];
        put32(locator, ZIP64_END_LOCATOR);
        put32(locator + 4, 0);
        put64(locator + 8, directoryEnd);
        put32(locator + 16, 1);  // disks
        append(locator, sizeof locator);
    }
    unsigned char end[22];
    put32(end, END_RECORD);
    put16(end + 4, 0);
    put16(end + 6, 0);
    // Values that do not fit become the marker: 70000 entries are written as 65535 here and in
    // full in the zip64 record.
    put16(end + 8, static_cast<Poco::UInt16>(std::min(count, MAX16)));
    put16(end + 10, static_cast<Poco::UInt16>(std::min(count, MAX16)));
    put32(end + 12, static_cast<Poco::UInt32>(std::min(directorySize, MAX32)));
    put32(end + 16, static_cast<Poco::UInt32>(std::min(directoryStart, MAX32)));
    put16(end + 20, 0);
    append(end, sizeof end);
    flush();

    // After the flush the buffer is empty, so _outStart is the archive's length.
    const Poco::UInt64 size = _outStart;
    // Dropped entries may have left bytes beyond the end.
    const int fd = _fd;
    // Cleared first, so the destructor does not close the descriptor again if this throws.
    _fd = -1;
    const bool truncated = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    // close stands first in the test, so that it runs even when the truncation failed.
    if (::close(fd) != 0 || !truncated) throw Poco::WriteFileException(_path);
    return size;
}

}  // namespace Util
}  // namespace Orvane
