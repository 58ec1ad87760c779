// The zipped-folder commands of the local command service: a folder is packed in the background
// ("startzip"), polled ("zipstatus"), sent by the web server ("downloadaszip") and deleted once
// sent ("SEND_FILE_COMPLETE") or given up ("abandonzip").

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/activity/CompressFolderActivity.h"
#include "orvane/context/AccessTests.h"
#include "orvane/message/Clock.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/util/ContentDisposition.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/URI.h>

#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::HTTP;
using Util::MessageUtil;

namespace {

// Archives lie in the folder they pack under this prefix; the zipper leaves them out.
const char* const kZipPrefix = "Orvane_Zip_";
// The name the browser saves an archive under.
const char* const kDownloadPrefix = "Orvane_Portico_";

}  // namespace

void UserManager::onStartZip(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onStartZip";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    std::string reply = HTTP::getXMLResult("startzip", false, std::string());
    try {
        // Tasks nobody has asked about for a minute are forgotten: their archives would
        // otherwise stay in the folders.
        for (auto it = _zipTasks.begin(); it != _zipTasks.end();) {
            if (it->second->isAbandoned()) {
                it->second->abandonZip();
                it = _zipTasks.erase(it);
            } else {
                ++it;
            }
        }

        std::string folder;
        Poco::URI::decode(form.get("path"), folder);
        // Only a folder inside the shares; a relative path or one of the listing's names for
        // the roots ("", "usbdrives") names no folder of its own.
        if (folder.empty() || folder[0] != '/' || !Util::isAllowedPath(folder, false)) {
            reply = HTTP::getXMLResult("startzip", false, "bad file path");
        } else {
            // Two tasks must never write one archive.
            Poco::Int64 time = Util::Clock::now().utcTime();
            while (_zipTasks.count(std::to_string(time))) ++time;
            const std::string id = std::to_string(time);
            std::shared_ptr<Util::CompressFolderActivity> task =
                std::make_shared<Util::CompressFolderActivity>(folder, kZipPrefix + id + ".zip");
            task->activity().start();
            _zipTasks[id] = task;
            reply = HTTP::getXMLResult("startzip", true, id);
        }
    } catch (const Poco::Exception& e) {
        logBracket(handler, e.what());
        reply = HTTP::getXMLResult("startzip", false, "path parameter required!");
    }
    sendSyncResponse(message, reply);
}

void UserManager::onZipStatus(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onZipStatus";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    std::string reply = HTTP::getXMLResult("zipstatus", true, std::string());
    try {
        const std::string id = form.get("id");
        const auto it = id.empty() ? _zipTasks.end() : _zipTasks.find(id);
        if (it != _zipTasks.end()) {
            // The state first: the names packed until it ended are then all in the message.
            const bool ended = !it->second->activity().isRunning();
            reply = HTTP::getXMLResult("zipstatus", ended, it->second->getMessage());
        }
    } catch (const Poco::Exception& e) {
        logBracket(handler, e.what());
        reply = HTTP::getXMLResult("zipstatus", false, "id of the zip task required!");
    }
    sendSyncResponse(message, reply);
}

void UserManager::answerNoZip(const Data::MessagePtr& request)
{
    const std::string body = HTTP::getXMLResult("downloadaszip", false, std::string());
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    reply->setFromService(_name);
    MessageUtil::addHTTPResponse(reply, 404, "text/xml; charset=utf-8");
    postReply(request, reply);
}

void UserManager::onDownloadAsZip(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onDownloadAsZip";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    bool answered = false;
    try {
        const std::string id = optional(form, "id");
        const auto it = id.empty() ? _zipTasks.end() : _zipTasks.find(id);
        if (it != _zipTasks.end()) {
            const std::shared_ptr<Util::CompressFolderActivity> task = it->second;
            // A job that ended without completing failed as surely as one that reports no
            // size; an abandoned task's archive is gone.
            const bool ended = task->isComplete() || !task->activity().isRunning();
            if (task->isComplete() && task->getFileSize() != -1 &&
                Poco::File(task->getFullPathToZip()).exists()) {
                task->downloadStarted(true);
                const std::string fileName = kDownloadPrefix + id + ".zip";
                Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
                MessageUtil::addSendFile(reply, task->getFullPathToZip(),
                                         HTTP::getHTTPContentType(fileName),
                                         Util::contentDisposition("inline", fileName), _name);
                answered = true;
                postReply(message, reply);
                _zipTasks.erase(it);
            } else if (ended) {
                _zipTasks.erase(it);
            }
        }
    } catch (const Poco::Exception& e) {
        logBracket(handler, e.what());
    }
    // Nothing to send yet, or never: answered at once (the browser polls "zipstatus").
    if (!answered) answerNoZip(message);
}

void UserManager::onSendFileComplete(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSendFileComplete")) return;
    try {
        const std::string path =
            (*message)[Util::WebProtocol::kRequestRow][Util::WebProtocol::kFilePath].getString();
        if (path.find(kZipPrefix) != std::string::npos) {
            logger().trace("Removing Zip :" + path);
            Poco::File file(path);
            if (file.exists()) file.remove(false);
        }
    } catch (...) {
    }
}

void UserManager::onAbandonZip(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAbandonZip")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    std::string reply = HTTP::getXMLResult("abandonzip", true, std::string());
    try {
        const std::string id = optional(form, "id");
        if (id.empty()) {
            reply = HTTP::getXMLResult("abandonzip", false, "id of the zip task is required!");
        } else {
            const auto it = _zipTasks.find(id);
            if (it != _zipTasks.end()) it->second->abandonZip();
        }
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

}  // namespace System
}  // namespace Orvane
