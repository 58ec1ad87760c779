// libFuzzer target: a "manifest.xml" read whole by the manifest (its own checks: nesting
// depth, UTF-8, the meta fields, the signatures), not only its element readers.
//
// The first byte chooses whether the actions' signature is checked; the rest is the file,
// written to a scratch file on a memory file system. A load never throws, and a manifest
// nobody signed never passes with files listed, nor with actions when they are checked.

#include "orvane/runner/Manifest.h"
#include "runner/ManifestReader.h"

#include <Poco/Logger.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchFile()
{
    static const std::string path = [] {
        const std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
        return folder + "/fuzz-manifest-" + std::to_string(::getpid()) + ".xml";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool verifyActions = (data[0] & 1) != 0;
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
    }
    Orvane::Plugin::Manifest manifest;
    bool passed = false;
    try {
        passed = manifest.loadData(scratchFile(), verifyActions);
    } catch (...) {
        std::abort();
    }
    using Orvane::Plugin::ManifestReader;
    if (passed && !ManifestReader::fileListContent(manifest.getFileList()).empty()) std::abort();
    if (passed && verifyActions && !ManifestReader::actionContent(manifest.getActionList()).empty())
        std::abort();
    ::unlink(scratchFile().c_str());
    return 0;
}
