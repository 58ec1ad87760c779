/*
 * Brings a folder of installed files in line with a manifest fetched from its base URL, and
 * installs, suspends and deletes plug-in folders. A check compares versions; a patch then compares
 * file by file, downloads what differs into ".rep" files beside the originals, and swaps them in
 * once the whole set is good. Plug-in files are swapped at once, whereas system files other than
 * the launcher stay as ".rep" with a "doupdate" marker. The state between calls lives on disk, in
 * marker files and leftover replacements, so an interrupted patch can be taken up by a later run.
 * Most public operations run inside guarded, which turns exceptions into a logged false.
 */
#include "orvane/runner/SystemPatcher.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/message/Clock.h"
#include "orvane/message/Exceptions.h"
#include "orvane/platform/LauncherHandOver.h"
#include "orvane/platform/ProcessLauncher.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/PathUtil.h"
#include "orvane/util/VersionUtil.h"
#include "runner/ActivityEntry.h"
#include "runner/HttpGet.h"
#include "runner/PluginFolders.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace Orvane {
namespace Patch {

const char* const SystemPatcher::LAUNCHER_PROGRAM = "launcher";

namespace {

const std::size_t BLOCK_SIZE = 8192;
// 168 hours is seven days.
const int CHECK_INTERVAL_HOURS = 168;
const long DOWNLOAD_TIMEOUT_SECONDS = 120;

Poco::Logger& patcherLogger() { return Poco::Logger::get("BootPatcher"); }

std::string withSeparator(const std::string& folder)
{
    std::string out;
    Util::addEndingSeparator(folder, out);
    return out;
}

/// Writes a marker ("..." and a line end); false when it cannot be opened.
bool createFile(const std::string& path)
{
    try {
        std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "...\n";
        out.close();
        return true;
    } catch (const Poco::Exception& e) {
        patcherLogger().error("Patcher:: createFile for " + path +
                              "Exception : " + e.displayText());
        return false;
    }
}

// A missing file is no error. A failed removal is logged and swallowed, so the caller carries on
// either way.
void deleteFile(const std::string& path)
{
    try {
        Poco::File file(path);
        if (file.exists()) file.remove();
    } catch (const Poco::Exception& e) {
        patcherLogger().error("Patcher:: deleteFile for " + path +
                              "Exception : " + e.displayText());
    }
}

/// True when a check is due: the marker is missing, or at least `hours` old (the marker is
/// then deleted). A marker dated in the future is not due. File errors throw.
bool isCheckDue(const std::string& marker, int hours)
{
    Poco::File file(marker);
    if (!file.exists()) return true;
    const Poco::Timespan age = Util::Clock::now() - file.getLastModified();
    // totalHours drops the fraction: a marker aged 167 h 59 min counts as 167 and is not due,
    // while one aged 168 h is.
    if (age.totalHours() < hours) return false;
    file.remove();
    return true;
}

/// True when a listed path stays inside the folder it is taken from: relative, and no
/// component is "..". A manifest is signed, but its paths must still not write anywhere.
bool isContainedPath(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
    std::string::size_type start = 0;
    // The bound includes path.size() so that the empty component after a trailing separator is
    // visited as well; the next start is then past the end and the loop stops.
    while (start <= path.size()) {
        std::string::size_type end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        // Only a component that is exactly ".." is refused: "a/../b" fails on its second
        // component, while "a..b" and "..." pass.
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

/// Runs `body` and gives its result; when it throws, logs under `name` and gives false.
/// `ReportOrvane` says whether an Orvane::Exception is logged with its text or as unknown.
template <bool ReportOrvane, typename Body>
bool guarded(const std::string& name, Body body)
{
    try {
        return body();
    } catch (const Poco::Exception& e) {
        patcherLogger().error(name + "Exception caught : " + e.displayText());
    } catch (const Orvane::Exception& e) {
        if (ReportOrvane)
            patcherLogger().error(name + "Exception caught : " + e.displayText());
        else
            patcherLogger().error(name + "Unknown Exception caught : ");
    } catch (...) {
        patcherLogger().error(name + "Unknown Exception caught : ");
    }
    return false;
}

}  // namespace

bool SystemPatcher::needsPatch(const std::string& target, const std::string& markerFolder,
                               Plugin::Manifest& remote, bool force, bool system)
{
    return needsPatchAt(target, markerFolder, nullptr, remote, force, system);
}

bool SystemPatcher::needsPatch(const std::string& target, const std::string& markerFolder,
                               const Plugin::Manifest& local, Plugin::Manifest& remote, bool force,
                               bool system)
{
    return needsPatchAt(target, markerFolder, &local, remote, force, system);
}

// Common path of both needsPatch overloads; a null `local` means that the manifest is read from
// the target folder. It does not run inside guarded, so file errors from the marker check reach
// the caller.
bool SystemPatcher::needsPatchAt(const std::string& target, const std::string& markerFolder,
                                 const Plugin::Manifest* local, Plugin::Manifest& remote,
                                 bool force, bool system)
{
    const std::string marker = withSeparator(markerFolder) + ".lastchecked";
    // With `force` the marker is not looked at, so a recent check does not hold this one back.
    if (!force && !isCheckDue(marker, CHECK_INTERVAL_HOURS)) {
        patcherLogger().information("Patcher: " + target + " patched recently, skipping!");
        return false;
    }
    const bool needed = needsPatchHelper(withSeparator(target), local, remote, system);
    // Without the marker the next check is due at once, so a needed update that is not carried out
    // is found again. Writing it starts a new seven-day wait. That also happens when the helper
    // gave up, for example on a missing local manifest or an unreachable remote one, because it
    // answers false there too.
    if (needed)
        deleteFile(marker);
    else
        createFile(marker);
    return needed;
}

bool SystemPatcher::needsPatchHelper(const std::string& target, const Plugin::Manifest* given,
                                     Plugin::Manifest& remote, bool system)
{
    Plugin::Manifest read;
    if (!given) {
        if (!Poco::File(target + "manifest.xml").exists()) {
            // A folder not installed from a package (a program built from its sources) has no
            // manifest and takes no updates: nothing is wrong. A manifest that cannot be read
            // is.
            patcherLogger().information("Patcher: Manifest missing. Skipping" + target);
            return false;
        }
        if (!read.loadData(target + "manifest.xml", false)) {
            patcherLogger().error("Patcher: Manifest missing. Skipping" + target);
            return false;
        }
    }
    // Binds to the caller's manifest or to the one just read, without a copy; `read` is declared
    // outside the block above so that it lives long enough.
    const Plugin::Manifest& local = given ? *given : read;
    if (!local.isValidForUpdate()) {
        // No BaseURL: the manifest names no update source (a plug-in installed by hand).
        patcherLogger().information("Patcher: Invalid Manifest. Skipping: " + target);
        return false;
    }
    // BaseURL is joined as it stands, so it has to end with its own separator.
    if (!remote.loadURL(local.getMetaData().BaseURL + "manifest.xml", target + "manifest.xml",
                        false)) {
        patcherLogger().error("Patcher: Unable to load remote manifest " + target);
        return false;
    }
    if (!remote.checkManifestRequirements(!system)) {
        patcherLogger().error("Patcher: Failed to meet Manifest Requirements" + target);
        return false;
    }
    patcherLogger().information("Patcher: Remote version " + remote.getMetaData().Version +
                                " local version " + local.getMetaData().Version + " for " + target);
    return Util::compareVersions(local.getMetaData().Version, remote.getMetaData().Version, true);
}

// Takes nothing but the base URL from the local manifest. Versions are not compared here: doPatch
// decides by the state of each file, so a folder with the current version but a damaged file is
// repaired too.
bool SystemPatcher::startPatch(const std::string& target, const std::string& markerFolder,
                               Poco::Event& cancel, bool system)
{
    static const std::string name = "Orvane::Patch::SystemPatcher::startPatch";
    return guarded<true>(name, [&] {
        const std::string folder = withSeparator(target);
        Plugin::Manifest local;
        if (!local.loadData(folder + "manifest.xml", false)) {
            patcherLogger().error("Patcher: Manifest missing!");
            return false;
        }
        if (local.getMetaData().BaseURL.empty()) {
            patcherLogger().error("Patcher: Base URL Missing, skipping!");
            return false;
        }
        return doPatch(folder, withSeparator(markerFolder), local.getMetaData().BaseURL, cancel,
                       system);
    });
}

bool SystemPatcher::doPatch(const std::string& target, const std::string& markerFolder,
                            const std::string& baseURL, Poco::Event& cancel, bool system)
{
    Poco::Logger& log = patcherLogger();
    Plugin::Manifest remote;
    // The remote manifest is loaded anew instead of being handed over from needsPatch, so the file
    // list is the one served at the time of the patch.
    if (!remote.loadURL(baseURL + "manifest.xml", "manifest.xml", false)) {
        log.error("Patcher: Unable to load remote manifest");
        return false;
    }
    // Removed before any replacement is touched, so that an old marker does not announce a set
    // that is still being downloaded.
    deleteFile(target + "doupdate");

    // `changed` records that some file was not as the manifest wants it, `ok` that no step has
    // failed so far. Three endings follow: changed and ok finishes the update, changed and not ok
    // fails, and unchanged means up to date.
    bool ok = true;
    bool changed = false;
    for (const auto& item : remote.getFileList()) {
        const Plugin::ManifestFileData& entry = *item.second;
        // A wait of 0 only polls. The event is looked at once per file, so a cancel takes effect
        // after the running download; replacements fetched by then stay on disk for the next run.
        if (cancel.tryWait(0)) {
            log.warning("Patcher: Patching Canceled..");
            return false;
        }
        const std::string& path = entry.getFilePath();
        if (!isContainedPath(path)) {
            log.error("Patcher: Refusing a file outside the folder : " + path);
            // Setting both flags keeps the run from ending as complete or as up to date, while the
            // remaining files are still fetched.
            changed = true;
            ok = false;
            continue;
        }
        if (entry.isLocalFileOk(target)) continue;
        changed = true;
        // A replacement that is good already: an interrupted run resumes here.
        if (entry.isLocalReplacementFileOk(target)) continue;
        // A replacement that failed its check is removed before a new download. If it cannot be
        // removed, the run fails in the end but goes on with the other files.
        if (!entry.removeReplacement(target)) {
            ok = false;
            continue;
        }
        const std::string& name = entry.getFileName();
        if (path != name) {
            // Cuts the file name off the listed path: "web/js/a.js" with the name "a.js" has 11 -
            // 4 = 7 characters left, "web/js/". If the path does not end in the name, the cut is
            // after the last separator; without a separator npos + 1 wraps to 0, which leaves the
            // target folder itself.
            const std::string folder =
                target + (path.size() > name.size() &&
                                  path.compare(path.size() - name.size(), name.size(), name) == 0
                              ? path.substr(0, path.size() - name.size())
                              : path.substr(0, path.find_last_of("/\\") + 1));
            try {
                Poco::File(folder).createDirectories();
            } catch (const Poco::Exception&) {
                // Checked below.
            }
            if (!Poco::File(folder).exists()) {
                log.error("Patcher: Failed creating directory: " + folder);
                return false;
            }
        }
        try {
            // Files come from the BaseURL inside the remote manifest, which may differ from the
            // `baseURL` that the manifest was loaded from. A false lets the loop go on to the next
            // file, whereas a Poco exception ends the run.
            if (!download(target, entry, remote.getMetaData().BaseURL, system)) ok = false;
        } catch (const Poco::Exception& e) {
            log.error("Error: Exception while Patching " + e.displayText());
            return false;
        }
    }

    // Nothing is swapped unless the complete set is good, so a failed download does not leave a
    // plug-in with files of two versions.
    if (changed && ok) {
        if (system)
            processSystemDownload(target, remote);
        else
            processPluginDownload(target, remote.getFileList());
        log.information("Patcher: Patching " + target + " completed sucessfully.");
        // The manifest follows its files: a plug-in's are in place by now, so it is written
        // directly, while the system's still wait as ".rep" and so does their manifest. Because it
        // is written last, a rename that throws leaves the old manifest standing.
        if (!remote.writeData(target + (system ? "manifest.xml.rep" : "manifest.xml"))) {
            log.error("Patcher: Unable to write manifest. Maybe user does not have permissions!");
            return false;
        }
        return true;
    }
    if (changed) {
        // Good replacements are kept, so a repeated run downloads only the files that are still
        // missing or wrong.
        log.error("Patcher: Patching Failed, Mismatch betwen Manifest File and Download");
        return false;
    }
    log.information("Patcher: Everything up to date.");
    if (!remote.writeData(target + "manifest.xml")) {
        log.error("Patcher: Unable to write manifest. Maybe user does not have permissions!");
        return false;
    }
    createFile(markerFolder + ".lastchecked");
    return true;
}

// Fetches the file's ".gz" from the server and inflates it into "<path>.rep". The installed file
// is not opened, so a broken transfer leaves it as it was.
bool SystemPatcher::download(const std::string& target, const Plugin::ManifestFileData& entry,
                             const std::string& baseURL, bool system)
{
    Poco::Logger& log = patcherLogger();
    const std::string url = baseURL + entry.getFilePath() + ".gz";
    const Poco::URI uri(url);
    const std::string requestPath = requestPathOf(uri);
    log.information("Patcher: Downloading : " + url);

    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    Poco::Net::HTTPResponse response;
    std::istream& body = sendGet(session, requestPath, DOWNLOAD_TIMEOUT_SECONDS, response);
    // Tested before the output file is opened, so that the text of an error page does not end up
    // in a replacement.
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        log.error("Patcher: Bad HTTP Get Status " + requestPath);
        return false;
    }

    const std::string replacement = target + entry.getFilePath() + ".rep";
    {
        std::ofstream out(replacement.c_str(), std::ios::binary | std::ios::trunc);
        if (!out) {
            log.error("Patcher: Unable to open File" + replacement);
            return false;
        }
        // The manifest gives no sizes: a small download must not inflate until the disk is
        // full. "MaxUpdateFileBytes" bounds every file of an update.
        const std::streamsize limit = Orvane::Settings()->getInt("MaxUpdateFileBytes", 1073741824);
        Poco::InflatingInputStream gunzip(body, Poco::InflatingStreamBuf::STREAM_GZIP);
        char block[BLOCK_SIZE];
        std::streamsize written = 0;
        // The last read is usually short and sets the fail state, so gcount decides whether there
        // is still data to write. A file of 20000 bytes comes as 8192, 8192 and 3616; the read
        // after that yields 0 and ends the loop.
        while (gunzip.read(block, sizeof(block)) || gunzip.gcount() > 0) {
            written += gunzip.gcount();
            // Counts inflated bytes and is tested before the block is written. A file of exactly
            // `limit` bytes passes; the default of 1073741824 is 1 GiB.
            if (written > limit) {
                // Closed before the removal because Windows refuses to delete a file that is open
                // for writing.
                out.close();
                Poco::File(replacement).remove();
                log.error("Patcher: Download larger than allowed : " + url);
                return false;
            }
            out.write(block, gunzip.gcount());
        }
        // The stream has to be closed before the check below, which reads the file from disk and
        // would otherwise miss buffered bytes.
        out.close();
    }
    // Set on the replacement, so that the later rename carries the permission over to the final
    // name.
    if (entry.isExecutable()) Poco::File(replacement).setExecutable(true);
    // On a mismatch the bad file stays where it is; the next run finds it wrong and removes it
    // before downloading again.
    if (!entry.isLocalReplacementFileOk(target)) {
        log.error("Patcher: Checksum Mismatch after download : " + replacement);
        return false;
    }
    // The launcher is not running while Orvane runs: it is swapped in at once, so that the
    // restart uses the new one.
    if (system && Poco::icompare(entry.getFilePath(), LAUNCHER_PROGRAM) == 0) {
        Poco::File(replacement).renameTo(target + entry.getFilePath());
        log.trace("Patcher: Replacing LAUNCHER.");
    }
    return true;
}

// Moves each waiting replacement over its original; files that were good already have none and are
// skipped. If a rename throws halfway, a later run finds the moved files good and the rest with
// valid replacements, and so completes the swap without downloading them again.
void SystemPatcher::processPluginDownload(const std::string& target,
                                          const Plugin::Manifest::FileList& files)
{
    for (const auto& item : files) {
        const std::string path = target + item.second->getFilePath();
        Poco::File replacement(path + ".rep");
        if (replacement.exists()) replacement.renameTo(path);
    }
}

void SystemPatcher::processSystemDownload(const std::string&, const Plugin::Manifest& remote)
{
    // The name is relative, so the marker lands in the working directory, whereas doPatch deletes
    // the one in the target folder. A system patch thus counts on the process running in its
    // target folder.
    createFile("doupdate");
    addActivity(Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_UPDATE,
                Orvane::PoManager()->getTranslation("Service updated to version : ") +
                    remote.getMetaData().Version);
}

// Starts the launcher as a detached process and hands it this process's details as a NAME=value
// entry. It does not end the current process: true only says that the launcher was started.
bool SystemPatcher::restart()
{
    static const std::string name = "Orvane::Patch::SystemPatcher::restart";
    return guarded<true>(name, [&] {
        patcherLogger().information(name + " Launching Launcher  ");
        Platform::LauncherHandOver handOver;
        if (!Platform::LauncherHandOver::ofThisProcess(handOver)) {
            patcherLogger().error(name + " Unable to read this process's command line");
            return false;
        }
        // Poco's current() ends with a separator, so the program name can be appended directly.
        const std::string program = Poco::Path::current() + LAUNCHER_PROGRAM;
        if (!Platform::ProcessLauncher::launchDetached(
                program, {},
                {std::string(Platform::LauncherHandOver::VARIABLE) + "=" + handOver.encode()})) {
            patcherLogger().error(name + " Unable to start " + program);
            return false;
        }
        return true;
    });
}

// Fills a new or existing folder from `baseURL`, which the caller has to supply because a new
// folder has no manifest yet. Whatever doPatch answers, the plug-in is left suspended until
// resumePlugin is called.
bool SystemPatcher::installPlugin(std::string folder, std::string baseURL, Poco::Event& cancel)
{
    static const std::string name = "Orvane::Patch::SystemPatcher::installPlugin";
    return guarded<true>(name, [&] {
        const std::string target = withSeparator(folder);
        try {
            Poco::File(target).createDirectories();
        } catch (const Poco::Exception&) {
            // Checked below.
        }
        if (target.empty() || !Poco::File(target).exists()) {
            patcherLogger().error("Failed creating patch directory!");
            return false;
        }
        if (baseURL.empty()) {
            patcherLogger().trace("PluginPatcher: " + std::string(" Invalid Manifest. Skipping: ") +
                                  folder);
            return false;
        }
        // If the process dies during the download, no destructor runs and this marker stays, so
        // isPluginPartlyInstalled still recognises the folder afterwards.
        createFile(target + ".installinprogress");
        // The markers are settled whatever the run does, an exception included.
        struct Settle {
            SystemPatcher& patcher;
            const std::string& target;
            ~Settle()
            {
                deleteFile(target + ".installinprogress");
                // suspendPlugin catches its own exceptions, which matters here: one that left a
                // destructor would end the program. Its result is dropped, so the installation's
                // answer is that of doPatch alone.
                patcher.suspendPlugin(target);
            }
        } settle{*this, target};
        return doPatch(target, target, baseURL, cancel, false);
    });
}

bool SystemPatcher::suspendPlugin(std::string folder)
{
    static const std::string name = "Orvane::Patch::SystemPatcher::suspendPlugin";
    return guarded<true>(name, [&] {
        std::ofstream out((withSeparator(folder) + ".suspendplugin").c_str(),
                          std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "...\n";
        out.flush();
        out.close();
        // Tested after flushing and closing, so that a write that fails late, as on a full disk,
        // is reported as well.
        return static_cast<bool>(out);
    });
}

bool SystemPatcher::resumePlugin(std::string folder)
{
    static const std::string name = "Orvane::Patch::SystemPatcher::resumePlugin";
    return guarded<true>(name, [&] {
        Poco::File marker(withSeparator(folder) + ".suspendplugin");
        if (marker.exists()) marker.remove();
        // Asks the disk again, so a marker that was never there counts as success.
        return !marker.exists();
    });
}

bool SystemPatcher::isPluginSuspended(std::string folder)
{
    static const std::string name = "Orvane::Patch::SystemPatcher::isPluginSuspended";
    // A look-up that throws answers false, the same as "not suspended".
    return guarded<false>(
        name, [&] { return Poco::File(withSeparator(folder) + ".suspendplugin").exists(); });
}

bool SystemPatcher::isPluginPartlyInstalled(std::string folder)
{
    static const std::string name = "Orvane::Patch::SystemPatcher::isPluginPartlyInstalled";
    return guarded<false>(
        name, [&] { return Poco::File(withSeparator(folder) + ".installinprogress").exists(); });
}

bool SystemPatcher::deletePlugin(std::string folder)
{
    // Without its trailing separators: "x/" would name what a link "x" points to.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    // Has to come before anything is deleted, since the removal below is recursive.
    if (!isPluginFolder(folder)) {
        patcherLogger().error("Unable to uninstall plugin. Not a folder inside a plugins folder: " +
                              folder);
        return false;
    }
    std::error_code error;
    const std::filesystem::path path(folder);
    // symlink_status does not follow links, so a link that points to nothing still counts as
    // present and can be removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        patcherLogger().error("Unable to uninstall plugin. Error deleting directory: " + folder +
                              " exception: File not found: " + folder);
        return false;
    }
    // Removes links themselves, never what they point to.
    std::filesystem::remove_all(path, error);
    if (error) {
        patcherLogger().error("Unable to uninstall plugin. Error deleting directory: " + folder +
                              " exception: " + error.message());
    }
    // The answer comes from the disk and not from `error`: a removal that stopped halfway leaves
    // the folder and gives false.
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Searches by the Name in each folder's manifest, ignoring case; the folder's own name plays no
// part. Hidden folders, partly installed ones and those whose manifest does not load are passed
// over.
bool SystemPatcher::isPluginInstalled(const std::string& pluginsFolder, const std::string& name)
{
    static const std::string method = "Orvane::Patch::SystemPatcher::isPluginInstalled";
    return guarded<true>(method, [&] {
        Poco::File folder(pluginsFolder);
        if (!folder.exists() || !folder.isDirectory()) return false;
        const std::string wanted = Poco::toLower(name);
        for (Poco::DirectoryIterator entry(folder), end; entry != end; ++entry) {
            try {
                if (!entry->isDirectory()) continue;
            } catch (const Poco::Exception&) {
                continue;  // a link to nothing
            }
            if (entry.name().empty() || entry.name()[0] == '.') continue;
            const std::string path = entry.path().toString();
            if (isPluginPartlyInstalled(path)) continue;
            Plugin::Manifest manifest;
            if (!manifest.loadData(withSeparator(path) + "manifest.xml", false)) continue;
            if (Poco::toLower(manifest.getMetaData().Name) == wanted) return true;
        }
        return false;
    });
}

}  // namespace Patch
}  // namespace Orvane
