/*
 * Builds the reply in one string, front to back, branching once on whether customizations are
 * enabled.
 */
#include "usermanager/CustomizationReply.h"

#include "orvane/context/CustomizationManager.h"
#include "orvane/util/EncodeString.h"

namespace Orvane {
namespace System {

std::string customizationReply(const Misc::CustomizationManager& values)
{
    std::string xml = "<customizations><customdata>";
    if (values.customizationsEnabled()) {
        xml += "<enabled>1</enabled>";
        xml += values.toUIXML();
        xml += "<loginlogo>";
        // EncodeString adds to the end of `xml`, so it must run between the opening and closing
        // tags for the address to land inside the element.
        Util::EncodeString("/core/getcustomimage?type=login", xml);
        xml += "</loginlogo>\n<mainlogo>";
        Util::EncodeString("/core/getcustomimage?type=main", xml);
        xml += "</mainlogo>\n";
    } else {
        xml += "<enabled>0</enabled>";
    }
    xml += "</customdata></customizations>";
    return xml;
}

}  // namespace System
}  // namespace Orvane
