#pragma once
// ScaledPicture: the one way a picture's thumbnail or slide is found or made and kept.

#include "orvane/image/OrvaneCacheDB.h"
#include "orvane/message/RawData.h"

#include <Poco/SharedPtr.h>

#include <functional>
#include <string>

namespace Orvane {
namespace Data {

/// The two scaled forms of a picture: thumbnails (default 128 x 128) and slides (default
/// 800 x 600).
enum class ScaledKind { Thumbnail, Slide };

/// Where a scaled picture is kept: the picture's folder's image cache ("orvane.db"; null when
/// it cannot be opened), the row's key (OrvaneCacheDB::sizeKey of the file name) and the
/// file's last modification in SORTABLE_FORMAT.
struct ScaledPictureSlot {
    std::string name;
    Poco::SharedPtr<OrvaneCacheDB> cache;
    std::string key;
    std::string stamp;
};

/// The cached bytes of the picture at `path` scaled to fit `width` x `height`, null when the
/// folder's cache holds none for the file's current modification time (or cannot be opened:
/// `slot.cache` is then null). Rows of older installations, keyed by the whole path, are
/// found too. Fills `slot` for storing a fresh one. Throws what reading the file's time
/// throws. The bytes may be shared with the cache's held image: they are only read.
RawDataPtr cachedScaledPicture(ScaledKind kind, const std::string& path, int width, int height,
                               ScaledPictureSlot& slot);

/// As above, with the file's modification `stamp` already read (pictureFileStamp): nothing
/// is asked of the file system but the folder's cache.
RawDataPtr cachedScaledPicture(ScaledKind kind, const std::string& path, const std::string& stamp,
                               int width, int height, ScaledPictureSlot& slot);

/// With one look at the file: true when `path` names a regular file (links followed), with
/// its last modification in the form the cache keeps it (SORTABLE_FORMAT, as
/// cachedScaledPicture reads it) in `stamp`; false, `stamp` untouched, for anything else
/// or a file that cannot be looked at.
bool pictureFileStamp(const std::string& path, std::string& stamp);

/// Another store asked between the folder's cache and scaling; null when it has none.
typedef std::function<RawDataPtr()> ScaledPictureSource;
/// Receives the JPEG bytes and the file name once they are known; it only reads the bytes
/// (they may be shared with the cache's held image).
typedef std::function<void(const std::string& name, const RawDataPtr& bytes)> ScaledPictureSink;

/// Finds or makes the JPEG of the picture at `path` fitted into `width` x `height` (aspect
/// kept): the folder's cache first, then `between` (may be empty), else the file is decoded
/// and scaled. `deliver` gets the bytes before anything is written; only bytes scaled here
/// are then stored in the folder's cache, replacing the older row of the same key. Without a
/// cache the picture is still served, only not kept. Throws when the file cannot be read or
/// decoded (before `deliver` is called) and what `deliver` throws.
void serveScaledPicture(ScaledKind kind, const std::string& path, int width, int height,
                        const ScaledPictureSource& between, const ScaledPictureSink& deliver);

/// Makes sure the picture's folder's cache holds the picture at `path` fitted into `width` x
/// `height` for the file's current modification time, under the key serveScaledPicture
/// looks up: when it holds none, the file is decoded, scaled, encoded as JPEG and stored in
/// place of any older row of that key. True when the picture was decoded here, false when
/// the cache already held it. Throws Orvane::Exception "Cannot Find CacheDB" when the
/// folder's cache cannot be opened, and what reading, decoding and encoding throw.
bool storeScaledPicture(ScaledKind kind, const std::string& path, int width, int height);

}  // namespace Data
}  // namespace Orvane
