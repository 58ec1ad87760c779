#include "orvane/util/Checksum.h"

#include "orvane/util/Sleeper.h"

#include <Poco/Checksum.h>
#include <Poco/Crypto/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/SHA1Engine.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include <openssl/evp.h>

namespace Orvane {
namespace Util {

namespace {

const Poco::Int64 blockSize = 3072000;
const Poco::Int64 largestStep = 2147483647;  // what one 32-bit seek can take

// MD5 through OpenSSL (faster than POCO's own engine, the same digest).
class MD5Digest {
public:
    void update(const char* data, std::size_t size) { _engine.update(data, size); }
    std::string text() { return Poco::DigestEngine::digestToHex(_engine.digest()); }

private:
    Poco::Crypto::DigestEngine _engine{"MD5"};
};

// CRC-32 (zlib's, through POCO) as an unsigned decimal.
class CRC32Digest {
public:
    void update(const char* data, std::size_t size)
    {
        _checksum.update(data, static_cast<unsigned>(size));
    }
    std::string text() { return std::to_string(_checksum.checksum()); }

private:
    Poco::Checksum _checksum{Poco::Checksum::TYPE_CRC32};
};

// How the two file digests differ besides the digest itself.
struct DigestStyle {
    const char* name;       // qualified name that starts a failure line
    const char* separator;  // text between the name and the exception's what()
    Poco::Message::Priority priority;
    int yieldEvery;  // blocks between yields of the processor
};

// One attempt at a file digest; POCO errors pass to the caller, which retries.
template <class Digest>
bool digestAttempt(const std::string& path, std::string& checksum, Poco::Int64 offset,
                   Poco::Int64 length, volatile bool* cancel, int yieldEvery)
{
    Poco::File file(path);
    if (!file.exists()) return false;
    if (offset == -1) offset = 0;
    if (length == -1) length = static_cast<Poco::Int64>(file.getSize());

    // The standard file stream reads a large block straight into the buffer, where POCO's
    // copies it through 4 KiB pieces; a failed open raises POCO's exception all the same.
    std::ifstream stream;
    stream.open(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) Poco::File::handleLastError(path);
    if (!stream.good() || !largeFileSeekg(stream, offset)) return false;

    Digest digest;
    // No larger than the range: a transfer digests chunks of 50 KB to 1 MB, and a full block
    // each time costs a fresh mapping of 3 MB.
    const Poco::Int64 bufferSize = std::max<Poco::Int64>(1, std::min(blockSize, length));
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(bufferSize)]);
    Poco::Int64 done = 0;
    Poco::Int64 remaining = length;
    int blocks = 0;
    while (done != length) {
        const Poco::Int64 chunk = remaining <= blockSize ? remaining : blockSize;
        if (chunk == 0 || (cancel && *cancel)) break;
        // A block that cannot be read whole is not digested.
        if (chunk < 0 || !stream.read(buffer.get(), static_cast<std::streamsize>(chunk))) break;
        digest.update(buffer.get(), static_cast<std::size_t>(chunk));
        done += chunk;
        remaining -= chunk;
        if (++blocks == yieldEvery) {
            Poco::Thread::yield();
            blocks = 0;
        }
    }
    checksum = digest.text();
    return true;
}

template <class Digest>
bool digestFile(const DigestStyle& style, const std::string& path, std::string& checksum,
                Poco::Int64 offset, Poco::Int64 length, volatile bool* cancel)
{
    Poco::Logger& logger = Poco::Logger::root();
    for (int attempt = 1;; ++attempt) {
        try {
            return digestAttempt<Digest>(path, checksum, offset, length, cancel, style.yieldEvery);
        } catch (const Poco::Exception& e) {
            logger.log(Poco::Message(logger.name(),
                                     std::string(style.name) + style.separator + e.what(),
                                     style.priority));
            if (attempt == 2) return false;
            Sleeper::sleep(1000);
        }
    }
}

void logSeekError(const char* name, const char* kind, const char* what)
{
    Poco::Logger::root().error(std::string(name) + kind + what);
}

}  // namespace

bool getMD5FileChecksum(const std::string& path, std::string& checksum, Poco::Int64 offset,
                        Poco::Int64 length, volatile bool* cancel)
{
    static const DigestStyle style{"Orvane::Util::getMD5FileChecksum", " PocoException ",
                                   Poco::Message::PRIO_TRACE, 1};
    return digestFile<MD5Digest>(style, path, checksum, offset, length, cancel);
}

bool getFileCRC(const std::string& path, std::string& checksum, Poco::Int64 offset,
                Poco::Int64 length, volatile bool* cancel)
{
    static const DigestStyle style{"Orvane::Util::getFileCRC", "Exception ",
                                   Poco::Message::PRIO_ERROR, 51};
    Poco::Logger& logger = Poco::Logger::root();
    if (logger.trace())
        logger.trace("CHECKSUM CALC:[" + path + "][" + std::to_string(offset) + "][" +
                     std::to_string(length) + "] START");
    const bool result = digestFile<CRC32Digest>(style, path, checksum, offset, length, cancel);
    if (logger.trace()) logger.trace("CHECKSUM CALC:[" + path + "] END");
    return result;
}

bool largeFileSeekg(std::istream& stream, Poco::Int64 offset)
{
    try {
        stream.clear();
        stream.seekg(0, std::ios::beg);
        for (Poco::Int64 remaining = offset; remaining != 0;) {
            const Poco::Int64 step = remaining <= largestStep ? remaining : largestStep;
            stream.seekg(static_cast<std::streamoff>(step), std::ios::cur);
            if (stream.fail() || stream.bad()) return false;
            remaining -= step;
        }
        return true;
    } catch (const Poco::Exception& e) {
        logSeekError("Orvane::Util::largeFileSeekg", "Exception ", e.what());
    } catch (const std::exception& e) {
        logSeekError("Orvane::Util::largeFileSeekg", "std::exception ", e.what());
    }
    return false;
}

bool largeFileSeekp(std::ostream& stream, Poco::Int64 offset)
{
    try {
        for (Poco::Int64 remaining = offset; remaining != 0;) {
            const Poco::Int64 step = remaining <= largestStep ? remaining : largestStep;
            stream.seekp(static_cast<std::streamoff>(step), std::ios::cur);
            if (stream.fail()) return false;
            remaining -= step;
        }
        return true;
    } catch (const Poco::Exception& e) {
        logSeekError("Orvane::Util::largeFileSeekp", "Exception ", e.what());
    } catch (const std::exception& e) {
        logSeekError("Orvane::Util::largeFileSeekp", "std::exception ", e.what());
    }
    return false;
}

std::string getSHA1Hash(const std::string& text)
{
    // Through OpenSSL, its SHA-1 fetched once (a fetch at each digest would cost as much as
    // POCO's engine): about a third less time than POCO's engine on the short texts of the
    // security tokens, which every web request digests several times, and half on a few
    // blocks. The same digest; POCO's engine where OpenSSL fails.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (sha1 && EVP_Digest(text.data(), text.size(), digest, &size, sha1, nullptr) == 1)
        return Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(digest, digest + size));
    Poco::SHA1Engine engine;
    engine.update(text);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace Util
}  // namespace Orvane
