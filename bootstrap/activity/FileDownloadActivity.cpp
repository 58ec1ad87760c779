/*
 * Sends one file to a client as a series of posted replies, on a background thread. run calls
 * sendFile, which checks the file and posts it piece by piece, pausing in between to keep to the
 * profile's speed limit. PieceNum counts up from 1, and -1 marks the last piece. A failure before
 * the first piece becomes a single 404 or 500 reply; once a piece is out, no error reply follows.
 */
#include "orvane/activity/FileDownloadActivity.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/message/Exceptions.h"
#include "orvane/context/AccessTests.h"
#include "orvane/util/ContentDisposition.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/context/ProfileAccess.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace Orvane {
namespace Util {

namespace {

const char* const DOWNLOAD_METHOD_NAME = "Orvane::Util::FileDownloadActivity::run";
const char* const NOT_FOUND_TEXT = "Error: Cannot find file...";
const char* const UNREADABLE_TEXT = "Error: Cannot read file...";

}  // namespace

FileDownloadActivity::FileDownloadActivity(const Data::MessagePtr& request,
                                           const std::string& fileName,
                                           const std::string& originalFileName)
    : _activity(this, &FileDownloadActivity::run),
      _request(request),
      _fileName(fileName),
      _originalFileName(originalFileName),
      _disposition("attachment")
{
}

FileDownloadActivity::~FileDownloadActivity()
{
    // Ends the worker before the request and the file names it reads are destroyed.
    _activity.stop();
    _activity.join();
}

void FileDownloadActivity::addTagData(const std::string& name, const std::string& value)
{
    _tagData[name] = value;
}

std::string FileDownloadActivity::getTagData(const std::string& name) const
{
    const Data::VariantField* field = _tagData.find(name);
    return field ? field->getString() : std::string();
}

long FileDownloadActivity::pauseFor(int speedLimit, Data::AuthKey::AuthLocation location)
{
    if (location == Data::AuthKey::AUTH_LOCATION_LOCAL || speedLimit <= 0) return DEFAULT_PAUSE_MS;
    // The pause shrinks as the limit grows: 1000000 gives 512 ms, 2000000 gives 256 ms. Zero has
    // been excluded above, so the division is defined.
    return 512000000L / speedLimit;
}

void FileDownloadActivity::run()
{
    Poco::Logger& log = Poco::Logger::get("FileDownloadActivity");
    // posted is filled through a reference, so its value survives an exception out of sendFile.
    // end starts as UNREADABLE, so that an exception before the first piece leads to the 500
    // reply.
    bool posted = false;
    EarlyEnd end = EarlyEnd::UNREADABLE;
    try {
        end = sendFile(posted);
    } catch (const Poco::Exception& e) {
        log.error(std::string(DOWNLOAD_METHOD_NAME) + "Exception caught : " + e.message());
    } catch (const Orvane::Exception& e) {
        log.error(std::string(DOWNLOAD_METHOD_NAME) + "Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(DOWNLOAD_METHOD_NAME) + "Unknown Exception caught : ");
    }
    if (posted || end == EarlyEnd::NONE) return;
    try {
        postEarlyEnd(end);
    } catch (...) {
        log.error(std::string(DOWNLOAD_METHOD_NAME) + "Unknown Exception caught : ");
    }
}

FileDownloadActivity::EarlyEnd FileDownloadActivity::sendFile(bool& posted)
{
    // A name that is not allowed gets the same 404 as a file that does not exist.
    if (!isAllowedFile(_fileName)) return EarlyEnd::NOT_FOUND;

    const long pause = pauseFor(ProfileAccess::current()->networkSpeedLimit(),
                                _request->getAuthKey().authLocation());

    Poco::File file(_fileName);
    if (!file.exists() || !file.isFile()) return EarlyEnd::NOT_FOUND;
    const Poco::UInt64 size = file.getSize();
    std::ifstream in(_fileName, std::ios::in | std::ios::binary);
    if (!in) return EarlyEnd::UNREADABLE;

    if (size == 0) {
        // An empty file would not enter the loop below, so it goes out as one final piece without
        // data.
        postPiece(nullptr, 0, -1);
        posted = true;
        return EarlyEnd::NONE;
    }

    std::vector<char> buffer(static_cast<std::size_t>(
        std::min<Poco::UInt64>(size, static_cast<Poco::UInt64>(PIECE_SIZE))));
    Poco::UInt64 remaining = size;
    int pieceNum = 1;
    while (remaining > 0) {
        const std::size_t length = static_cast<std::size_t>(
            std::min<Poco::UInt64>(remaining, static_cast<Poco::UInt64>(PIECE_SIZE)));
        // Asks for exactly length bytes, so a file that shrank since getSize fails here, while
        // bytes added since then are not sent.
        if (!in.read(buffer.data(), static_cast<std::streamsize>(length)))
            return EarlyEnd::UNREADABLE;
        remaining -= length;
        // A file of three pieces is numbered 1, 2, -1; one that fits in a single piece has just
        // -1.
        postPiece(buffer.data(), length, remaining > 0 ? pieceNum : -1);
        posted = true;
        ++pieceNum;
        // Nothing is left to pace after the last piece.
        if (remaining == 0) break;
        // A false result from pause, or a logout, ends the download between pieces. NONE is
        // returned then, because pieces have already gone out.
        if (!_activity.pause(pause)) break;
        if (!ProfileAccess::current()->isProfileLoggedIn()) break;
    }
    return EarlyEnd::NONE;
}

Data::MessagePtr FileDownloadActivity::newReply(int status, const std::string& contentType,
                                                int pieceNum) const
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    // Carries over the proxy token of the request, which ties the reply to it.
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(_request));
    MessageUtil::addHTTPResponse(reply, status, contentType);
    (*reply)["SyncProxyService"]["PieceNum"] = Data::VariantField(pieceNum);
    return reply;
}

void FileDownloadActivity::postPiece(const char* bytes, std::size_t length, int pieceNum) const
{
    Data::MessagePtr reply = newReply(200, "application/octet-stream", pieceNum);
    Data::VariantRow& response = (*reply)[WebProtocol::kResponseRow];
    // The client is given the original name, not the name the file has on disk.
    response[WebProtocol::kContentDisposition] =
        contentDisposition(_disposition, _originalFileName);
    response[WebProtocol::kTransferEncoding] = std::string("chunked");
    if (length > 0) reply->setRawData(reinterpret_cast<const unsigned char*>(bytes), length);
    Orvane::Dispatcher()->postMessage(reply);
}

void FileDownloadActivity::postEarlyEnd(EarlyEnd why) const
{
    const bool missing = why == EarlyEnd::NOT_FOUND;
    const std::string body = missing ? NOT_FOUND_TEXT : UNREADABLE_TEXT;
    // With -1 this reply is the first and last piece at once.
    Data::MessagePtr reply = newReply(missing ? 404 : 500, "text/html", -1);
    reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    Orvane::Dispatcher()->postMessage(reply);
}

}  // namespace Util
}  // namespace Orvane
