// "START_UPLOAD", "FINISH_UPLOAD" and "skipupload": a transaction's files reach the client's
// stage folder, and the server counts each confirmed one.

#include "SyncServerPlugin.h"

#include "orvane/context/AccessTests.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/util/PathContainment.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

namespace Orvane {
namespace SyncServer {

namespace Web = Util::WebProtocol;

namespace {

// The reply texts of onStartUpload(); the one chosen becomes the raw data of its answer.
const char* const kUploadOK = "Upload Succeeded";
const char* const kUploadRefused = "Upload into this directory not permitted";
const char* const kUploadBadParams = "Upload Failed: Bad Params";

/// Whether `path` is an existing folder that the platform lets uploads into.
bool isUploadFolder(const std::string& path)
{
    try {
        Poco::File folder(path);
        // The order matters: isDirectory() throws for a missing path, so existence is tested
        // first. A throw from any of the tests ends as a plain refusal.
        return folder.exists() && folder.isDirectory() && Util::isAllowedPath(path, true);
    } catch (const std::exception&) {
        return false;  // a path filter that does not compile allows nothing
    }
}

}  // namespace

// Past the gate, each request gets one reply with HTTP status 200, a refused one too; the outcome
// is told by the text and by the kAllow field. The text starts as "Bad Params" and moves on as the
// request passes each step, so an early failure leaves the right answer in place.
void SyncServerPlugin::onStartUpload(const void*, Data::MessagePtr& message)
{
    if (!syncGate(message)) return;
    std::string path;
    std::string status = kUploadBadParams;
    bool permitted = false;
    bool havePath = false;
    try {
        path = requestForm(message).get("path");
        havePath = true;
    } catch (const std::exception&) {
        path.clear();
    }
    if (havePath) {
        status = kUploadRefused;
        // Uploads of the sync application go into the stage folder only; a path outside it
        // is refused before any folder is made.
        const Util::FolderBounds inStage(stageFolder());
        // An empty path or one outside the stage skips this block, so the status stays "not
        // permitted" and no folder is made.
        if (!path.empty() && inStage.contains(path)) {
            try {
                Poco::File(path).createDirectories();
            } catch (const Poco::Exception&) {
                // Answered below by the folder's absence.
            }
            bool made = false;
            try {
                // createDirectories() raises nothing when the folder already exists, so success is
                // judged by looking for the path, whether it was just made or was there before.
                made = Poco::File(path).exists();
            } catch (const Poco::Exception&) {
                made = false;
            }
            if (!made)
                Poco::Logger::get("Sync").error("Failed creating syncserver data directory!");
            // Tested again once made: a link created meanwhile does not lead out.
            permitted = isUploadFolder(path) && inStage.contains(path);
        }
        if (permitted) status = kUploadOK;
    }

    Data::MessagePtr reply = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    // The reply is a new message, so it has to take over the request's proxy token to be matched
    // with the waiting request.
    Util::MessageUtil::addSyncProxy(reply, Util::MessageUtil::getSyncProxyToken(message));
    reply->setRawData(reinterpret_cast<const unsigned char*>(status.data()), status.size());
    (*reply)[Web::kResponseRow][Web::kAllow] = permitted ? 1 : 0;
    (*reply)[Web::kResponseRow][Web::kDirName] = path;
    Util::MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
    post(reply);
}

// Adds an entry to _uploads for a file that has arrived. Only a failed authentication is answered;
// a counted notice and one without both fields get no reply.
void SyncServerPlugin::onFinishUpload(const void*, Data::MessagePtr& message)
{
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI)) {
        Poco::Logger::get("Sync").error("Authentication Failed.");
        sendSyncResponse(
            message, Util::HTTP::getXMLResult("Authentication Failed", 0,
                                              Orvane::PoManager()->getTranslation("Bad Source")));
        return;
    }
    try {
        Data::VariantRow& request = (*message)[Web::kRequestRow];
        if (!request.hasField(Web::kUploadFilePath) || !request.hasField(Web::kUploadFileSize))
            return;
        UploadedFile upload;
        upload.path = request[Web::kUploadFilePath].getString();
        upload.size = request[Web::kUploadFileSize].getInt64();
        _uploads.push_back(upload);
        Poco::Logger::get("Sync").trace("FSS Upload OK : " + upload.path);
        // Comes last, so a field that cannot be read leaves both the list and the lock as they
        // were.
        _lock.refresh(std::string());
    } catch (...) {
        // A notice nobody waits for: nothing is counted.
    }
}

// Tells the client whether a file is already staged and need not be sent again. The result is 1
// only if the name is valid, the lock accepts the client's session and a regular file of the
// stated size lies in that client's stage folder; otherwise it is 0.
void SyncServerPlugin::onSkipUpload(const void*, Data::MessagePtr& message)
{
    if (!syncGate(message)) return;
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.trace("Orvane::SyncServer::SyncServerPlugin::onSkipUpload");
    std::string answer = Util::HTTP::getXMLResult("skipupload", 0, std::string());
    try {
        const Poco::Net::HTMLForm form = requestForm(message);
        const std::string fullPath = form.get("fullpath");
        const std::string sizeText = form.get("size");
        // Text that is no number throws here and reaches the outer handler, so the answer stays 0.
        const Poco::Int64 size = Poco::NumberParser::parse64(sizeText);
        const std::string name = form.get("name");
        // The name becomes part of a folder path below, so it is checked before that path is
        // built.
        if (!isClientName(name)) throw Poco::InvalidArgumentException("name", name);
        if (_lock.refresh(name, loginSession(message))) {
            const std::string stage = clientStageFolder(name);
            const std::string file = stage + "/" + nativePath(fullPath);
            try {
                Poco::File staged(file);
                // Both containment tests run before the disk is asked about the file: the file
                // must lie in the client's folder, and that folder in the common stage. The size
                // is unsigned and is cast to compare with the parsed one, so a negative request
                // matches nothing.
                if (Util::isPathInside(file, stage) && Util::isPathInside(stage, stageFolder()) &&
                    staged.exists() && staged.isFile() &&
                    static_cast<Poco::Int64>(staged.getSize()) == size) {
                    // Goes into the list that onFinishUpload() fills, so a skipped file counts
                    // like an uploaded one. The path is kept as the client sent it, not in its
                    // native form.
                    _uploads.push_back(UploadedFile{fullPath, size});
                    answer = Util::HTTP::getXMLResult("skipupload", 1, std::string());
                    log.trace("File Present in Stage: " + fullPath +
                              " size: " + std::to_string(size));
                }
            } catch (const Poco::Exception&) {
                log.trace("FSS: Exception checking Skip Upload File: " + file);
            }
        }
    } catch (...) {
        log.trace("FSS: Exception processing Skip Upload File ");
    }
    sendSyncResponse(message, answer);
}

}  // namespace SyncServer
}  // namespace Orvane
