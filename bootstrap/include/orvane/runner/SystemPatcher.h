#pragma once
// SystemPatcher: brings the program folder or one plug-in folder up to date.

#include "orvane/runner/Manifest.h"

#include <Poco/Event.h>

#include <string>

namespace Orvane {
namespace Patch {

/// Updates one folder from the signed remote manifest named by its local "manifest.xml"
/// (Meta BaseURL): each listed file whose MD5 differs is fetched gzip-compressed by plain
/// HTTP as BaseURL + path + ".gz" into path + ".rep", checked, and either swapped in at the
/// end of the run (a plug-in folder) or left staged for the launcher program, with "doupdate"
/// in the working folder and the new manifest as "manifest.xml.rep" (the program folder,
/// given as the empty folder). Also keeps a plug-in's markers (".installinprogress",
/// ".suspendplugin"), installs, finds and deletes plug-ins, and starts the launcher program
/// that restarts the system.
///
/// Stateless: make one on the stack for each use, on any thread. Folders are taken with an
/// ending separator added; the empty folder means the working folder (the program folder).
/// The markers it writes hold "...\n". Logs to "BootPatcher".
class SystemPatcher {
public:
    /// The launcher program's name in the program folder.
    static const char* const LAUNCHER_PROGRAM;

    SystemPatcher() = default;

    /// True when `target` has an update: its remote manifest (verified, left in `remote`)
    /// meets this machine and names a newer Version than the local one. Unless `force`,
    /// answers false at once while `markerFolder`'s ".lastchecked" is younger than 168
    /// hours. Afterwards ".lastchecked" is deleted when an update was found and written
    /// otherwise (also when the check failed). `system`: the program folder, held to no
    /// CompatibleVersion. Exceptions of the marker's file operations reach the caller.
    bool needsPatch(const std::string& target, const std::string& markerFolder,
                    Plugin::Manifest& remote, bool force, bool system);
    /// The same with `target`'s manifest as the caller read and checked it (`local`): the
    /// file is not read again.
    bool needsPatch(const std::string& target, const std::string& markerFolder,
                    const Plugin::Manifest& local, Plugin::Manifest& remote, bool force,
                    bool system);

    /// Applies the update of `target` from the remote manifest at its local BaseURL (see the
    /// class). True when every listed file is good afterwards; a failed run leaves the good
    /// ".rep" files for the next run, which downloads only what is still missing. `cancel`
    /// is tested (never waited on) before each file: when set, the run ends with false.
    bool startPatch(const std::string& target, const std::string& markerFolder, Poco::Event& cancel,
                    bool system);

    /// Starts the launcher program of the working folder, detached and without arguments,
    /// handing it this process's id and command line (Platform::LauncherHandOver); it waits
    /// for this process to end, applies a staged update and starts Orvane again. Does not
    /// stop anything here. False when the launcher could not be started.
    bool restart();

    /// Downloads a plug-in that is not installed yet into `folder` (created when missing)
    /// from the manifest at `baseURL` + "manifest.xml". ".installinprogress" marks the
    /// folder meanwhile; the plug-in is left suspended whatever the result. True when every
    /// file arrived.
    bool installPlugin(std::string folder, std::string baseURL, Poco::Event& cancel);

    /// Writes the folder's ".suspendplugin" (a suspended plug-in is not loaded).
    bool suspendPlugin(std::string folder);
    /// Removes ".suspendplugin"; true when it is gone.
    bool resumePlugin(std::string folder);
    /// ".suspendplugin" exists.
    bool isPluginSuspended(std::string folder);
    /// ".installinprogress" exists.
    bool isPluginPartlyInstalled(std::string folder);
    /// Deletes the plug-in folder with everything in it. Only a folder strictly below the
    /// program's or the logged-in profile's plug-ins folder is deleted, and symbolic links in
    /// it are removed, not followed. False when the folder is refused or still exists.
    bool deletePlugin(std::string folder);

    /// True when a sub-folder of `pluginsFolder` (not one whose name begins with "." and not
    /// a partly installed one) holds a readable manifest whose Meta Name equals `name` in
    /// any letter case.
    bool isPluginInstalled(const std::string& pluginsFolder, const std::string& name);

private:
    /// needsPatch with `local` the manifest already read, or null to read `target`'s.
    bool needsPatchAt(const std::string& target, const std::string& markerFolder,
                      const Plugin::Manifest* local, Plugin::Manifest& remote, bool force,
                      bool system);
    /// `local`: the manifest already read, or null to read `target`'s.
    bool needsPatchHelper(const std::string& target, const Plugin::Manifest* local,
                          Plugin::Manifest& remote, bool system);
    bool doPatch(const std::string& target, const std::string& markerFolder,
                 const std::string& baseURL, Poco::Event& cancel, bool system);
    /// Moves each file's ".rep" over it. Throws Poco::FileException when a move fails.
    void processPluginDownload(const std::string& target, const Plugin::Manifest::FileList& files);
    /// Writes "doupdate" and records the update in the activity log.
    void processSystemDownload(const std::string& target, const Plugin::Manifest& remote);
    /// Downloads one entry into target + path + ".rep" and checks it. True when the file is
    /// good; false (logged) when it is not. Poco exceptions reach the caller.
    bool download(const std::string& target, const Plugin::ManifestFileData& entry,
                  const std::string& baseURL, bool system);
};

}  // namespace Patch
}  // namespace Orvane
