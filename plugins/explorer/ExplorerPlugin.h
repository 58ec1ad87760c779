#pragma once
// ExplorerPlugin: the explorer plug-in's one service, "explorer": the owner's file
// operations for the browser interface, and the upload pre-check.

#include "orvane/activity/FolderCopyActivity.h"
#include "orvane/dispatch/OpProcessor.h"
#include "orvane/dispatch/Service.h"
#include "orvane/message/AuthKey.h"
#include "orvane/util/ExpireCache.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Explorer {

/// Creates folders, renames, moves, deletes and copies (in the background, one copy at a
/// time) in the owner's allowed folders, and tells the web server whether an upload may be
/// stored into a folder. An allowed upload's parts are kept apart for their uploader until
/// each is whole, so that a cut upload leaves nothing under the file's name and an existing
/// file is never written; what a cut upload left waits for its uploader's resume by offset,
/// and goes once unchanged for longer than the setting "UploadPartKeepHours" (24). A guest's
/// "createfolder" and "START_UPLOAD" are first decided by the file-sharing plug-in. Every message
/// is handled on the deferred dispatcher's thread, one at a time; every request of the operation
/// table is answered, by its handler or, when an error leaves the handler, by the frame with the
/// result envelope (operation, 0).
class ExplorerPlugin : public System::Service {
public:
    typedef void (ExplorerPlugin::*Handler)(const void*, Data::MessagePtr&);
    /// One line of the operation table.
    struct Operation {
        const char* name;
        Handler handler;
    };
    /// The operation table, in the order it is filled.
    static const std::vector<Operation>& operations();

    ExplorerPlugin();
    ~ExplorerPlugin() override;
    ExplorerPlugin(const ExplorerPlugin&) = delete;
    ExplorerPlugin& operator=(const ExplorerPlugin&) = delete;

    /// Keeps the plug-in folder (made to end with "/"); always true.
    bool init(const std::string& folder) override;
    const std::string& name() const override { return _name; }
    /// Registers with the dispatcher and adds the "explorer" translations.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Removes the translations and unregisters (no handler runs afterwards), then stops a
    /// held copy and waits for it at most the setting "ExplorerCopyStopWaitMs" (5000 ms); a
    /// copy still running then is handed to the copy keeper.
    bool shutdown() override;
    /// Every request is answered: an operation outside the table (but for the notices) with
    /// the failure envelope, at once.
    void onMessage(const void* sender, Data::MessagePtr& message) override;
    /// The operations of the table.
    bool takesOperation(const std::string& operation) const override;

    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthRole level) const;
    bool onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthSource level) const;
    /// The XML reply (200, "text/xml; charset=utf-8") to the web request.
    void sendSyncResponse(const Data::MessagePtr& request, const std::string& text);

    /// Whether a copy is held and still running.
    bool isCopying() const;

    /// A name the client gives to an entry of a folder: not empty, not "." or "..", without
    /// "/" or NUL, so that it names an entry of that folder and nothing else, and no longer
    /// than a file name may be (NAME_MAX bytes).
    static bool isEntryName(const std::string& name);
    /// Which of those rules `name` breaks, as the refusal's text (untranslated); "" when it
    /// breaks none.
    static std::string entryNameRefusal(const std::string& name);

private:
    /// How the frame's checks ended.
    enum class Admission {
        Proceed,       ///< go on with the operation
        Done,          ///< answered, or handed to the guest decision
        GuestRefused,  ///< a guest came back with "ALLOW" 0
    };

    void handle(Data::MessagePtr& message);
    /// Posts on the kept dispatcher; a reply marks the message being handled as answered.
    void post(const Data::MessagePtr& message);
    /// The source, guest, role and profile checks, in this order; `guests` for the two
    /// operations guests may use.
    Admission admit(Data::MessagePtr& message, bool guests);
    /// Answers the envelope of `type` (message translated).
    void answer(const Data::MessagePtr& request, const std::string& type, bool success,
                const std::string& message);
    /// The upload pre-check's reply; a non-empty `uploader` keeps the upload's parts apart
    /// for that uploader.
    void answerUpload(const Data::MessagePtr& request, const std::string& text, bool allowed,
                      const std::string& folder, const std::string& uploader = std::string());
    /// The key the upload's parts are kept under: "owner", or "guest " and the guest's id
    /// (as the file-sharing plug-in keys them); "" for a guest not known.
    static std::string uploaderOf(const Data::MessagePtr& message);
    /// Removes the unfinished upload parts in `folder` left unchanged too long, at most once an
    /// hour for a folder.
    void sweepKeptParts(const std::string& folder);
    /// Stops, waits for and releases the held copy; a copy that does not end within `bound`
    /// goes to the copy keeper.
    void releaseCopy(std::chrono::milliseconds bound);
    /// Logs an error caught in a handler's guarded section.
    static void logCaught(const char* handler, const char* kind, const std::string& text);
    /// Runs a handler's guarded section: what it throws is logged and swallowed, so that the
    /// reply prepared so far is sent.
    template <class Body>
    static void guarded(const char* handler, Body body);

    void onCreateFolder(const void*, Data::MessagePtr& message);
    void onRenameFile(const void*, Data::MessagePtr& message);
    void onRenameOrMove(const void*, Data::MessagePtr& message);
    void onDeleteFile(const void*, Data::MessagePtr& message);
    void onCopyFile(const void*, Data::MessagePtr& message);
    void onCopyFileStatus(const void*, Data::MessagePtr& message);
    void onUploadFile(const void*, Data::MessagePtr& message);

    System::MessageDispatcher* _dispatcher;
    const std::string _name;
    std::string _folder;
    std::unique_ptr<Util::FolderCopyActivity> _copy;
    System::OpProcessor<ExplorerPlugin> _operations;
    /// The folders whose unfinished upload parts were looked at within the hour.
    Util::ExpireCache<std::string, bool> _sweptFolders{3600 * 1000};

    // The message being handled and whether it has been answered or handed on (the handling
    // thread's).
    const Data::Message* _current;
    bool _answered;
};

}  // namespace Explorer
}  // namespace Orvane
