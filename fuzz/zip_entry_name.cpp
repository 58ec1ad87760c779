// libFuzzer target: the entry names of zip archives (uploads unpacked in place and plug-in
// packages), checked before they are joined to a folder.
//
// A name the check lets through, with either separator, joined to a folder and normalised
// as the file system would read it, stays below that folder.

#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (!Orvane::Util::isSafeEntryName(name)) return 0;
    std::string native = name;
    for (char& c : native)
        if (c == '\\') c = '/';
    if (native != Orvane::Util::convertPathToNative(name)) std::abort();
    const std::string joined =
        std::filesystem::path("/base/" + native).lexically_normal().generic_string();
    if (joined != "/base/" && joined.compare(0, 6, "/base/") != 0) std::abort();
    return 0;
}
