#pragma once
// ScriptLoader: an application plug-in that is a folder of web files and has no library.

#include "runner/LoaderFields.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Plugin {

/// Stands for a web-only application plug-in in the plug-in manager: it reads the folder's
/// manifest once (action signature not checked) and answers from its meta data. It runs no
/// code; start and stop only flip the flag that lists it in the launch list. Its type is
/// always "ApplicationPlugin"; it has no services; its unload always answers false.
class ScriptLoader : public LoaderFields {
public:
    ScriptLoader();
    ~ScriptLoader() override;
    ScriptLoader(const ScriptLoader&) = delete;
    ScriptLoader& operator=(const ScriptLoader&) = delete;

    /// Reads `path` + "/manifest.xml" (an ending separator is made sure of) and takes Name,
    /// Description, Version, AppURL and Authentication from its meta data; `folder` becomes
    /// the base path; the shared libraries are ignored. False (logged) when the manifest is
    /// missing or rejected.
    bool load(const std::string& path, const std::string& folder,
              const std::vector<std::string>& sharedLibraries) override;
    /// Sets started. True.
    bool start() override;
    /// Does nothing. True.
    bool init(const std::string& folder) override;
    /// Clears started. True.
    bool stop() override;
    /// Does nothing (never while started): loaded stays set. Always false.
    bool unload() override;
    // getServiceNames is always empty.
};

}  // namespace Plugin
}  // namespace Orvane
