#include "image/RawPreview.h"

#include <libraw/libraw.h>

#include <memory>

namespace Orvane {
namespace Data {

std::vector<unsigned char> extractEmbeddedJpeg(const std::string& path)
{
    // A LibRaw object is large: keep it off the stack. It closes the file when destroyed.
    const std::unique_ptr<LibRaw> raw(new LibRaw(LIBRAW_OPTIONS_NONE));
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return {};
    if (raw->unpack_thumb() != LIBRAW_SUCCESS) return {};
    const libraw_thumbnail_t& thumbnail = raw->imgdata.thumbnail;
    if (thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG || !thumbnail.thumb || thumbnail.tlength == 0)
        return {};
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(thumbnail.thumb);
    return std::vector<unsigned char>(bytes, bytes + thumbnail.tlength);
}

}  // namespace Data
}  // namespace Orvane
