// The update commands: checking for updates, the system update, one plug-in's update and the
// update of every plug-in of the program's folder in the background.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "PluginCommandSupport.h"
#include "orvane/activity/InterruptibleActivity.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/runner/SystemPatcher.h"
#include "orvane/runner/UpdateManager.h"
#include "orvane/runner/UpdatePluginActivity.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Sanitizers.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/PathUtil.h"
#include "runner/PluginFolders.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>

#include <exception>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;
using namespace PluginCommandSupport;

namespace {

/// What a failed system update tells the owner: try again, or install the latest version
/// from the download page (the setting "DownloadPageURL").
std::string retryText()
{
    // Declared outside the try block so that the text can still be built, with an empty address in
    // the link, when reading the setting throws a Poco exception.
    std::string page;
    try {
        page = Orvane::Settings()->getSetting("DownloadPageURL").getString();
    } catch (const Poco::Exception&) {
    }
    // The address is escaped because it goes into an attribute, where a quotation mark would end
    // the href early. The text is markup as a whole, which is why onStartUpdate encodes it before
    // putting it into the reply.
    return tr("You can retry update again later.") + " <br />" +
           tr("If update still fails, download and install") + " <br />" +
           tr("the latest version using the") + " <a href=\"" + Util::htmlEscape(page) +
           "\">Orvane " + tr("installer") + "</a>.";
}

}  // namespace

// The reply is 1 whatever the checks find; the findings reach the page through OnGetSystemStatus,
// which reads the update flags of _updates.
void UserManager::onCheckUpdate(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onCheckUpdate")) return;
    // The second argument is false here and true in onStartUpdate, which is the one difference
    // between the check and the call that updates.
    _updates->checkSystemUpdates(_appRoot, false, true);
    _updates->checkPluginUpdates(true);
    sendSyncResponse(message, result("checkupdate", 1, std::string()));
}

// Marks the application plug-ins as suspended, runs the system update and records in
// "NeedAppUpdate" whether the plug-ins' turn comes next. The marks have to be set before the
// update, since they are meant for the restart that follows it.
void UserManager::onStartUpdate(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onStartUpdate")) return;
    // The ready-made reply goes in as an argument, and on true the method returns without sending
    // one itself. Its type is "systemupdate", unlike the operation's name.
    if (refusedWhileUpdating(message, "startupdate", std::string(),
                             result("systemupdate", 0, std::string())))
        return;
    logger().information("---------Preparing Orvane Update ----------- ");
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    std::vector<std::string> keys;
    plugins->getPluginList(keys);
    Patch::SystemPatcher patcher;
    for (const std::string& key : keys) {
        // Plug-ins of other types are passed over and get no mark.
        if (plugins->getPluginType(key) != kApplicationPlugin) continue;
        // Not stopped here: the mark keeps it from loading after the restart.
        if (patcher.suspendPlugin(Patch::pluginFolderOf(key)))
            logger().information("Suspended plugin: " + key);
    }
    const bool updated = _updates->checkSystemUpdates(_appRoot, true, true);
    // Written on failure as well, so a "1" left from an earlier update does not survive a failed
    // one.
    _config->setConfigValue("PROFILE", "NeedAppUpdate", updated ? "1" : "0");
    const std::string text = updated ? std::string() : Util::EncodeString(retryText());
    sendSyncResponse(message, result("systemupdate", updated ? 1 : 0, text));
}

// The form's "plugin" is a path, either to a plug-in's folder or to a file in it. The reply is 1
// only if doPluginUpdate() returned true.
void UserManager::onStartPluginUpdate(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onStartPluginUpdate")) return;
    const std::string failed = result("startpluginupdate", 0, std::string());
    if (refusedWhileUpdating(message, "startpluginupdate", std::string(), failed)) return;
    _config->setConfigValue("PROFILE", "NeedAppUpdate", "0");
    std::string reply = failed;
    // Both strings live outside the try block because the handler needs them to log the failure
    // and to mark the folder.
    std::string key;
    std::string folder;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        key = sanitized(form.get("plugin"));
        folder = key;
        Poco::File file(key);
        // For an existing file the folder is split off, because the mark in the handler belongs to
        // a folder; otherwise folder stays equal to the key.
        if (file.exists() && !file.isDirectory()) {
            std::string name;
            Util::splitFolder(key, name, folder);
        }
        if (_updates->doPluginUpdate(key)) {
            reply = result("startpluginupdate", 1, std::string());
            // Looks for updates again so that the plug-in just updated need not go on being
            // reported as outdated.
            _updates->checkPluginUpdates(true);
        }
    } catch (...) {
        logger().error("Plugin " + key + " failed Update. Unknown Exception");
        // Only a plug-in folder gets the mark; without "plugin" there is none.
        if (!key.empty() && _updates->checkPluginPath(folder))
            Patch::SystemPatcher().suspendPlugin(folder);
    }
    sendSyncResponse(message, reply);
}

// Starts the update and answers at once; the page then asks onStartAllPluginUpdateStatus until the
// work is over. A request made while an update is running gets 0 and leaves that run alone.
void UserManager::onStartAllPluginUpdate(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onStartAllPluginUpdate")) return;
    _config->setConfigValue("PROFILE", "NeedAppUpdate", "0");
    std::string reply = result("startallpluginupdate", 0, std::string());
    if (!pluginUpdateRunning()) {
        try {
            // A finished activity ends (its pause is over) and makes room for the next.
            _pluginUpdate.reset();
            // The activity gets a plain pointer and _updates keeps the ownership, so the manager
            // has to outlive the activity.
            _pluginUpdate.reset(new Util::UpdatePluginActivity(_updates.get()));
            _pluginUpdate->activity().start();
            reply = result("startallpluginupdate", 1, std::string());
        } catch (...) {
            logger().error("Exception in " + qualified("onStartAllPluginUpdate"));
        }
    }
    sendSyncResponse(message, reply);
}

// Here 1 means still working and 0 means that no update is running. The 0 does not say whether the
// plug-ins were updated successfully.
void UserManager::onStartAllPluginUpdateStatus(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onStartAllPluginUpdateStatus")) return;
    if (pluginUpdateRunning()) {
        logger().trace("**** Plugin Update Still Working ****");
        sendSyncResponse(message, result("startallpluginupdatestatus", 1, std::string()));
        return;
    }
    logger().information("**** Plugin Update Complete ****");
    sendSyncResponse(message, result("startallpluginupdatestatus", 0, std::string()));
}

}  // namespace System
}  // namespace Orvane
