// A data root as a user's computer has it after "remember me": one profile that "ini.db"
// names, so the program logs it in at start without a browser.

#pragma once

#include "orvane/message/RawData.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/util/Checksum.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <string>

namespace Orvane {
namespace Bench {

/// A data root holding one profile that "ini.db" remembers, and a runtime folder beside it
/// (the port locks); removed when the object goes.
class RememberedProfile {
public:
    RememberedProfile()
    {
        Poco::File(_root.path() + "/profiles/bench/userdata").createDirectories();
        Poco::File(_root.path() + "/profiles/bench/plugindata").createDirectories();
        Poco::File(_runtime.path()).createDirectories();
        const std::string key = Util::getSHA1Hash("bench password");
        {
            Misc::ConfigDb db;
            db.openDB(_root.path() + "/profiles/bench/profile.db", key);
            db.setConfigValue("PROFILE", "PEERID", "bench@orvane.invalid");
        }
        Misc::IniConfigManager ini;
        ini.openDB(_root.path() + "/ini.db", "");
        ini.setConfigValue("PROFILE", "LKEY", base64("bench"));
        ini.setConfigValue("PROFILE", "LVAL", base64(key));
        ini.setConfigValue("ORVANE", "SHOW_UI_ON_LAUNCH", "0");
    }

    std::string path() const { return _root.path(); }
    std::string runtime() const { return _runtime.path(); }

private:
    static std::string base64(const std::string& text)
    {
        std::string out;
        Data::RawData::encode64(out, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size());
        return out;
    }

    Poco::TemporaryFile _root, _runtime;
};

}  // namespace Bench
}  // namespace Orvane
