#include "usermanager/PluginArchive.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/Folders.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <fstream>

namespace Orvane {
namespace System {

namespace {

const char* const kContext = "Orvane::System::UserManager::onInstallZip";
const std::size_t kBlockSize = 8192;

std::string forwardSlashes(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

/// Creates the folder with its parents; the error line when it is not there afterwards.
void makeFolder(const std::string& folder, Poco::Logger& logger)
{
    if (folder.empty()) return;
    if (!Platform::Folders::makeFolder(folder))
        logger.error("Failed creating InstallZip directory!");
}

}  // namespace

bool PluginArchive::mayWrite(const std::string& name, bool directory,
                             const std::string& pluginsFolder)
{
    if (!Util::isSafeEntryName(name) || !Util::isPathInside(name, pluginsFolder)) return false;
    return directory || Util::canonicalPath(name) != Util::canonicalPath(pluginsFolder);
}

void PluginArchive::unpack(std::istream& archive, const std::string& pluginsFolder,
                           Poco::UInt64 limit, Poco::Logger& logger)
{
    // The zip reader takes bytes that hold no entry header for an empty archive.
    char signature[4] = {0, 0, 0, 0};
    archive.read(signature, sizeof(signature));
    const std::string start(signature, static_cast<std::size_t>(archive.gcount()));
    if (start != std::string("PK\x03\x04", 4) && start != std::string("PK\x05\x06", 4))
        throw Poco::DataFormatException("not a zip archive");
    archive.clear();
    archive.seekg(0);
    const Poco::Zip::ZipArchive zip(archive);
    for (auto entry = zip.fileInfoBegin(); entry != zip.fileInfoEnd(); ++entry) {
        // The zip reader looks at a name's last character to tell folders: an entry without
        // a name is refused before it is asked.
        if (entry->first.empty() || entry->second.getFileName().empty())
            throw Poco::DataFormatException("entry without a name");
        const std::string name = forwardSlashes(entry->first);
        if (!mayWrite(name, entry->second.isDirectory(), pluginsFolder))
            throw Poco::DataFormatException("entry outside " + pluginsFolder, name);
    }

    Poco::UInt64 written = 0;
    for (auto entry = zip.fileInfoBegin(); entry != zip.fileInfoEnd(); ++entry) {
        logger.trace("==== Install " + entry->first);
        const std::string name = forwardSlashes(entry->first);
        if (entry->second.isDirectory()) {
            makeFolder(name, logger);
            continue;
        }
        const auto header = zip.findHeader(name);
        if (header == zip.headerEnd()) {
            logger.trace(std::string(kContext) + ": File " + name + " is not found in archive ");
            throw Poco::NotFoundException("archive entry", name);
        }
        std::string fileName, folder;
        Util::splitFolder(name, fileName, folder);
        if (!folder.empty() && !Poco::File(folder).exists()) makeFolder(folder, logger);

        archive.clear();
        Poco::Zip::ZipInputStream data(archive, header->second, true);
        // Written beside the file and renamed over it: a loaded plug-in's library keeps its
        // mapping of the old file, which changing the file in place would pull from under it.
        bool tooLarge = false;
        const bool whole = Util::replaceFile(name, [&](const std::string& temporary) {
            std::ofstream out(temporary.c_str(), std::ios::binary | std::ios::trunc);
            if (!out) throw Poco::CreateFileException(name);
            char block[kBlockSize];
            while (data.read(block, sizeof(block)) || data.gcount() > 0) {
                written += static_cast<Poco::UInt64>(data.gcount());
                if (written > limit) {
                    tooLarge = true;
                    return false;
                }
                out.write(block, data.gcount());
            }
            out.close();
            return !data.bad() && static_cast<bool>(out);
        });
        if (tooLarge) throw Poco::DataFormatException("archive expands beyond its limit");
        if (!whole) throw Poco::DataFormatException("entry does not read whole", name);
    }
}

}  // namespace System
}  // namespace Orvane
