#include "orvane/message/FileReplace.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace Orvane {
namespace Util {

namespace {

void removeQuietly(const std::string& path)
{
    try {
        Poco::File file(path);
        if (file.exists()) file.remove();
    } catch (...) {
    }
}

// A new, empty file with a unique hidden name in the folder of `path`.
std::string createTemporaryBeside(const std::string& path, bool ownerOnly)
{
    const Poco::Path folder = Poco::Path(path).absolute().parent();
    const std::string unique =
        Poco::Path(Poco::TemporaryFile::tempName(folder.toString())).getFileName();
    const std::string temporary = Poco::Path(folder, "." + unique).toString();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          ownerOnly ? 0600 : 0666);
    if (fd < 0) throw Poco::CreateFileException(temporary, errno);
    ::close(fd);
    return temporary;
}

}  // namespace

bool replaceFile(const std::string& path,
                 const std::function<bool(const std::string& temporaryPath)>& write,
                 bool ownerOnly)
{
    const std::string temporary = createTemporaryBeside(path, ownerOnly);
    try {
        if (!write(temporary)) {
            removeQuietly(temporary);
            return false;
        }
        Poco::File(temporary).renameTo(path);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    return true;
}

bool replaceFileWith(const std::string& path, const std::string& bytes, bool ownerOnly)
{
    return replaceFile(
        path,
        [&bytes](const std::string& temporary) {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.close();
            return static_cast<bool>(out);
        },
        ownerOnly);
}

}  // namespace Util
}  // namespace Orvane
