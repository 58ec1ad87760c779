#pragma once
// PorticoPlugin: the file-sharing plug-in's one service, "portico".

#include "PorticoDB.h"
#include "PorticoImageDB.h"

#include "orvane/activity/CompressFolderActivity.h"
#include "orvane/dispatch/OpProcessor.h"
#include "orvane/dispatch/Service.h"
#include "orvane/message/AuthKey.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/replies/VirtualFS.h"
#include "orvane/util/ClientAttemptsTracker.h"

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
    /// The customisation "PRODUCT_NAME", else "Orvane".
    static std::string getProductName();
    /// The customisation "PRODUCT_WEBSITE_URL", else "https://orvane.invalid/".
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

    // The share pages, downloads, uploads, guest checks and image pre-cache: their requests
    // are answered by the frame's rule until they are built.
    void onGetShare(const void*, Data::MessagePtr& message);
    void onStartCaching(const void*, Data::MessagePtr& message);
    void onCancelCaching(const void*, Data::MessagePtr& message);
    void onImagePreCache(const void*, Data::MessagePtr& message);
    void onGetCachingStatus(const void*, Data::MessagePtr& message);
    void onGetSharedFolderSize(const void*, Data::MessagePtr& message);
    void getCurrentlyDownloadedFiles(const void*, Data::MessagePtr& message);
    void onSendFileComplete(const void*, Data::MessagePtr& message);
    void onCancelSync(const void*, Data::MessagePtr& message);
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

    /// Whether the location may be shared: an existing folder or regular file that the
    /// owner's allowed paths hold.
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
    std::map<std::string, std::shared_ptr<Util::CompressFolderActivity>> _zips;
    /// Wrong share credentials, counted per client address (relayed requests share one).
    Util::ClientAttemptsTracker _loginAttempts;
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
