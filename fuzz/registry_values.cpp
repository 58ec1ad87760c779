// libFuzzer target: the tray program's stored values and its log-on entry, read from
// arbitrary bytes.
//
// Reading never fails outright; a value written is read back as it was (up to a NUL, less the
// white space around it), an entry's "Exec" line is read back as written, and quoted arguments
// split back into the same arguments.

#include "orvane/platform/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string trimmed(const std::string& text)
{
    const std::string::size_type begin = text.find_first_not_of(" \t\n\r\f\v");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\n\r\f\v") + 1 - begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::map<std::string, std::string> parsed = CRegistry::parseValues(text);
    for (const auto& value : parsed)
        if (value.first.empty()) std::abort();

    const std::map<std::string, std::string> written = {{"Location", text},
                                                        {"ShareApp", text.substr(0, size / 2)}};
    const std::map<std::string, std::string> back =
        CRegistry::parseValues(CRegistry::formatValues(written));
    if (text.size() <= CRegistry::MAX_FILE_BYTES / 8) {
        for (const auto& value : written) {
            const auto found = back.find(value.first);
            if (found == back.end() ||
                found->second != trimmed(value.second.substr(0, value.second.find('\0'))))
                std::abort();
        }
    }

    std::string exec;
    CRegistry::entryExec(text, exec);
    std::vector<std::string> arguments;
    CRegistry::splitExec(text, arguments);

    // Arguments separated by NUL bytes, quoted into an entry and read back.
    std::vector<std::string> given;
    std::string::size_type at = 0;
    for (;;) {
        const std::string::size_type end = text.find('\0', at);
        given.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::string line;
    for (const std::string& argument : given)
        line += (line.empty() ? "" : " ") + CRegistry::quoteExecArgument(argument);
    std::string read;
    if (line.size() < CRegistry::MAX_FILE_BYTES / 2) {
        if (!CRegistry::entryExec(CRegistry::desktopEntry("Orvane", line), read) || read != line)
            std::abort();
        std::vector<std::string> split;
        if (!CRegistry::splitExec(read, split) || split != given) std::abort();
    }
    return 0;
}
