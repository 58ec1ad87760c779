#include "orvane/replies/VirtualFS.h"

#include "orvane/replies/Exceptions.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Bugcheck.h>
#include <Poco/File.h>
#include <Poco/Glob.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace Orvane {
namespace Util {

namespace {

const std::size_t kCopyBuffer = 8192;

// Deflate turns one byte into at most 1,032 (a length of 258 in two bits).
const Poco::UInt64 kDeflateRatio = 1032;

Poco::UInt16 get16(const unsigned char* at)
{
    return static_cast<Poco::UInt16>(at[0] | (at[1] << 8));
}

Poco::UInt32 get32(const unsigned char* at)
{
    return static_cast<Poco::UInt32>(get16(at)) | (static_cast<Poco::UInt32>(get16(at + 2)) << 16);
}

Poco::UInt64 get64(const unsigned char* at)
{
    return static_cast<Poco::UInt64>(get32(at)) | (static_cast<Poco::UInt64>(get32(at + 4)) << 32);
}

// Walks an archive record by record as POCO's zip reader will (from the first byte, skipping
// one stretch of unknown bytes to the next record, data blocks by their sizes or up to their
// data descriptor), and checks that every record, every field inside it and every member's
// data lies within the file, and that no member claims more content than its data can hold.
// Where the reader itself would stop with an error, the walk stops too and leaves the error
// to it. So the reader never reads past a field nor allocates what the bytes do not hold.
class ArchiveCheck {
public:
    ArchiveCheck(std::istream& in, Poco::UInt64 size) : _in(in), _size(size) {}

    // False when the archive must be refused.
    bool fits()
    {
        Poco::UInt64 pos = 0;
        bool synced = false;
        while (_size - pos >= 4) {
            unsigned char sig[4];
            if (!read(pos, sig, 4)) return false;
            if (std::memcmp(sig, "PK\x03\x04", 4) == 0) {
                if (!localHeader(pos)) return false;
            } else if (std::memcmp(sig, "PK\x01\x02", 4) == 0) {
                if (!centralHeader(pos)) return false;
            } else if (std::memcmp(sig, "PK\x05\x06", 4) == 0) {
                unsigned char end[22];
                if (!read(pos, end, sizeof end)) return false;
                pos += sizeof end + get16(end + 20);  // the comment
                if (pos > _size) return false;
            } else if (std::memcmp(sig, "PK\x06\x06", 4) == 0) {
                unsigned char head[12];
                if (!read(pos, head, sizeof head)) return false;
                const Poco::UInt64 length = get64(head + 4);
                if (length > _size - pos - sizeof head) return false;
                pos += sizeof head + length;
                unsigned char locator[20];
                if (!read(pos, locator, sizeof locator)) return false;
                if (std::memcmp(locator, "PK\x06\x07", 4) != 0) break;  // the reader refuses it
                pos += sizeof locator;
            } else {
                // The reader skips one run of unknown bytes to the next record; a second one
                // is an error of its own.
                if (synced) break;
                pos = nextRecord(pos + 4);
                synced = true;
                continue;
            }
            if (_stop) break;
            synced = false;
        }
        return membersFit();
    }

private:
    struct Member {
        Poco::UInt64 start;       // of the local header
        Poco::UInt64 headerSize;  // fixed part, name and extra field
        Poco::UInt64 compressed;
        Poco::UInt64 size;
        Poco::UInt16 method;
    };

    bool localHeader(Poco::UInt64& pos)
    {
        unsigned char head[30];
        if (!read(pos, head, sizeof head)) return false;
        const Poco::UInt16 nameLength = get16(head + 26);
        const Poco::UInt16 extraLength = get16(head + 28);
        std::string name(nameLength, '\0');
        std::string extra(extraLength, '\0');
        if (!read(pos + 30, &name[0], nameLength) ||
            !read(pos + 30 + nameLength, &extra[0], extraLength))
            return false;
        Member member{pos, 30u + nameLength + extraLength, get32(head + 18), get32(head + 22),
                      get16(head + 8)};
        bool zip64 = false;
        if (!readExtra(extra, {&member.size, &member.compressed}, zip64)) return false;
        const Poco::UInt64 data = pos + member.headerSize;
        if (get16(head + 6) & 0x0008) {
            // Sizes follow the data: the first descriptor that closes exactly its data.
            const std::size_t descriptorSize = zip64 ? 24 : 16;
            Poco::UInt64 at = data;
            for (;;) {
                at = find(at, {"PK\x07\x08"});
                if (at == NONE) return false;
                unsigned char descriptor[24];
                if (!read(at, descriptor, descriptorSize)) return false;
                const Poco::UInt64 compressed = zip64 ? get64(descriptor + 8)
                                                      : get32(descriptor + 8);
                if (compressed == at - data) {
                    member.compressed = compressed;
                    member.size = zip64 ? get64(descriptor + 16) : get32(descriptor + 12);
                    pos = at + descriptorSize;
                    break;
                }
                at += 4;
            }
        } else {
            if (member.compressed > _size - data) return false;
            pos = data + member.compressed;
        }
        if (!_members.emplace(name, member).second) _stop = true;  // the reader refuses it
        return true;
    }

    bool centralHeader(Poco::UInt64& pos)
    {
        unsigned char head[46];
        if (!read(pos, head, sizeof head)) return false;
        const Poco::UInt16 nameLength = get16(head + 28);
        const Poco::UInt16 extraLength = get16(head + 30);
        const Poco::UInt16 commentLength = get16(head + 32);
        std::string name(nameLength, '\0');
        std::string extra(extraLength, '\0');
        if (!read(pos + 46, &name[0], nameLength) ||
            !read(pos + 46 + nameLength, &extra[0], extraLength))
            return false;
        const Poco::UInt64 end = pos + 46 + nameLength + extraLength + commentLength;
        if (end > _size) return false;
        Poco::UInt64 size = get32(head + 24);
        Poco::UInt64 compressed = get32(head + 20);
        Poco::UInt64 offset = get32(head + 42);
        bool zip64 = false;
        if (!readExtra(extra, {&size, &compressed, &offset}, zip64)) return false;
        // The reader takes the member's place from here.
        auto member = _members.find(name);
        if (member != _members.end()) member->second.start = offset;
        if (!_central.insert(name).second) _stop = true;  // the reader refuses it
        pos = end;
        return true;
    }

    // Runs the reader's loop over an extra block: a zip64 field ("zip64" becomes true)
    // replaces, in order, each of `values` that is full (0xffffffff) by its next 8 bytes.
    // False where the reader would read past the block.
    static bool readExtra(const std::string& extra, std::initializer_list<Poco::UInt64*> values,
                          bool& zip64)
    {
        const unsigned char* block = reinterpret_cast<const unsigned char*>(extra.data());
        std::size_t at = 0;
        while (at + 4 <= extra.size()) {
            const Poco::UInt16 id = get16(block + at);
            Poco::UInt16 length = get16(block + at + 2);
            at += 4;
            if (id != 0x0001) {
                at += length;
                continue;
            }
            zip64 = true;
            for (Poco::UInt64* value : values) {
                if (length < 8 || *value < 0xffffffffu) continue;
                if (at + 8 > extra.size()) return false;
                *value = get64(block + at);
                length = static_cast<Poco::UInt16>(length - 8);
                at += 8;
            }
        }
        return true;
    }

    // The data of every member lies within the file, and its recorded size is one its data
    // can give: a stored member at most its bytes, a deflated one at most the deflate ratio.
    bool membersFit() const
    {
        for (const auto& entry : _members) {
            const Member& m = entry.second;
            if (m.start > _size || m.headerSize > _size - m.start ||
                m.compressed > _size - m.start - m.headerSize)
                return false;
            if (m.method == 0 && m.size > m.compressed) return false;
            if (m.method == 8 && m.size > (m.compressed + 1) * kDeflateRatio) return false;
        }
        return true;
    }

    // Where the reader lands when it skips unknown bytes: the next local or central header,
    // end record or data descriptor; the end of the file when there is none.
    Poco::UInt64 nextRecord(Poco::UInt64 from)
    {
        const Poco::UInt64 at =
            find(from, {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "PK\x07\x08"});
        return at == NONE ? _size : at;
    }

    // The first place at or after `from` where one of the 4-byte signatures begins.
    Poco::UInt64 find(Poco::UInt64 from, std::initializer_list<const char*> signatures)
    {
        std::vector<char> block(65536 + 3);
        while (from + 4 <= _size) {
            const std::size_t length =
                static_cast<std::size_t>(std::min<Poco::UInt64>(block.size(), _size - from));
            if (!read(from, block.data(), length)) return NONE;
            for (std::size_t i = 0; i + 4 <= length; ++i) {
                if (block[i] != 'P') continue;
                for (const char* signature : signatures)
                    if (std::memcmp(&block[i], signature, 4) == 0) return from + i;
            }
            from += length - 3;
        }
        return NONE;
    }

    bool read(Poco::UInt64 at, void* into, std::size_t length)
    {
        if (at > _size || length > _size - at) return false;
        if (length == 0) return true;
        _in.clear();
        _in.seekg(static_cast<std::streamoff>(at));
        _in.read(static_cast<char*>(into), static_cast<std::streamsize>(length));
        return _in.gcount() == static_cast<std::streamsize>(length);
    }

    static const Poco::UInt64 NONE = ~0ULL;

    std::istream& _in;
    const Poco::UInt64 _size;
    std::map<std::string, Member> _members;
    std::set<std::string> _central;
    bool _stop = false;
};

Poco::Logger& vfsLogger() { return Poco::Logger::get("VirtualFS"); }

// Length of the whole content of a string stream.
Poco::UInt32 contentSize(std::stringstream& out)
{
    return static_cast<Poco::UInt32>(out.str().size());
}

// Copies at most `limit` bytes of `in` to `out` through a fixed buffer; returns how many.
Poco::UInt64 copyAtMost(std::istream& in, std::ostream& out, Poco::UInt64 limit)
{
    char buf[kCopyBuffer];
    Poco::UInt64 copied = 0;
    while (copied < limit && in) {
        std::streamsize want =
            static_cast<std::streamsize>(std::min<Poco::UInt64>(kCopyBuffer, limit - copied));
        in.read(buf, want);
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        out.write(buf, got);
        copied += static_cast<Poco::UInt64>(got);
    }
    return copied;
}

// The most bytes that readFileGZ inflates one member to: the setting "MaxGZipInflatedSize"
// when it is a positive int, else 256 MiB.
Poco::UInt64 gzipLimit()
{
    const int defaultLimit = 256 * 1024 * 1024;
    const int value = Orvane::Settings()->getInt("MaxGZipInflatedSize", defaultLimit);
    return static_cast<Poco::UInt64>(value > 0 ? value : defaultLimit);
}

// Steps shared by the reads: an archive must be open and hold a member of exactly that name.
Poco::Zip::ZipArchive::FileHeaders::const_iterator findMember(const Poco::Zip::ZipArchive* archive,
                                                              const std::string& name,
                                                              const std::string& method)
{
    if (!archive) {
        vfsLogger().error("Orvane::Util::VirtualFS::" + method +
                          ": VFS is not loaded. Unable to read " + name);
        throw VFSNotLoaded();
    }
    auto it = archive->findHeader(name);
    if (it == archive->headerEnd()) throw VFSFileNotFound();
    return it;
}

}  // namespace

VirtualFS::VirtualFS() = default;

VirtualFS::~VirtualFS() { close(); }

void VirtualFS::close()
{
    _archivePath.clear();
    if (_archiveStream) _archiveStream->close();
    _archiveStream.reset();
    _archive.reset();
}

void VirtualFS::setArchive(const std::string& path)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (path == _archivePath) return;
    close();

    Poco::File file(path);
    if (path.empty() || !file.exists() || !file.isFile()) throw VFSFileLoadFailed();
    auto stream = std::make_shared<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!stream->good()) throw VFSFileLoadFailed();
    _archiveStream = stream;
    try {
        // The zip reader allocates what the records claim: they must fit the file first.
        if (!ArchiveCheck(*stream, file.getSize()).fits()) {
            vfsLogger().error("Orvane::Util::VirtualFS::setArchive: not a valid archive " + path);
            throw VFSFileLoadFailed();
        }
        stream->clear();
        stream->seekg(0);
        _archive = std::make_shared<Poco::Zip::ZipArchive>(*stream);
    } catch (...) {
        close();
        throw;
    }
    _archivePath = path;
}

std::string VirtualFS::getArchive() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _archivePath;
}

void VirtualFS::getArchiveMembers(std::vector<std::string>& members, const std::string& pattern)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_archive) return;
    Poco::Glob glob(pattern.empty() ? std::string("*") : pattern);
    for (auto it = _archive->headerBegin(); it != _archive->headerEnd(); ++it) {
        if (glob.match(it->first)) members.push_back(it->first);
    }
}

void VirtualFS::readFile(const std::string& name, std::stringstream& out, Poco::UInt32& sizeOut)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = findMember(_archive.get(), name, "readFile");

    _archiveStream->clear();  // an earlier failed read must not block this one
    Poco::Zip::ZipInputStream member(*_archiveStream, it->second);
    // Never take more than one byte beyond the recorded size: enough to see a mismatch,
    // and a forged entry cannot inflate without bound.
    copyAtMost(member, out, it->second.getUncompressedSize() + 1);
    Poco::UInt32 size = contentSize(out);
    if (it->second.getUncompressedSize() != size) {
        vfsLogger().error("File: " + name + " size mismatch! Uncompressed :" +
                          std::to_string(it->second.getUncompressedSize()) +
                          "StreamSize: " + std::to_string(size));
    }
    poco_assert(it->second.getUncompressedSize() == size);
    sizeOut = size;
}

void VirtualFS::readFileGZ(const std::string& name, std::stringstream& out, Poco::UInt32& sizeOut)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = findMember(_archive.get(), name, "readFileGZ");

    const Poco::UInt64 limit = gzipLimit();
    _archiveStream->clear();
    Poco::Zip::ZipInputStream member(*_archiveStream, it->second);
    Poco::InflatingInputStream inflater(member, Poco::InflatingStreamBuf::STREAM_GZIP);
    inflater.exceptions(std::ios::badbit);  // a damaged stream fails as the inflater reports it
    // Never more than one byte beyond the limit: a small member cannot fill the memory.
    if (copyAtMost(inflater, out, limit + 1) > limit) {
        vfsLogger().error("Orvane::Util::VirtualFS::readFileGZ: " + name + " inflates beyond " +
                          std::to_string(limit) + " bytes");
        throw Poco::DataFormatException("gzip member larger than the limit", name);
    }
    sizeOut = contentSize(out);
}

}  // namespace Util
}  // namespace Orvane
