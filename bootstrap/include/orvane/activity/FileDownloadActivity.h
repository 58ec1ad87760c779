#pragma once
// FileDownloadActivity: streams one file to a web request waiting in the sync proxy.

#include "orvane/activity/InterruptibleActivity.h"
#include "orvane/message/AuthKey.h"
#include "orvane/message/Message.h"
#include "orvane/message/VariantRow.h"

#include <string>

namespace Orvane {
namespace Util {

/// A background job that answers the request (by its row "SyncProxyService", field "Token")
/// with the content of one file, in replies to "SyncProxyService"/"SYNC" of at most
/// 512,000 bytes each: status 200, "application/octet-stream", "Content-Disposition" (the
/// disposition type and the original file name), "TransferEncoding" "chunked", and
/// "PieceNum" 1, 2, ... with -1 on the last piece (a 0-byte file gives one empty reply -1).
/// Between pieces it pauses so that one piece per pause amounts to the owner's network
/// speed limit (200 ms without one, and always for local requests); it ends after the
/// current piece when stopped or when the profile logs out. A job that ends before its
/// first piece still answers once, numbered -1: 404 "Error: Cannot find file..." when the
/// file is refused by isAllowedFile or missing, 500 when it cannot be read. A job that ends
/// early later sends nothing more, so a truncated download never looks complete. Runs on
/// the default thread pool; deleting the object stops the job and waits until its thread
/// has left it.
class FileDownloadActivity {
public:
    /// The largest piece, in bytes.
    static const int PIECE_SIZE = 512000;
    /// The pause between pieces without a speed limit, in milliseconds.
    static const long DEFAULT_PAUSE_MS = 200;

    /// Keeps the request, the file's path and the name announced to the browser; the
    /// disposition is "attachment". Does not start.
    FileDownloadActivity(const Data::MessagePtr& request, const std::string& fileName,
                         const std::string& originalFileName);
    /// Stops the job (ending a pause at once) and waits until it has returned.
    virtual ~FileDownloadActivity();
    FileDownloadActivity(const FileDownloadActivity&) = delete;
    FileDownloadActivity& operator=(const FileDownloadActivity&) = delete;

    /// The activity: start, running state, stop, wait.
    InterruptibleActivity<FileDownloadActivity>& activity() { return _activity; }

    /// Replaces the disposition type ("attachment"); set before the job starts.
    void setContentDisposition(const std::string& disposition) { _disposition = disposition; }
    /// The file's path on disk.
    std::string getFileName() const { return _fileName; }
    /// The name announced to the browser.
    std::string getOriginalFileName() const { return _originalFileName; }
    /// Stores a text under the name (replacing an earlier one), for the owner's bookkeeping.
    void addTagData(const std::string& name, const std::string& value);
    /// The text stored under the name; "" when none is.
    std::string getTagData(const std::string& name) const;

    /// The pause between pieces: 200 ms for a local request or without a limit (0 or
    /// negative), else 512,000,000 divided by the limit in bytes per second, truncated.
    static long pauseFor(int speedLimit, Data::AuthKey::AuthLocation location);

protected:
    /// The job: sends the pieces, logging failures on "FileDownloadActivity".
    void run();

private:
    /// Why a job ended before its first piece.
    enum class EarlyEnd { NONE, NOT_FOUND, UNREADABLE };

    /// Sends the pieces; `posted` becomes true with the first reply.
    EarlyEnd sendFile(bool& posted);
    /// A reply of the request with status and content type, numbered `pieceNum`.
    Data::MessagePtr newReply(int status, const std::string& contentType, int pieceNum) const;
    /// The piece reply with every download header.
    void postPiece(const char* bytes, std::size_t length, int pieceNum) const;
    /// The one reply of a job that ended before its first piece.
    void postEarlyEnd(EarlyEnd why) const;

    InterruptibleActivity<FileDownloadActivity> _activity;
    const Data::MessagePtr _request;
    const std::string _fileName;
    const std::string _originalFileName;
    std::string _disposition;
    Data::VariantRow _tagData;
};

}  // namespace Util
}  // namespace Orvane
