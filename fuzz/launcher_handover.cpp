// libFuzzer target: the launcher's hand-over text on arbitrary input.
//
// What decodes encodes back to the same text, and a hand-over built from the input's bytes
// survives the round trip.

#include "orvane/platform/LauncherHandOver.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using Orvane::Platform::LauncherHandOver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    LauncherHandOver decoded;
    if (LauncherHandOver::decode(text, decoded)) {
        LauncherHandOver again;
        if (!LauncherHandOver::decode(decoded.encode(), again)) std::abort();
        if (again.pid != decoded.pid || again.startTime != decoded.startTime ||
            again.commandLine != decoded.commandLine)
            std::abort();
    }
    LauncherHandOver built;
    built.pid = 1 + static_cast<long>(size);
    built.startTime = size;
    built.commandLine = {text, std::string(), text.substr(0, size / 2)};
    LauncherHandOver back;
    if (!LauncherHandOver::decode(built.encode(), back) || back.commandLine != built.commandLine)
        std::abort();
    return 0;
}
