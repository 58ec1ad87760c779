/*
 * Keeps the settings of configex.xml in _row, guarded by _mutex. init comes first: it sets _path,
 * merges file, start-up values and defaults, and writes the result back. saveToConfig puts new
 * ports into the file but leaves _row as it is; save then writes those ports in place of the ones
 * in _row.
 */
#include "orvane/settings/ConfigEx.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/Folders.h"
#include "settings/SettingsDefaults.h"

#include <Poco/Logger.h>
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

bool isPort(int value) { return value > 0 && value <= 65535; }

/// True when the row holds an int under the key that no port can be; says so in the log.
bool holdsBadPort(const Data::VariantRow& row, const std::string& key)
{
    const Data::VariantField* field = row.find(key);
    if (!field || field->isEmpty() || field->type() != Data::VariantField::TYPE_INT) return false;
    const int value = field->getInt();
    // Zero is not reported as bad; for UDPPort and HttpPort, init treats it like a missing value.
    // 70000 is reported.
    if (value == 0 || isPort(value)) return false;
    Poco::Logger::get("Settings")
        .warning("configex.xml: " + key + " " + std::to_string(value) +
                 " is no port; the default is used");
    return true;
}

/// True when a port argument is given (not -1) and is a port; says so when it is not.
bool givenPort(const char* key, int value)
{
    // -1 means not given and is passed over silently, while 0 or 70000 is logged and ignored.
    if (value == -1) return false;
    if (isPort(value)) return true;
    Poco::Logger::get("Settings")
        .warning(std::string("The start-up value ") + key + " " + std::to_string(value) +
                 " is no port; ignored");
    return false;
}

}  // namespace

ConfigEx::ConfigEx() = default;

ConfigEx::~ConfigEx() = default;

void ConfigEx::init(const std::string& folder, int udpPort, int httpPort)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Everything the program writes below the data root is its owner's alone.
    Util::setOwnerOnlyRoot(folder);
    _path = folder + Platform::Folders::separator() + "configex.xml";
    readRowFile(_path, _row);

    // Drawn only when the file has no usable port; the write at the end keeps it for the next
    // start.
    if (isMissingOrZeroInt(_row, "UDPPort") || holdsBadPort(_row, "UDPPort"))
        _row.setVariantField("UDPPort", randomUdpPort());
    // Applied after the file's value, so a valid start-up port wins and is written to the file
    // too.
    if (givenPort("UDPPort", udpPort)) _row.setVariantField("UDPPort", udpPort);
    if (isMissingOrZeroInt(_row, "HttpPort") || holdsBadPort(_row, "HttpPort"))
        _row.setVariantField("HttpPort", *fixedDefault("HttpPort"));
    if (givenPort("HttpPort", httpPort)) _row.setVariantField("HttpPort", httpPort);

    for (const char* key : {"DomainServerPort", "DomainHTTPSPort", "HTTPProxyPort"})
        if (holdsBadPort(_row, key)) _row.setVariantField(key, *fixedDefault(key));
    for (const SettingDefault& entry : configExDefaults())
        setWhenMissing(entry.first, entry.second);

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
    // Zero means that saveToConfig has stored no ports, so the row is written as it stands.
    if (_nextHttpPort == 0) return writeRowFile(_path, _row);
    Data::VariantRow written = _row;
    written.setVariantField("HttpPort", _nextHttpPort);
    written.setVariantField("UDPPort", _nextUdpPort);
    return writeRowFile(_path, written);
}

// Reads the file, not _row. A port that is missing or not an int leaves the caller's variable
// unchanged.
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

bool ConfigEx::saveToConfig(int udpPort, int httpPort)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Starts from the file and not from _row, so that unsaved setValue changes are not written
    // along with the ports.
    Data::VariantRow row;
    readRowFile(_path, row);
    row.setVariantField("HttpPort", httpPort);
    row.setVariantField("UDPPort", udpPort);
    if (!writeRowFile(_path, row)) return false;
    // Set only after a successful write, so a failed one does not change what save writes.
    _nextHttpPort = httpPort;
    _nextUdpPort = udpPort;
    return true;
}

// Takes the lock itself, so it must not be called with _mutex held: std::mutex is not recursive.
std::string ConfigEx::filePath() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _path;
}

}  // namespace Misc
}  // namespace Orvane
