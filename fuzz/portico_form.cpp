// libFuzzer target: the form fields of a portico command, read from a query text or a body.
//
// Reading never throws; every field value read is no longer than the text it came from, and
// a number read from it lies in the 32-bit range by construction.

#include "PorticoForm.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Orvane::Portico::PorticoForm form(text);
    for (const char* name : {"shareid", "sharename", "sharelocation", "offset", "max"}) {
        const std::string value = form.get(name, "");
        if (value.size() > text.size()) std::abort();
        Orvane::Portico::PorticoForm::toInt(value);
    }
    Orvane::Portico::PorticoForm::toInt(text);
    return 0;
}
