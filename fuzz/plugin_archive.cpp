// libFuzzer target: unpacking an uploaded plug-in archive from arbitrary bytes.
//
// An archive is unpacked or refused with an exception; either way nothing may be written
// outside the plug-ins folder of the working folder (a fresh temporary folder), nothing may
// read out of bounds, and the entries' content may not grow beyond the limit given (1 MiB
// here, with the target's memory limit in plugin_archive.options).

#include "usermanager/PluginArchive.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const Poco::UInt64 kLimit = 1 << 20;

/// The working folder of the target: a fresh temporary folder holding only "plugins".
const std::string& workFolder()
{
    static Poco::TemporaryFile folder(::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                                                      : Poco::Path::temp());
    return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::File(workFolder()).createDirectories();
    if (::chdir(workFolder().c_str()) != 0) std::abort();
    Poco::Logger::root().setLevel("none");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Poco::File("plugins").createDirectories();
    std::istringstream archive(std::string(reinterpret_cast<const char*>(data), size));
    try {
        Orvane::System::PluginArchive::unpack(archive, "plugins", kLimit, Poco::Logger::root());
    } catch (const std::exception&) {
    }
    // Only the plug-ins folder may have been written.
    std::vector<std::string> names;
    Poco::File(".").list(names);
    if (names.size() != 1 || names[0] != "plugins") std::abort();
    Poco::File("plugins").remove(true);
    return 0;
}
