// libFuzzer target: the form fields of an explorer command, read from its body or query text.
//
// Reading either raises a Poco::Exception or gives fields whose names and values are no
// longer than the text they came from.

#include "ExplorerForm.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Poco::Net::NameValueCollection fields = Orvane::Explorer::readExplorerForm(text);
        for (const auto& field : fields)
            if (field.first.size() > text.size() || field.second.size() > text.size()) std::abort();
        for (const char* name : {"path", "name", "newname", "copyto", "fromname", "toname"})
            if (fields.get(name, "").size() > text.size()) std::abort();
    } catch (const Poco::Exception&) {
        // A text the form reader refuses: the command is answered with its failure.
    }
    return 0;
}
