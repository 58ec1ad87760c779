#pragma once
// ZipWriter: writes a zip archive, deflating files with one compression state for the archive.

#include <Poco/Buffer.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Util {

/// Writes one zip archive to a file, entry by entry: files deflated at the fastest level
/// (stored when empty; parts that deflate cannot shrink in stored deflate blocks), folders
/// as "name/" entries. Every entry is marked as made on Unix with its permission bits in the
/// external attributes, and a name that is not plain ASCII carries the UTF-8 flag (general
/// purpose bit 11), so that unzip tools read every name back as the same UTF-8 bytes. Local
/// headers carry the CRC and sizes (written back after the data); the central directory
/// lists the entries in byte-wise name order; zip64 end records are added when the entry
/// count or the directory's place needs them. One deflate state and one set of buffers
/// serve the whole archive. Entry names that could leave the folder they are unpacked into
/// (absolute, a drive, a ".." component) are refused.
class ZipWriter {
public:
    /// The default size of the buffer in front of the archive file.
    static const std::size_t BUFFER_SIZE = 1 << 20;

    /// Creates (or truncates) the archive file at `path`, written through a buffer of
    /// `bufferSize` bytes; throws Poco::CreateFileException.
    explicit ZipWriter(const std::string& path, std::size_t bufferSize = BUFFER_SIZE);
    /// Closes the file; an archive not closed with close() has no central directory.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// Adds the folder entry `name` (made to end in "/") with the folder's permission bits.
    /// Throws Poco::Zip::ZipException for a refused name, Poco::WriteFileException when
    /// the archive cannot be written.
    void addDirectory(const std::string& name, const Poco::Timestamp& modified, unsigned int mode);

    /// Adds the file entry `name` with the bytes read from the open descriptor `fd`, at
    /// most `limit` of them. False, with the archive as it was before, when reading fails.
    /// Throws Poco::Zip::ZipException for a refused name, Poco::WriteFileException when the
    /// archive cannot be written.
    bool addFile(int fd, const std::string& name, const Poco::Timestamp& modified,
                 unsigned int mode, Poco::UInt64 limit);

    /// Writes the central directory and the end records, and closes the file; returns the
    /// archive's size. Throws Poco::WriteFileException when the file cannot be completed.
    Poco::UInt64 close();

private:
    struct Entry {
        std::string name;
        Poco::UInt16 flags;
        Poco::UInt16 method;
        Poco::UInt32 dosTime;
        Poco::UInt32 crc;
        Poco::UInt64 compressedSize;
        Poco::UInt64 size;
        Poco::UInt32 attributes;
        Poco::UInt64 offset;
    };

    /// Checks the name and starts an entry: its local header goes to the buffer.
    Entry beginEntry(const std::string& name, const Poco::Timestamp& modified, unsigned int mode,
                     bool directory);
    /// Writes the entry's CRC and sizes into its local header and records the entry.
    void finishEntry(const Entry& entry);
    /// Deflates the bytes with the flush `mode` into the buffer; the count of bytes it gave.
    Poco::UInt64 deflateBytes(const unsigned char* bytes, std::size_t length, int mode);
    /// Switches the deflate level (1, or 0 for stored blocks) between blocks; the count of
    /// bytes that closing the current block gave.
    Poco::UInt64 setLevel(int level);
    /// Forgets everything written since `offset` (the start of a dropped entry).
    void rewindTo(Poco::UInt64 offset);
    void append(const void* bytes, std::size_t length);
    void flush();
    void writeAt(Poco::UInt64 offset, const void* bytes, std::size_t length);

    struct Deflater;

    const std::string _path;
    int _fd;
    std::unique_ptr<Deflater> _deflater;
    // Left as they are until written (Poco::Buffer does not clear): the buffers are large and
    // filled before they are read, so clearing them would only cost time for every archive.
    Poco::Buffer<unsigned char> _out;  // written bytes not yet in the file
    std::size_t _outLength;
    Poco::UInt64 _outStart;           // file offset of _out[0]
    Poco::Buffer<unsigned char> _in;  // bytes read from a file
    std::vector<Entry> _entries;
};

}  // namespace Util
}  // namespace Orvane
