#pragma once
// ConfigEx: the data-root settings of "configex.xml", written at every start and on request.

#include "orvane/settings/SettingsLayer.h"

#include <string>

namespace Orvane {
namespace Misc {

/// The data-root settings layer: ports, logging, network access and transfer sizes. Values
/// replaced at run time (setValue) are seen by every later lookup on any thread.
class ConfigEx : public SettingsLayer {
public:
    /// An empty layer without a file path; nothing is read until init.
    ConfigEx();
    ~ConfigEx() override;

    /// Takes `folder` + "/configex.xml" as the file, reads it (a missing or bad file reads as
    /// empty), fills every missing default (UDPPort at random from 30000 to 64999 and HttpPort
    /// 10001 also when they are 0), stores the port arguments other than -1, and saves. A
    /// port in the file that no port can be (negative or above 65535: UDPPort, HttpPort,
    /// DomainServerPort, HTTPProxyPort) takes its default and a port argument out of that
    /// range is ignored, each with a warning on "Settings". From this call on, files that
    /// the whole-file helper creates below `folder` (the data root) are owner-only.
    void init(const std::string& folder, int udpPort, int httpPort);
    /// Stores the value under the key, in memory only.
    void setValue(const std::string& key, const Data::VariantField& value);
    /// Writes the whole row to the file named by init (replaced through a temporary file),
    /// with the ports saved for the next start (saveToConfig) in place of the running ones.
    /// False when it cannot be written, also before init.
    bool save();
    /// Reads the file afresh and copies its UDPPort and HttpPort (as int) into the arguments;
    /// a missing key leaves its argument unchanged. The in-memory row is not used.
    void loadFromConfig(int& udpPort, int& httpPort) const;
    /// Reads the file afresh, sets its HttpPort and UDPPort and writes it back (replaced
    /// whole through a temporary file, or left as it was); the in-memory row keeps its ports
    /// until the next start, and later saves keep the file's. False when the file could not
    /// be written, also before init.
    bool saveToConfig(int udpPort, int httpPort);
    /// The file path kept by init ("" before it).
    std::string filePath() const;

private:
    std::string _path;
    // The ports saved for the next start, once saveToConfig has written them (0: none).
    int _nextUdpPort = 0;
    int _nextHttpPort = 0;
};

}  // namespace Misc
}  // namespace Orvane
