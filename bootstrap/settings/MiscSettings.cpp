/*
 * Fills a settings layer with two computed values: the peer domain and the error log folder, which
 * for the root /data and separator / is /data/errorlogs/logs.
 */
#include "orvane/settings/MiscSettings.h"

#include "orvane/platform/Folders.h"

namespace Orvane {
namespace Misc {

MiscSettings::MiscSettings() = default;

MiscSettings::~MiscSettings() = default;

void MiscSettings::init(const std::string& dataRoot, const std::string& peerDomain)
{
    const std::string& sep = Platform::Folders::separator();
    std::lock_guard<std::mutex> lock(_mutex);
    _row.setVariantField("ErrorLogRoot", dataRoot + sep + "errorlogs" + sep + "logs");
    _row.setVariantField("Domain", peerDomain);
}

}  // namespace Misc
}  // namespace Orvane
