#pragma once
// PorticoPlugin: the file-sharing plug-in's one service, "portico".

#include "PorticoCacheActivity.h"
#include "PorticoCompressFolderActivity.h"
#include "PorticoDB.h"
#include "PorticoForm.h"
#include "PorticoImageDB.h"

#include "orvane/dispatch/OpProcessor.h"
#include "orvane/dispatch/Service.h"
#include "orvane/message/AuthKey.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/replies/VirtualFS.h"
#include "orvane/util/ClientAttemptsTracker.h"
#include "orvane/util/ExpireCache.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Portico {

/// Keeps the shares (portico.db), serves the plug-in's resource archive and answers the
/// owner's share commands. Every message is handled on the deferred dispatcher's thread, one
/// at a time; a web request always gets one answer, from its handler or, when the handler
/// ends without one, from the frame (the share error page for "share..." operations, the
/// result envelope with result 0 for the others).
class PorticoPlugin : public System::Service {
public:
    typedef void (PorticoPlugin::*Handler)(const void*, Data::MessagePtr&);
    /// One line of the operation table.
    struct Operation {
        const char* name;
        Handler handler;
    };
    /// The operation table, in the order it is filled.
    static const std::vector<Operation>& operations();

    PorticoPlugin();
    ~PorticoPlugin() override;

    /// Keeps the plug-in folder (ending with "/") and sets the image size tables.
    bool init(const std::string& folder) override;
    const std::string& name() const override { return _name; }
    /// Opens the databases, registers, loads the style sheet, starts the minute timer, adds
    /// the translations and moves legacy users; false only when the data folder cannot be
    /// made.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Stops the timer and unregisters first (no handler runs afterwards), then releases the
    /// rest.
    bool shutdown() override;
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthSource level) const;
    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthRole level) const;
    /// The XML reply (200, "text/xml; charset=utf-8") to the web request.
    void sendSyncResponse(const Data::MessagePtr& request, const std::string& text);
    /// The plug-in's error page; the message and the product name HTML-escaped.
    std::string getErrorHTML(const std::string& message) const;
    std::string getBaseURL() const { return "/app/portico"; }
    std::string getShareURL() const { return getBaseURL() + "/share/"; }

    /// Appends the pictures (JPEG, PNG and camera RAW files by name) below the folder to the
    /// list, depth-first, each folder's in directory order; hidden entries are left out, a
    /// link is followed only to a target inside the folder and no folder is entered twice.
    /// Nothing for a folder directly below the root written without a final "/", or the
    /// root itself.
    static void recursiveListFolder(int shareID, const std::string& folder,
                                    std::vector<std::string>& list);

    /// Where the image pre-cache stands: no activity held, one working, or one held that has
    /// ended. Read on the handling thread, or while no message is being handled.
    enum class PreCacheState { None, Running, Finished };
    PreCacheState preCacheState() const
    {
        if (!_cacheActivity) return PreCacheState::None;
        return _cacheActivity->isRunning() ? PreCacheState::Running : PreCacheState::Finished;
    }
    /// Whether the running pre-cache has been asked to stop.
    bool preCacheStopRequested() const { return _cacheActivity && _cacheActivity->isStopped(); }

    /// The folder-zip activities, swept every minute: an abandoned one is told to abandon
    /// its zip and removed. The plug-in itself starts none.
    std::map<std::string, std::shared_ptr<CompressFolderActivity>>& zipActivities()
    {
        return _zips;
    }

    /// The customisation "PRODUCT_NAME", else "Orvane".
    static std::string getProductName();
    /// The customisation "PRODUCT_WEBSITE_URL", else empty: the product has no web address
    /// of its own.
    static std::string getProductWebsiteURL();
    int getThumbSizePx(int code) const;
    int getViewSizeWidthPx(int code) const;
    int getViewSizeHeightPx(int code) const;

    /// The share database (always present).
    const std::shared_ptr<PorticoDB>& database() const { return _db; }
    /// The image cache database; empty when imagecache.db was absent at start-up.
    const std::shared_ptr<PorticoImageDB>& imageDatabase() const { return _imageDB; }
    /// The page style text ("portico.css" of the resource archive).
    const std::string& pageStyle() const { return _css; }

    // The share pages. Every name, path and text is HTML-escaped where it is written and
    // percent-encoded (one path segment or query value) where it becomes an address; names
    // that differ only in case are two entries, ordered caselessly and then by bytes.

    /// The gallery page of the folder at `folderPath` (native), shown as `shareName` +
    /// "/" + `relativePath`; `accessMode` is carried into the tab links. Entries outside
    /// `shareLocation` (links leading out of the share), when it is given, are left out.
    std::string getThumbList(const std::string& folderPath, bool inSubfolder,
                             const std::string& shareName, const std::string& relativePath,
                             int viewSize, int thumbSize, const std::string& accessMode,
                             const std::string& shareLocation = std::string()) const;
    /// The list page of the folder, with the same arguments as the gallery page.
    std::string getFileList(const std::string& folderPath, bool inSubfolder,
                            const std::string& shareName, const std::string& relativePath,
                            const std::string& accessMode,
                            const std::string& shareLocation = std::string()) const;
    /// The music page: a player over the folder's "mp3"/"MP3" files.
    std::string getMusicList(const std::string& folderPath, const std::string& shareName,
                             const std::string& relativePath, const std::string& accessMode,
                             const std::string& shareLocation = std::string()) const;

    /// Answers the request with an HTML page ("text/html; charset=utf-8").
    void sendSyncHTTPResponse(const Data::MessagePtr& request, const std::string& html, int status);
    /// Answers the request with the file at `path` for the web server to stream ("SEND_FILE")
    /// and records the running download under the request's token. A path the system's file
    /// or path filters refuse gets the share error page, 404, and is not recorded.
    void sendChunkedFile(const Data::MessagePtr& request, System::MessageDispatcher* dispatcher,
                         const std::string& path, const std::string& fileName, int userID);
    /// The guest who may see the private share, or -1 after asking for credentials.
    int getShareUserID(const PorticoPtr& share, const Data::MessagePtr& message);
    /// True when the caller is a guest and one of the guest's shares, not expired, holds the
    /// path (isPathInside); `write` then gets the guest's write mode on the first such share
    /// in database order. Poco::SyntaxException for a validity period that does not read.
    bool doesGuestHaveAccess(const Data::MessagePtr& message, const std::string& path, bool& write);

private:
    // The frame.
    void handle(Data::MessagePtr& message);
    void serveResource(Data::MessagePtr& message);
    /// Posts a reply of the message being handled (handling thread only).
    void post(const Data::MessagePtr& reply);
    /// The three tests of the owner's commands; false after answering the refusal.
    bool ownerCheck(const Data::MessagePtr& message);
    /// Answers a request its handler left unanswered, as the frame's rule says.
    void answerUnanswered(const Data::MessagePtr& message);
    void migrateUsers();

    // The frame's own operations.
    void onGetStatus(const void*, Data::MessagePtr& message);
    void onTimer(const void*, Data::MessagePtr& message);

    // Share administration.
    void onGetShares(const void*, Data::MessagePtr& message);
    void onGetUsersForShare(const void*, Data::MessagePtr& message);
    void onGetAddUsersForShare(const void*, Data::MessagePtr& message);
    void onGetUserAccessForShare(const void*, Data::MessagePtr& message);
    void onSetUserAccessForShare(const void*, Data::MessagePtr& message);
    void onAddShare(const void*, Data::MessagePtr& message);
    void onUpdateShare(const void*, Data::MessagePtr& message);
    void onDeleteShare(const void*, Data::MessagePtr& message);
    void onAddUserToShare(const void*, Data::MessagePtr& message);
    void onDeleteUserFromShare(const void*, Data::MessagePtr& message);
    void onGetHistory(const void*, Data::MessagePtr& message);
    void onClearHistory(const void*, Data::MessagePtr& message);
    void onClearCache(const void*, Data::MessagePtr& message);

    // Settings and quick share.
    void onShowGS(const void*, Data::MessagePtr& message);
    void onSetShowGS(const void*, Data::MessagePtr& message);
    void onGetCustomHeader(const void*, Data::MessagePtr& message);
    void onSetCustomHeader(const void*, Data::MessagePtr& message);
    void onSetAllowPublicAccess(const void*, Data::MessagePtr& message);
    void onQuickShare(const void*, Data::MessagePtr& message);

    // Share links by e-mail.
    void onSendShareToEmail(const void*, Data::MessagePtr& message);
    void onGetURLForEmail(const void*, Data::MessagePtr& message);
    void onGetPrivateURLForEmail(const void*, Data::MessagePtr& message);

    // The image pre-cache.
    void onStartCaching(const void*, Data::MessagePtr& message);
    void onCancelCaching(const void*, Data::MessagePtr& message);
    void onImagePreCache(const void*, Data::MessagePtr& message);
    void onGetCachingStatus(const void*, Data::MessagePtr& message);
    void onCancelSync(const void*, Data::MessagePtr& message);
    /// Stops the pre-cache activity, waits until its thread has ended and drops it.
    void stopPreCache();

    // The share pages, downloads, uploads and guest checks.
    void onGetShare(const void*, Data::MessagePtr& message);
    void onGetSharedFolderSize(const void*, Data::MessagePtr& message);
    void getCurrentlyDownloadedFiles(const void*, Data::MessagePtr& message);
    void onSendFileComplete(const void*, Data::MessagePtr& message);
    void onStartUpload(const void*, Data::MessagePtr& message);
    void onFinishUpload(const void*, Data::MessagePtr& message);
    void onStartWebDAVReq(const void*, Data::MessagePtr& message);
    void onGetGuestShares(const void*, Data::MessagePtr& message);
    void onGetFileList(const void*, Data::MessagePtr& message);
    void onGetFSThumbImage(const void*, Data::MessagePtr& message);
    void onGetFile(const void*, Data::MessagePtr& message);
    void onDownloadFile(const void*, Data::MessagePtr& message);
    void onStartGuestUpload(const void*, Data::MessagePtr& message);
    void onCreateFolder(const void*, Data::MessagePtr& message);
    /// Sends the request itself, decided, back to the service (it answers the web request).
    void readdress(Data::MessagePtr& message, const std::string& service);
    /// The read decision of the query's path field, back to "UserManager", allowed or not.
    void decideRead(Data::MessagePtr& message, const char* field);
    /// The write decision of the form's "path", back to "explorer", allowed or not.
    void decideWrite(Data::MessagePtr& message, const PorticoForm& form);
    /// The guest known by the request (AuthKey or credentials with a permission on the
    /// share), or -1; never answers and counts no attempt.
    int identifyGuest(const PorticoPtr& share, const Data::MessagePtr& message) const;
    /// The upload answer: the page, the decision and the folder the web server stores into.
    void sendSyncHTTPUploadResponse(const Data::MessagePtr& request, const std::string& page,
                                    bool allow, const std::string& folder);
    /// The upload answer, not yet posted.
    Data::MessagePtr uploadResponse(const Data::MessagePtr& request, const std::string& page,
                                    bool allow, const std::string& folder);

    /// Whether the location may be shared: an existing folder or regular file that the
    /// owner's allowed paths hold and that is not, and does not hold, a protected folder
    /// (protectedFolders).
    static bool isShareableLocation(const std::string& location, bool checkAllowed);
    // The share page routing's answers.
    void answerShareFile(const Data::MessagePtr& message, const PorticoPtr& share,
                         const std::string& path, int userID);
    void answerShareImage(const Data::MessagePtr& message, const PorticoPtr& share,
                          const std::string& path, bool thumbnail, int userID);
    void answerShareFolder(const Data::MessagePtr& message, const PorticoPtr& share,
                           const std::string& folderPath, const std::string& relativePath);
    void addDownloadHistory(const PorticoPtr& share, const std::string& path, Poco::Int64 size,
                            int userID);
    /// The guest's user name, or the translation of "Anonymous".
    std::string historyUserName(int userID) const;

    /// "<shares>", the share's element (absolute form), "</shares>".
    static std::string sharesReply(const Portico& share, const std::string& meta = "");

    System::MessageDispatcher* _dispatcher;
    const std::string _name;
    std::string _folder;
    std::shared_ptr<PorticoDB> _db;
    std::shared_ptr<PorticoImageDB> _imageDB;
    std::shared_ptr<Util::VirtualFS> _resources;
    std::string _css;
    /// A download answered and not yet reported complete by the web server.
    struct RunningDownload {
        std::string path;
        std::string userName;
        Poco::Int64 size;
    };
    std::map<Poco::UUID, RunningDownload> _downloads;
    std::map<std::string, std::shared_ptr<CompressFolderActivity>> _zips;
    std::unique_ptr<Cache::CacheActivity> _cacheActivity;
    /// Wrong share credentials, counted per client address (relayed requests share one).
    Util::ClientAttemptsTracker _loginAttempts;
    /// The locations of shares without a size limit whose guests' upload parts were swept
    /// within the hour: an upload into such a share walks it only for that.
    Util::ExpireCache<std::string, bool> _sweptShares{3600 * 1000};
    std::unique_ptr<Data::GuestUserManager> _guests;
    int _cacheTotal;
    int _cacheCompleted;
    int _thumbSizes[3];
    int _viewSizes[2][2];
    System::OpProcessor<PorticoPlugin> _operations;

    // The message being handled and whether it has been answered (the handling thread's).
    const Data::Message* _current;
    bool _answered;
};

}  // namespace Portico
}  // namespace Orvane
