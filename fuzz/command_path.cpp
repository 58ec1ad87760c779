// libFuzzer target: the service and operation of command paths and the parts of a Host
// header, on arbitrary text.
//
// None throws; a found command's service holds no "/" and service + "/" + operation is what
// follows the first "/app/"; the Host address begins with the header's value and the name is
// a prefix of it.

#include "CommandPath.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string service, operation;
    bool urlAuth = false;
    if (Orvane::Core::parseAppCommand(text, service, operation, urlAuth)) {
        if (service.find('/') != std::string::npos) std::abort();
        const std::string::size_type app = text.find("/app/");
        if (app != std::string::npos) {
            const std::string command = text.substr(app + 5);
            if (command != service && command != service + "/" + operation) std::abort();
        }
    }
    (void)Orvane::Core::coreOperation(text, urlAuth);
    std::string address, name;
    Orvane::Core::splitHostHeader(text, (size & 1) != 0, address, name);
    if (address.compare(0, text.size(), text) != 0) std::abort();
    if (text.compare(0, name.size(), name) != 0) std::abort();
    return 0;
}
