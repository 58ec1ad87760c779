// The installed and the installable plug-ins, installing one from the plug-in list or from an
// uploaded archive, and a plug-in's icon.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "PluginCommandSupport.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/runner/Manifest.h"
#include "orvane/runner/SystemPatcher.h"
#include "orvane/runner/UpdateManager.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/PathUtil.h"
#include "runner/PluginFolders.h"
#include "usermanager/PluginArchive.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;
using namespace PluginCommandSupport;

namespace {

/// The work file of an uploaded archive, in the working folder.
const char* const kUploadZip = "upload.zip";
// The two possible bodies of the upload's reply. The HTTP status is 200 in both cases, so the
// caller can tell them apart only by this text.
const char* const kZipOK = "Zip Install OK";
const char* const kZipFailed = "Zip Install Failed";
const char* const kDefaultIcon = "standard/orvane.png";
/// What an uploaded archive may expand to unless "MaxGZipInflatedSize" says more: 256 MiB, or
/// 20 times the archive's size when that is more.
const Poco::UInt64 kDefaultExpandedBytes = 256ull << 20;
const Poco::UInt64 kExpansionFactor = 20;

/// The reply of "installnewplugin": the result envelope without its message element.
std::string installReply(int number)
{
    // The type element reads "installplugin", not the name of the command; a client that matches
    // replies by type relies on this text.
    return "<commands><command><type>installplugin</type><result>" + std::to_string(number) +
           "</result></command></commands>";
}

/// True for a name that may become a folder of its own: not empty, no "/", not "." or "..".
bool isFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

/// The most bytes the archive `archiveBytes` long may expand to.
Poco::UInt64 expansionLimit(Poco::UInt64 archiveBytes)
{
    Poco::UInt64 limit = kDefaultExpandedBytes;
    try {
        const int setting = Orvane::Settings()->getInt("MaxGZipInflatedSize", 0);
        // A positive setting replaces the default even when it is smaller. Zero, a negative number
        // or a value that cannot be read keeps the default.
        if (setting > 0) limit = static_cast<Poco::UInt64>(setting);
    } catch (const Poco::Exception&) {
    }
    // With the default, an archive of 10 MiB may expand to 256 MiB, as 20 times its size is only
    // 200 MiB, while one of 20 MiB may expand to 400 MiB. With a setting of 100 MiB the first
    // would get 200 MiB.
    return std::max(limit, archiveBytes * kExpansionFactor);
}

/// A reply the handler builds itself: "SYNC" to "SyncProxyService" with status 200.
Data::MessagePtr fileReply()
{
    return Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
}

}  // namespace

// Lists the program's plug-ins first and then those of the profile's root folder, both in one
// plugins element. A folder that does not exist adds nothing.
void UserManager::onGetPluginList(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetPluginList")) return;
    std::ostringstream out;
    out << "<plugins>";
    loadPlugins(Patch::programPluginsFolder(), out);
    loadPlugins(_profiles->getProfileRootDir() + separator() + "plugins" + separator(), out);
    out << "</plugins>";
    sendSyncResponse(message, out.str());
}

void UserManager::onGetNewPluginList(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetNewPluginList")) return;
    std::string reply = "<plugins>";
    // Without a configured address the reply is an empty plugins element, the same as when nothing
    // is offered; only the log tells the two apart.
    if (_pluginListURL.empty()) {
        logger().error("LoadURL: Invalid Plugin List URL specified.");
    } else {
        std::vector<Plugin::Manifest::ManifestData> offered;
        _updates->getInstallablePlugins(_pluginListURL, offered);
        for (const Plugin::Manifest::ManifestData& p : offered) {
            reply += "<plugin><baseurl>" + Util::EncodeString(p.BaseURL) + "</baseurl><version>" +
                     p.Version + "</version><minversion>" + p.CompatibleVersion +
                     "</minversion><homepageurl>" + Util::EncodeString(p.HomePageURL) +
                     "</homepageurl><name>" + Util::EncodeString(p.Name) + "</name><displayname>" +
                     Util::EncodeString(p.DisplayName) + "</displayname><description>" +
                     Util::EncodeString(p.Description) + "</description><vendor>" +
                     Util::EncodeString(p.Vendor) +
                     "</vendor><caninstall>yes</caninstall></plugin>";
        }
    }
    sendSyncResponse(message, reply + "</plugins>");
}

// The reply waits until the installation has ended. This handler does not start the plug-in
// itself: if it is still unloaded at the next list pass, that pass marks it as suspended, and the
// resume command can then start it.
void UserManager::onInstallNewPlugin(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onInstallNewPlugin")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    if (!form.has("pluginurl") || !form.has("pluginname")) {
        sendSyncResponse(message, installReply(0));
        return;
    }
    const std::string url = sanitized(form.get("pluginurl"));
    const std::string name = sanitized(form.get("pluginname"));
    // The name becomes a folder of the program's plug-ins folder, and nothing else.
    if (!isFolderName(name)) {
        logger().error("Invalid plugin name : " + name);
        sendSyncResponse(message, installReply(0));
        return;
    }
    // Joined without a separator, so programPluginsFolder() has to end in one.
    const std::string folder = Patch::programPluginsFolder() + name;
    // A running update blocks only a plug-in whose folder already exists; a new folder can be
    // installed beside it.
    if (pluginUpdateRunning() && Poco::File(folder).exists()) {
        logger().information("Plugin update in progress, refusing installnewplugin " + folder);
        sendSyncResponse(message, installReply(0));
        return;
    }
    logger().information("Installing new plugin " + name + " from " + url);
    // installPlugin takes an event, and this handler never sets the one it passes.
    Poco::Event unsignalled;
    if (!Patch::SystemPatcher().installPlugin(folder, url, unsignalled)) {
        logger().error("Unable to Install ");
        recordActivity(_activities.get(), Data::Activity::LEVEL_WARNING,
                       Data::Activity::SOURCE_PLUGIN, "Failed to install plugin: " + name);
        sendSyncResponse(message, installReply(0));
        return;
    }
    logger().information("Installed successfully!");
    recordActivity(_activities.get(), Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_PLUGIN,
                   name + " App Installed");
    Plugin::Manifest manifest;
    // The plug-in counts as installed by now: an unreadable manifest only skips its install
    // actions, and the reply is still 1.
    if (manifest.loadData(folder + separator() + "manifest.xml", false))
        manifest.processActions("post", "install", folder);
    else
        logger().information(
            "------------- ProcessActions: Skipping [post install] Bad Manifest in Path : " +
            folder);
    sendSyncResponse(message, installReply(1));
}

// Takes each part of the multipart body in turn: writes it to the work file, unpacks it into the
// program's plug-ins folder and removes the file. The first failure ends the loop and turns the
// reply into the failure text, but parts unpacked before it stay in place.
void UserManager::onInstallZip(const void*, Data::MessagePtr& message)
{
    static const char* const kHandler = "onInstallZip";
    if (!passesGate(message, kHandler)) return;
    std::string reply = kZipOK;
    if (pluginUpdateRunning()) {
        logger().information("Plugin update in progress, refusing installzip");
        reply = kZipFailed;
    } else {
        try {
            // The stream reads straight from the message's own buffer and copies nothing, so the
            // message must outlive the reader.
            Poco::MemoryInputStream body(reinterpret_cast<const char*>(message->getRawData()),
                                         static_cast<std::size_t>(message->getRawDataLen()));
            // Given no boundary, the reader takes it from the start of the body, which therefore
            // must begin with the boundary line.
            Poco::Net::MultipartReader reader(body);
            while (reader.hasNextPart()) {
                Poco::Net::MessageHeader header;
                reader.nextPart(header);
                Poco::UInt64 size = 0;
                {
                    std::ofstream out(kUploadZip, std::ios::binary | std::ios::trunc);
                    if (!out) throw Poco::CreateFileException(kUploadZip);
                    size = Poco::StreamCopier::copyStream64(reader.stream(), out);
                    // Closed by hand so that the last buffered bytes are written and the check
                    // below sees a failure, such as a full disk; the destructor would hide it.
                    out.close();
                    if (!out) throw Poco::WriteFileException(kUploadZip);
                }
                std::ifstream archive(kUploadZip, std::ios::binary);
                if (!archive) throw Poco::OpenFileException(kUploadZip);
                // The number of bytes just copied sets the expansion limit, so each part is
                // measured by its own size.
                PluginArchive::unpack(archive, Patch::programPluginsFolder(), expansionLimit(size),
                                      logger());
                // Closed before the removal, because Windows does not delete a file that is still
                // open. After an exception the work file stays behind, and the next upload
                // overwrites it.
                archive.close();
                Poco::File(kUploadZip).remove();
            }
        } catch (const Poco::Exception& e) {
            logger().error(qualified(kHandler) +
                           " Caught UnHandled std::exception : " + e.displayText());
            reply = kZipFailed;
        } catch (const std::exception& e) {
            logger().error(qualified(kHandler) + " Caught UnHandled std::exception : " + e.what());
            reply = kZipFailed;
        } catch (...) {
            logger().error(qualified(kHandler) + " Caught UnHandled Unknown Exception ");
            reply = kZipFailed;
        }
    }
    Data::MessagePtr answer = fileReply();
    answer->setFromService(name());
    answer->setRawData(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    Util::MessageUtil::addHTTPResponse(answer, 200, "text/html; charset=utf-8");
    postReply(message, answer);
}

// Answers with the plug-in's own icon or, when the path is refused or the loading throws, with the
// standard one.
void UserManager::onGetPluginIcon(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetPluginIcon")) return;
    Data::MessagePtr answer = fileReply();
    bool served = false;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // A form without "pluginpath" makes get() throw, and the catch blocks below then lead to
        // the standard icon.
        const std::string path = Util::convertPathToNative(sanitized(form.get("pluginpath")));
        // Two dots anywhere in the path refuse it, even inside a name such as a..b, before
        // checkPluginPath is asked.
        if (!path.empty() && path.find("..") == std::string::npos &&
            _updates->checkPluginPath(path)) {
            const std::string type = form.has("type") ? form.get("type") : "medium";
            // Only "small" selects the background icon; any other type gets the ordinary one.
            Util::HTTP::loadFile(answer, path + (type == "small" ? "/iconbg.gif" : "/icon.gif"));
            // Reached only when loadFile has not thrown, so an exception leaves the flag false.
            served = true;
        }
    } catch (const Poco::Exception& e) {
        logger().error("Exception " + e.message());
    } catch (const std::exception& e) {
        logger().error(std::string("Exception ") + e.what());
    }
    if (!served) {
        // A fresh reply, so nothing that a failed load put into the first one is sent along.
        answer = fileReply();
        Util::HTTP::loadVfsFile(answer, kResources, kDefaultIcon);
    }
    // Every answer is status 200, a missing icon file too.
    const std::string type =
        (*answer)[Util::WebProtocol::kResponseRow][Util::WebProtocol::kContentType].getString();
    // The content type is read back from the reply that was just loaded, so setting the status
    // keeps the type that belongs to the icon.
    Util::MessageUtil::addHTTPResponse(answer, 200, type);
    postReply(message, answer);
}

}  // namespace System
}  // namespace Orvane
