#include "orvane/replies/VirtualFS.h"

#include "orvane/replies/Exceptions.h"

#include <Poco/Bugcheck.h>
#include <Poco/File.h>
#include <Poco/Glob.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>

namespace Orvane {
namespace Util {

namespace {

const std::size_t kCopyBuffer = 8192;

Poco::Logger& logger() { return Poco::Logger::get("VirtualFS"); }

// Length of the whole content of a string stream.
Poco::UInt32 contentSize(std::stringstream& out) {
    return static_cast<Poco::UInt32>(out.str().size());
}

// Copies at most `limit` bytes of `in` to `out` through a fixed buffer; returns how many.
Poco::UInt64 copyAtMost(std::istream& in, std::ostream& out, Poco::UInt64 limit) {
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

// Steps shared by the reads: an archive must be open and hold a member of exactly that name.
Poco::Zip::ZipArchive::FileHeaders::const_iterator findMember(
    const Poco::Zip::ZipArchive* archive, const std::string& name, const std::string& method) {
    if (!archive) {
        logger().error("Orvane::Util::VirtualFS::" + method +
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

void VirtualFS::close() {
    _archivePath.clear();
    if (_archiveStream) _archiveStream->close();
    _archiveStream.reset();
    _archive.reset();
}

void VirtualFS::setArchive(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (path == _archivePath) return;
    close();

    Poco::File file(path);
    if (path.empty() || !file.exists() || !file.isFile()) throw VFSFileLoadFailed();
    auto stream = std::make_shared<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!stream->good()) throw VFSFileLoadFailed();
    _archiveStream = stream;
    try {
        _archive = std::make_shared<Poco::Zip::ZipArchive>(*stream);
    } catch (...) {
        close();
        throw;
    }
    _archivePath = path;
}

std::string VirtualFS::getArchive() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _archivePath;
}

void VirtualFS::getArchiveMembers(std::vector<std::string>& members, const std::string& pattern) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_archive) return;
    Poco::Glob glob(pattern.empty() ? std::string("*") : pattern);
    for (auto it = _archive->headerBegin(); it != _archive->headerEnd(); ++it) {
        if (glob.match(it->first)) members.push_back(it->first);
    }
}

void VirtualFS::readFile(const std::string& name, std::stringstream& out,
                         Poco::UInt32& sizeOut) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = findMember(_archive.get(), name, "readFile");

    _archiveStream->clear();  // an earlier failed read must not block this one
    Poco::Zip::ZipInputStream member(*_archiveStream, it->second);
    // Never take more than one byte beyond the recorded size: enough to see a mismatch,
    // and a forged entry cannot inflate without bound.
    copyAtMost(member, out, it->second.getUncompressedSize() + 1);
    Poco::UInt32 size = contentSize(out);
    if (it->second.getUncompressedSize() != size) {
        logger().error("File: " + name + " size mismatch! Uncompressed :" +
                       std::to_string(it->second.getUncompressedSize()) +
                       "StreamSize: " + std::to_string(size));
    }
    poco_assert(it->second.getUncompressedSize() == size);
    sizeOut = size;
}

void VirtualFS::readFileGZ(const std::string& name, std::stringstream& out,
                           Poco::UInt32& sizeOut) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = findMember(_archive.get(), name, "readFileGZ");

    _archiveStream->clear();
    Poco::Zip::ZipInputStream member(*_archiveStream, it->second);
    Poco::InflatingOutputStream inflater(out, Poco::InflatingStreamBuf::STREAM_GZIP);
    Poco::StreamCopier::copyStream(member, inflater, kCopyBuffer);
    inflater.close();
    sizeOut = contentSize(out);
}

}  // namespace Util
}  // namespace Orvane
