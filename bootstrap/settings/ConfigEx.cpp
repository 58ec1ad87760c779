#include "orvane/settings/ConfigEx.h"

#include "orvane/platform/Folders.h"
#include "settings/SettingsDefaults.h"

#include <Poco/Random.h>

namespace Orvane {
namespace Misc {

namespace {

/// A UDP port from 30000 to 64999, drawn from a generator seeded from the system's source.
int randomUdpPort()
{
    Poco::Random generator(256);
    generator.seed();
    return 30000 + static_cast<int>(generator.next(35000));
}

}  // namespace

ConfigEx::ConfigEx() = default;

ConfigEx::~ConfigEx() = default;

void ConfigEx::init(const std::string& folder, int udpPort, int httpPort)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _path = folder + Platform::Folders::separator() + "configex.xml";
    readRowFile(_path, _row);

    if (isMissingOrZeroInt(_row, "UDPPort")) _row.setVariantField("UDPPort", randomUdpPort());
    if (udpPort != -1) _row.setVariantField("UDPPort", udpPort);
    if (isMissingOrZeroInt(_row, "HttpPort")) _row.setVariantField("HttpPort", 10001);
    if (httpPort != -1) _row.setVariantField("HttpPort", httpPort);

    setWhenMissing("EnableErrorLog", true);
    setWhenMissing("LogLevel", "information");
    setWhenMissing("EnableDNS", false);
    setWhenMissing("EnableDomain", false);
    setWhenMissing("DomainServerPort", 24465);
    setWhenMissing("DomainHTTPSPort", 443);
    setWhenMissing("NetworkAccess", true);
    setWhenMissing("WebAccess", "all");
    setWhenMissing("RemoteAdmin", false);
    setWhenMissing("MaxNetworkConnections", 200);
    setWhenMissing("LogAsync", true);
    setWhenMissing("KeepLog", "1 days");
    setWhenMissing("PurgeCount", "5");
    setWhenMissing("HTTPProxyHost", "");
    setWhenMissing("HTTPProxyPort", 80);
    setWhenMissing("NetworkInterface", 0);
    setWhenMissing("DefaultLanguage", "english");
    setWhenMissing("LAN_XFer_Size", 1024000);
    setWhenMissing("WAN_XFer_Size", 51200);
    setWhenMissing("WAN_LAN_Redirect", true);

    writeRowFile(_path, _row);
}

void ConfigEx::setValue(const std::string& key, const Data::VariantField& value)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _row.setVariantField(key, value);
}

bool ConfigEx::save()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return writeRowFile(_path, _row);
}

void ConfigEx::loadFromConfig(int& udpPort, int& httpPort) const
{
    std::string path = filePath();
    Data::VariantRow row;
    readRowFile(path, row);
    const Data::VariantField* udp = row.find("UDPPort");
    if (udp && udp->type() == Data::VariantField::TYPE_INT && !udp->isEmpty())
        udpPort = udp->getInt();
    const Data::VariantField* http = row.find("HttpPort");
    if (http && http->type() == Data::VariantField::TYPE_INT && !http->isEmpty())
        httpPort = http->getInt();
}

void ConfigEx::saveToConfig(int udpPort, int httpPort)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Data::VariantRow row;
    readRowFile(_path, row);
    row.setVariantField("HttpPort", httpPort);
    row.setVariantField("UDPPort", udpPort);
    writeRowFile(_path, row);
}

std::string ConfigEx::filePath() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _path;
}

}  // namespace Misc
}  // namespace Orvane
