// libFuzzer target: the read-only zip file system on arbitrary archive bytes.
//
// An archive either opens or is refused with an exception; an open one lists its members and
// reads each of them, plainly and through the gzip inflater, with exceptions for what cannot
// be read. Nothing may read out of bounds, and nothing may allocate much more than the input
// holds: the target runs with a memory limit (zip_archive.options), and gzip members inflate
// to at most 1 MiB here (a zip member of gzip data compresses twice over).

#include "orvane/replies/VirtualFS.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// One file for every input (on the memory file system when there is one), rewritten each
// time; removed at exit.
const std::string& archivePath()
{
    static Poco::TemporaryFile file(::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                                                    : Poco::Path::temp());
    static const std::string path = file.path() + ".zip";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Orvane::Settings()->getConfigEx()->setValue("MaxGZipInflatedSize", 1 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(archivePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    Orvane::Util::VirtualFS vfs;
    try {
        vfs.setArchive(archivePath());
    } catch (const std::exception&) {
        if (!vfs.getArchive().empty()) std::abort();  // a refused archive leaves none open
        return 0;
    }
    std::vector<std::string> members;
    vfs.getArchiveMembers(members, "");
    for (const std::string& name : members) {
        for (bool gzip : {false, true}) {
            std::stringstream content;
            Poco::UInt32 length = 0;
            try {
                if (gzip)
                    vfs.readFileGZ(name, content, length);
                else
                    vfs.readFile(name, content, length);
            } catch (const std::exception&) {
                continue;  // a damaged member
            }
            if (length != content.str().size()) std::abort();
        }
    }
    return 0;
}
