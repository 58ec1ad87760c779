#include "VariantXml.h"

#include <Poco/File.h>
#include <tinyxml.h>

#include <istream>
#include <string>

namespace Orvane {
namespace Data {

bool loadVariantXml(std::istream& in, TiXmlDocument& doc) {
    std::string text;
    char block[8192];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error() && doc.RootElement() != nullptr;
}

namespace {

void removeQuietly(const std::string& path) {
    try {
        Poco::File file(path);
        if (file.exists()) file.remove();
    } catch (...) {
    }
}

}  // namespace

bool saveReplacing(const std::string& path, const std::function<bool(const std::string&)>& save) {
    const std::string temporary = path + ".tmp";
    bool saved = false;
    try {
        saved = save(temporary);
        if (saved) Poco::File(temporary).renameTo(path);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    if (!saved) removeQuietly(temporary);
    return saved;
}

}  // namespace Data
}  // namespace Orvane
