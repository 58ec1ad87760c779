/*
 * Chooses a decoder for a picture and hands the work to it. A picture opened by path is told apart
 * by its file extension alone, one given as bytes by the type its caller names; a kind that
 * matches nothing throws ImageException. Both constructors leave the chosen decoder in _impl, and
 * the methods after them pass their arguments on and return its answer unchanged.
 */
#include "orvane/image/Image.h"

#include "image/BootJPEGImageImpl.h"
#include "image/BootPNGImageImpl.h"
#include "image/BootRAWImageImpl.h"

#include "orvane/image/Exceptions.h"
#include "orvane/message/Exceptions.h"

#include <Poco/Bugcheck.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <fstream>
#include <vector>

namespace Orvane {
namespace Data {

namespace {

const char* const unknownFormat = "Image: unknown image format";

// Compares exactly, so the extension must arrive in lower case and without its dot, as openFile
// passes it.
bool isRawExtension(const std::string& extension)
{
    return extension == "cr2" || extension == "nef" || extension == "crw" || extension == "raf" ||
           extension == "pef" || extension == "arw";
}

std::unique_ptr<BootImageImpl> decodeBytes(Image::ImageType type, const RawData& data)
{
    const unsigned char* bytes = data.getRawData();
    const std::size_t size = static_cast<std::size_t>(data.getTotalBytes());
    if (type == Image::PNG)
        return std::unique_ptr<BootImageImpl>(new BootPNGImageImpl(bytes, size));
    if (type == Image::JPEG)
        return std::unique_ptr<BootImageImpl>(new BootJPEGImageImpl(bytes, size));
    throw ImageException(unknownFormat);
}

// The whole file, read straight into the buffer the decoder keeps: a photo of several
// megabytes is neither copied nor passed through a stream buffer. Only a regular file is
// read, and no more than its size.
std::vector<unsigned char> readWhole(const std::string& path)
{
    const Poco::File file(path);
    // exists() is asked first because isFile() throws a Poco exception of its own for a missing
    // path.
    if (file.exists() && file.isFile()) {
        const Poco::File::FileSize size = file.getSize();
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
        const std::streamsize wanted = static_cast<std::streamsize>(size);
        // A file that shrank after getSize() yields fewer bytes than wanted and falls through to
        // the throw. An empty file returns an empty vector, as 0 wanted equals 0 read.
        if (in && in.rdbuf()->sgetn(reinterpret_cast<char*>(bytes.data()), wanted) == wanted)
            return bytes;
    }
    throw StdBootException("Cannot load RawData from file");
}

std::unique_ptr<BootImageImpl> openFile(const std::string& path)
{
    // "a/Photo.JPG" gives "jpg"; a path without an extension gives an empty string and ends at the
    // throw.
    const std::string extension = Poco::toLower(Poco::Path(path).getExtension());
    // The temporary RawData lives until decodeBytes returns, so its bytes stay valid while the
    // decoder is constructed.
    if (extension == "png") return decodeBytes(Image::PNG, RawData(path));
    if (extension == "jpg" || extension == "jpeg")
        return std::unique_ptr<BootImageImpl>(new BootJPEGImageImpl(readWhole(path)));
    if (isRawExtension(extension))
        return std::unique_ptr<BootImageImpl>(new BootRAWImageImpl(path));
    throw ImageException(unknownFormat);
}

}  // namespace

Image::Image(const std::string& path) : _path(path), _impl(openFile(path)) {}

Image::Image(ImageType type, const RawDataPtr& data)
{
    // Must precede the dereference below.
    poco_assert(data);
    _impl = decodeBytes(type, *data);
}

Image::~Image() = default;

int Image::getImageWidth() const { return _impl->width(); }

int Image::getImageHeight() const { return _impl->height(); }

Image::ImageType Image::getImageType() const { return _impl->type(); }

bool Image::resizeImage(int width, int height) { return _impl->resize(width, height); }

bool Image::rotateImage(int degrees) { return _impl->rotate(degrees); }

bool Image::saveToFile(const std::string& path) { return _impl->saveToFile(path); }

bool Image::saveToRawData(ImageType type, RawDataPtr& out)
{
    return _impl->saveToRawData(type, out);
}

}  // namespace Data
}  // namespace Orvane
