// Fuzz target: the domain list's reader (a downloaded "domainlist.xml").

#include "runner/DomainListReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> domains;
    Orvane::Misc::DomainListReader::read(std::string(reinterpret_cast<const char*>(data), size),
                                         domains);
    return 0;
}
