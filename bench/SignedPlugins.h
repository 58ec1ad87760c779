// Application plug-ins as a user's computer holds them, for the benchmarks that load them: in
// each folder a copy of the benchmark plug-in and a manifest listing 500 files with two "log"
// actions, signed with a throwaway key that is installed as the verification key.

#pragma once

#include "BenchSupport.h"
#include "orvane/runner/Manifest.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/SignatureVerifier.h"

#include <Poco/File.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace Orvane {
namespace Bench {

/// `count` plug-in folders "p<i>" below `root`, each holding "p<i>.so" and "manifest.xml";
/// `root` is removed when the object goes. Settings initialised later drop the verification
/// key: make this after them.
class SignedPlugins {
public:
    SignedPlugins(const std::string& root, int count) : _root(root)
    {
        std::string publicKey, privateKey;
        Util::SignatureVerifier::generateKeyPair(publicKey, privateKey);
        Orvane::Settings()->getConfigEx()->setValue(Plugin::MANIFEST_PUBLIC_KEY_SETTING, publicKey);
        Poco::File(_root).createDirectories();
        const std::string templatePath = _root + "/template.xml";
        std::ofstream(templatePath)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><OrvaneManifest><Meta>"
               "<Name>bench</Name><Version>1.0.0.0</Version><OS>Linux</OS>"
               "<Description>Benchmark plug-in</Description></Meta><Actions>"
               "<Action When=\"pre\" State=\"load\" Operation=\"log\">loading</Action>"
               "<Action When=\"post\" State=\"load\" Operation=\"log\">loaded</Action>"
               "</Actions></OrvaneManifest>";
        Plugin::Manifest manifest;
        if (!manifest.loadData(templatePath, false)) throw std::runtime_error("template");
        Poco::File(templatePath).remove();
        for (int i = 0; i < 500; ++i) {
            const std::string name = "file" + std::to_string(i) + ".html";
            manifest.addFileData(name, "0123456789abcdef0123456789abcdef",
                                 "web/pages/" + std::to_string(i % 20) + "/" + name, i % 7 == 0);
        }
        for (int i = 0; i < count; ++i) {
            Poco::File(folder(i)).createDirectories();
            Poco::File(benchFolder() + "plugins/benchplugin.so").copyTo(key(i));
            if (!manifest.writeData(folder(i) + "/manifest.xml", privateKey, "1"))
                throw std::runtime_error("manifest");
        }
    }
    ~SignedPlugins() { Poco::File(_root).remove(true); }
    SignedPlugins(const SignedPlugins&) = delete;
    SignedPlugins& operator=(const SignedPlugins&) = delete;

    std::string folder(int i) const { return _root + "/p" + std::to_string(i); }
    std::string key(int i) const { return folder(i) + "/p" + std::to_string(i) + ".so"; }

private:
    std::string _root;
};

}  // namespace Bench
}  // namespace Orvane
