/*
 * Loads customisation values from an XML file and hands them out singly or as one XML string. The
 * data root's file is tried first and the installation's file second, and the values stay in
 * memory until the next reload.
 */
#include "orvane/context/CustomizationManager.h"

#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/EncodeString.h"

#include <Poco/Path.h>

#include <sstream>

namespace Orvane {
namespace Misc {

CustomizationManager::CustomizationManager() : _enabled(false) { reload(); }

void CustomizationManager::reload()
{
    _enabled = false;
    _path.clear();
    _values.clear();
    try {
        _path = Orvane::Settings()->getSetting("AppRoot").getString() + Poco::Path::separator() +
                "swcustomize.xml";
        _enabled = _values.read(_path);
    } catch (...) {
        // An unknown data root or a broken file: the installation's file is tried next.
    }
    // The second file is read only when the first gave false or threw, so values from the data
    // root win.
    if (_enabled) return;
    try {
        _enabled = _values.read("relcustomize.xml");
    } catch (...) {
        // Customisation stays off.
    }
}

bool CustomizationManager::customizationsEnabled() const { return _enabled; }

const Data::VariantField* CustomizationManager::getCustomizationValue(const std::string& key) const
{
    return _values.find(key);
}

std::string CustomizationManager::toUIXML() const
{
    Data::VariantRow values(_values);  // the row's cursor is not ours to move
    std::string xml;
    for (const std::string* key = values.getFirstIndex(); key; key = values.getNextIndex()) {
        // The "Signature" entry is left out of the output.
        if (*key == "Signature") continue;
        const Data::VariantField* value = values.find(*key);
        std::ostringstream text;
        value->toHTML(text);
        xml += "<" + *key + ">";
        // Only the value text is encoded; the key goes in as the tag name unchanged, so it must be
        // a valid element name.
        Util::EncodeString(text.str(), xml);
        xml += "</" + *key + ">";
    }
    return xml;
}

}  // namespace Misc
}  // namespace Orvane
