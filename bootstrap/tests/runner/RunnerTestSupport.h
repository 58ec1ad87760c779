#pragma once
// What the plug-in platform's tests share: a throwaway manifest key, settings for one test,
// the built test plug-ins, manifest texts, and one log sequence across several loggers.

#include "orvane/message/VariantField.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/SignatureVerifier.h"
#include "support/CapturedLog.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Message.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

/// A manifest key pair made once per test process; the public half is installed as the
/// manifest verification key (setting ManifestPublicKey) on first use.
struct ManifestKeys {
    std::string publicKey;
    std::string privateKey;
};

inline const ManifestKeys& manifestKeys()
{
    static const ManifestKeys keys = [] {
        ManifestKeys made;
        Util::SignatureVerifier::generateKeyPair(made.publicKey, made.privateKey);
        Orvane::Settings()->getConfigEx()->setValue(Plugin::MANIFEST_PUBLIC_KEY_SETTING,
                                                    made.publicKey);
        return made;
    }();
    return keys;
}

/// Sets a data-root setting for the life of the object; `restore` afterwards.
class ScopedSetting {
public:
    ScopedSetting(const std::string& key, const Data::VariantField& value,
                  const Data::VariantField& restore)
        : _key(key), _restore(restore)
    {
        Orvane::Settings()->getConfigEx()->setValue(key, value);
    }
    ~ScopedSetting() { Orvane::Settings()->getConfigEx()->setValue(_key, _restore); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string _key;
    Data::VariantField _restore;
};

/// The built test plug-in library `name` (tests/runner/plugins/<name>.cpp).
inline std::string testPlugin(const std::string& name)
{
    return buildPath("ORVANE_TEST_PLUGIN_DIR") + "/" + name + ".so";
}

/// Copies the test plug-in `name` to `path` (folders made as needed).
inline void copyTestPlugin(const std::string& name, const std::string& path)
{
    Poco::File(path).createDirectories();
    Poco::File(path).remove();
    Poco::File(testPlugin(name)).copyTo(path);
}

/// A Meta element: Name, Version 1.0.0.0, OS Linux, then `extra` elements.
inline std::string metaXml(const std::string& name, const std::string& extra = std::string())
{
    return "<Meta><Name>" + name + "</Name><Version>1.0.0.0</Version><OS>Linux</OS>" + extra +
           "</Meta>";
}

/// A manifest document of a Meta element and the inner texts of Files and Actions, without
/// signatures (it loads when it lists no files; actions load with the action check off).
inline std::string manifestXml(const std::string& meta, const std::string& actions = "",
                               const std::string& files = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest>" + meta + "<Files>" +
           files + "</Files><SharedLibraries/><Actions>" + actions +
           "</Actions></OrvaneManifest>\n";
}

/// An Action element.
inline std::string actionXml(const std::string& when, const std::string& state,
                             const std::string& operation, const std::string& operand)
{
    return "<Action When=\"" + when + "\" State=\"" + state + "\" Operation=\"" + operation +
           "\">" + operand + "</Action>";
}

/// The lines of several loggers in the one order they were written in, each as
/// "logger|text" (the root logger's name is "").
class LogSequence {
public:
    explicit LogSequence(const std::vector<std::string>& loggers)
    {
        for (const std::string& name : loggers)
            _captures.emplace_back(new CapturedLog(name, [this](const Poco::Message& m) {
                std::lock_guard<std::mutex> lock(_mutex);
                _lines.push_back(m.getSource() + "|" + m.getText());
            }));
    }

    /// Every line so far.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }

    /// The lines so far that begin with one of `prefixes` (each given as "logger|text").
    std::vector<std::string> matching(const std::vector<std::string>& prefixes) const
    {
        std::vector<std::string> result;
        for (const std::string& line : lines())
            for (const std::string& prefix : prefixes)
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    result.push_back(line);
                    break;
                }
        return result;
    }

    /// True when some line begins with `prefix` ("logger|text").
    bool has(const std::string& prefix) const { return !matching({prefix}).empty(); }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _lines;
    std::vector<std::unique_ptr<CapturedLog>> _captures;
};

}  // namespace Test
}  // namespace Orvane
