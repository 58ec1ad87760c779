// libFuzzer target: the web server's route table and log masking on arbitrary request targets.
//
// Neither throws; the masked target keeps everything before the query, and every query field
// named "th", "ts", "key" or "password" shows "***" as its value.

#include "RequestHandlerFactory.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string target(reinterpret_cast<const char*>(data), size);
    (void)Orvane::Core::routeTarget(target);
    const std::string masked = Orvane::Core::maskedTarget(target);
    const std::string::size_type q = target.find('?');
    if (masked.compare(0, q, target, 0, q) != 0) std::abort();
    if (q == std::string::npos) {
        if (masked != target) std::abort();
        return 0;
    }
    std::string::size_type pos = q + 1;
    while (pos <= masked.size()) {
        std::string::size_type end = masked.find('&', pos);
        if (end == std::string::npos) end = masked.size();
        const std::string field = masked.substr(pos, end - pos);
        const std::string::size_type eq = field.find('=');
        if (eq != std::string::npos) {
            const std::string name = field.substr(0, eq);
            if ((name == "th" || name == "ts" || name == "key" || name == "password") &&
                field.substr(eq + 1) != "***")
                std::abort();
        }
        pos = end + 1;
    }
    return 0;
}
