/*
 * Produces scaled JPEG copies of picture files and keeps them in a cache database chosen by the
 * picture's folder. A row is found by a key made from file name and size, together with the file's
 * modification time as text, so both must be built alike when reading and writing. Serving tries
 * the cache, then the caller's own source, and renders last; the lookup fills a slot that the
 * later write reuses. Storing ahead of a request takes the same steps without delivering anything.
 */
#include "orvane/image/ScaledPicture.h"

#include "orvane/image/Image.h"
#include "orvane/image/LocalCacheDBHolder.h"
#include "orvane/image/LocalCacheDBHolderAccessor.h"
#include "orvane/message/Exceptions.h"
#include "orvane/util/PathUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <sys/stat.h>
#include <time.h>

#include <exception>

namespace Orvane {
namespace Data {

namespace {

/// The cache table a kind of picture lives in.
struct ScaledTable {
    // Pointers to members let the same lookup and store code work on either table.
    RawDataPtr (OrvaneCacheDB::*getCurrent)(const std::string&, const std::string&);
    bool (OrvaneCacheDB::*isPresent)(const std::string&, const std::string&);
    bool (OrvaneCacheDB::*replace)(const std::string&, const RawDataPtr&, const std::string&);
    int defaultWidth;
    int defaultHeight;
};

const ScaledTable kScaledThumbnails = {&OrvaneCacheDB::getCurrentThumbImage,
                                       &OrvaneCacheDB::isThumbPresent,
                                       &OrvaneCacheDB::replaceThumbImage, 128, 128};
const ScaledTable kScaledSlides = {&OrvaneCacheDB::getCurrentSlideImage,
                                   &OrvaneCacheDB::isSlidePresent,
                                   &OrvaneCacheDB::replaceSlideImage, 800, 600};

// A kind other than Thumbnail gets the slide table.
const ScaledTable& scaledTable(ScaledKind kind)
{
    return kind == ScaledKind::Thumbnail ? kScaledThumbnails : kScaledSlides;
}

// A null pointer and an empty buffer both count as no picture, so an empty row is treated as a
// miss.
bool holdsBytes(const RawDataPtr& data) { return data && data->getTotalBytes() > 0; }

/// The last second of the year 9999 in Unix time.
const time_t kLastFourDigitSecond = 253402300799;

/// The Unix time `seconds` in SORTABLE_FORMAT ("%Y-%m-%d %H:%M:%S", UTC), as Poco's formatter
/// writes it: by the C library for the years of four digits from 1970 on (every file a camera
/// makes), by the formatter for any other.
std::string sortableStamp(time_t seconds)
{
    struct tm parts;
    // Room for the 19 characters of a stamp such as "2024-05-01 12:30:45" and the closing null.
    char text[20];
    if (seconds < 0 || seconds > kLastFourDigitSecond || !::gmtime_r(&seconds, &parts) ||
        ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) != sizeof text - 1)
        return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(seconds),
                                               Poco::DateTimeFormat::SORTABLE_FORMAT);
    return std::string(text, sizeof text - 1);
}

}  // namespace

RawDataPtr cachedScaledPicture(ScaledKind kind, const std::string& path, int width, int height,
                               ScaledPictureSlot& slot)
{
    return cachedScaledPicture(
        kind, path,
        Poco::DateTimeFormatter::format(Poco::File(path).getLastModified(),
                                        Poco::DateTimeFormat::SORTABLE_FORMAT),
        width, height, slot);
}

// Returns false, leaving `stamp` untouched, for an empty path, a failed stat or anything but a
// regular file; a symbolic link is judged by its target.
bool pictureFileStamp(const std::string& path, std::string& stamp)
{
    struct stat status;
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // Whole seconds, as the cache's rows keep them.
    stamp = sortableStamp(status.st_mtime);
    return true;
}

RawDataPtr cachedScaledPicture(ScaledKind kind, const std::string& path, const std::string& stamp,
                               int width, int height, ScaledPictureSlot& slot)
{
    const ScaledTable& table = scaledTable(kind);
    std::string folder;
    Util::splitFolder(path, slot.name, folder);
    slot.stamp = stamp;
    // A cache that cannot be opened counts as a miss, so the picture can still be rendered and
    // delivered.
    try {
        slot.cache = Orvane::LocalCacheDBHolder()->GetCacheDB(folder);
    } catch (const std::exception&) {
        slot.cache = nullptr;
    }
    // The slot's key is not set on this path, so callers must check slot.cache before using it.
    if (slot.cache.isNull()) return RawDataPtr();
    // Both sides must match: a thumbnail of 128 x 96 is not the default size.
    const bool defaultSize = width == table.defaultWidth && height == table.defaultHeight;
    slot.key = OrvaneCacheDB::sizeKey(slot.name, width, height, defaultSize);
    OrvaneCacheDB& db = *slot.cache;
    RawDataPtr bytes = (db.*table.getCurrent)(slot.key, slot.stamp);
    if (holdsBytes(bytes)) return bytes;
    // Older installations keyed their rows by the path as the request gave it.
    const std::string olderKey = OrvaneCacheDB::sizeKey(path, width, height, defaultSize);
    // Equal keys would only repeat the first lookup. A hit here is returned as it is, without
    // being written again under the newer key.
    if (olderKey != slot.key) bytes = (db.*table.getCurrent)(olderKey, slot.stamp);
    return holdsBytes(bytes) ? bytes : RawDataPtr();
}

void serveScaledPicture(ScaledKind kind, const std::string& path, int width, int height,
                        const ScaledPictureSource& between, const ScaledPictureSink& deliver)
{
    ScaledPictureSlot slot;
    RawDataPtr bytes = cachedScaledPicture(kind, path, width, height, slot);
    if (!bytes && between) {
        bytes = between();
        // An empty answer becomes null so that the test below falls through to rendering.
        if (!holdsBytes(bytes)) bytes = RawDataPtr();
    }
    if (bytes) {
        deliver(slot.name, bytes);
        return;
    }
    Image image(path);
    image.resizeImage(width, height);
    image.saveToRawData(Image::JPEG, bytes);
    // Delivery comes before the cache write, so the receiver does not wait for the database. Only
    // rendered bytes are stored, not those that `between` supplied.
    deliver(slot.name, bytes);
    if (!slot.cache.isNull()) {
        OrvaneCacheDB& db = *slot.cache;
        (db.*scaledTable(kind).replace)(slot.key, bytes, slot.stamp);
    }
}

// Returns true when it rendered and wrote a row, false when one was already present. Unlike
// serving, it throws when there is no cache, since storing is its whole purpose.
bool storeScaledPicture(ScaledKind kind, const std::string& path, int width, int height)
{
    const ScaledTable& table = scaledTable(kind);
    std::string name;
    std::string folder;
    Util::splitFolder(path, name, folder);
    // Taken before the picture is read: if the file changes during rendering, the row carries the
    // earlier time rather than claiming to match the newer content.
    const std::string stamp = Poco::DateTimeFormatter::format(
        Poco::File(path).getLastModified(), Poco::DateTimeFormat::SORTABLE_FORMAT);
    Poco::SharedPtr<OrvaneCacheDB> cache = Orvane::LocalCacheDBHolder()->GetCacheDB(folder);
    if (cache.isNull()) throw Orvane::Exception("Cannot Find CacheDB");
    const bool defaultSize = width == table.defaultWidth && height == table.defaultHeight;
    const std::string key = OrvaneCacheDB::sizeKey(name, width, height, defaultSize);
    OrvaneCacheDB& db = *cache;
    // Checked before the costly decoding. Only the newer key is tried, so a row under the older
    // path key does not prevent a new one.
    if ((db.*table.isPresent)(key, stamp)) return false;
    Image image(path);
    image.resizeImage(width, height);
    RawDataPtr bytes;
    image.saveToRawData(Image::JPEG, bytes);
    (db.*table.replace)(key, bytes, stamp);
    return true;
}

}  // namespace Data
}  // namespace Orvane
