// The backup commands: how much the data root takes, and its copy into a folder of the
// owner's choice in the background, polled until it ends.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/activity/FolderCopyActivity.h"
#include "orvane/platform/FolderReader.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/SizeUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>

#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

void UserManager::recursiveFolderSize(const std::string& folder)
{
    const std::string prefix = folder + (folder.empty() || folder.back() != '/' ? "/" : "");
    // Entries are taken as they are: a link is neither counted nor entered, so a link
    // back up the tree cannot send the walk round for ever.
    Platform::FolderReader::read(
        folder,
        [&](const Platform::FolderEntry& entry) {
        if (entry.hidden || !entry.error.empty()) return true;
        if (entry.kind == Platform::FolderEntry::KIND_DIRECTORY) {
            try {
                recursiveFolderSize(prefix + entry.name);
            } catch (const Poco::Exception&) {
                // a folder that cannot be read is left out
            }
        } else if (entry.kind == Platform::FolderEntry::KIND_FILE) {
            _sizeCounter += entry.size;
        }
        return true;
        },
        Platform::FolderReader::DETAIL_ENTRY);
}

void UserManager::onGetAppRootSize(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetAppRootSize")) return;
    _sizeCounter = 0;
    try {
        recursiveFolderSize(_appRoot);
    } catch (const Poco::Exception& e) {
        logger().error("Exception in " + qualified("onGetAppRootSize") + " " + e.displayText());
    }
    sendSyncResponse(message, "<profilesize><profiledata><size>" + std::to_string(_sizeCounter) +
                                  "</size>" +
                                  element("readablesize", Util::readableFileSize(_sizeCounter, 2)) +
                                  "</profiledata></profilesize>");
}

void UserManager::onStartAppRootBackup(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onStartAppRootBackup")) return;
    std::string reply = result("startprofilebackup", 0, std::string());
    if (_folderCopy && _folderCopy->activity().isRunning()) {
        sendSyncResponse(message, reply);
        return;
    }
    // A finished copy is stopped, waited for and deleted before the name is looked at.
    _folderCopy.reset();
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        const std::string destination = form.get("foldername");
        const Poco::File folder(destination);
        if (folder.exists() && folder.isDirectory()) {
            // A copy into the data root would walk into its own growing result; one into the
            // folder that holds the data root would be the data root itself.
            const bool insideRoot = Util::isPathInside(destination, _appRoot);
            if (!insideRoot &&
                Util::isPathInside(Util::FolderCopyActivity::copyTarget(_appRoot, destination),
                                   _appRoot)) {
                reply = result("startprofilebackup", 0,
                               tr("The folder holds the data root, which a copy there would "
                                  "replace. Choose another folder."));
            } else if (!insideRoot) {
                _folderCopy.reset(new Util::FolderCopyActivity(_appRoot, destination));
                _folderCopy->activity().start();
                reply = result("startprofilebackup", 1, std::string());
            }
        }
    } catch (...) {
        logger().error("Exception in " + qualified("onStartAppRootBackup"));
    }
    sendSyncResponse(message, reply);
}

void UserManager::onAppRootBackupStatus(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAppRootBackupStatus")) return;
    const bool running = _folderCopy && _folderCopy->activity().isRunning();
    sendSyncResponse(message, result("profilebackupstatus", running ? 1 : 0, std::string()));
}

}  // namespace System
}  // namespace Orvane
