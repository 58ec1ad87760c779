// The seven operations of the "explorer" service.

#include "ExplorerPlugin.h"

#include "ExplorerForm.h"

#include "orvane/context/AccessTests.h"
#include "orvane/context/LocalRequest.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/FileReplace.h"
#include "orvane/platform/FileModes.h"
#include "orvane/platform/FolderReader.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APIGuestUserManager.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

namespace Orvane {
namespace Explorer {

namespace Web = Util::WebProtocol;

namespace {

Poco::Logger& operationsLog() { return Poco::Logger::get("Explorer"); }

/// The form of the request's body (the message's raw data).
Poco::Net::NameValueCollection bodyForm(const Data::MessagePtr& message)
{
    // A null pointer cannot be made into a std::string, so a message without a body is read as a
    // form with no fields.
    const unsigned char* data = message->getRawData();
    if (!data) return readExplorerForm(std::string());
    return readExplorerForm(std::string(reinterpret_cast<const char*>(data),
                                        static_cast<std::size_t>(message->getRawDataLen())));
}

/// The form of the request's query text (field "HTTPRequest" of row "HTTPRequest").
Poco::Net::NameValueCollection queryForm(const Data::MessagePtr& message)
{
    // A missing row and a missing field both come out as empty text; the caller then sees empty
    // form values instead of an error.
    if (!message->getVariantTable().hasRow(Web::kRequestRow)) return readExplorerForm("");
    const Data::VariantField* query = (*message)[Web::kRequestRow].find(Web::kQuery);
    return readExplorerForm(query ? query->getString() : std::string());
}

// Callers append an entry name directly to the result, so every folder taken from a form goes
// through here first.
std::string withSeparator(const std::string& folder)
{
    std::string out;
    Util::addEndingSeparator(folder, out);
    return out;
}

/// Whether an entry is there, a symbolic link counted as itself (a dangling one too).
bool entryExists(const std::string& path)
{
    // The error_code overload does not throw. A lookup that fails, for example for lack of
    // permission, gives no known status and counts as no entry.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

/// The outcome of an operation, answered at the end.
struct Outcome {
    // Starts as a failure without a reason: a branch that matches no condition, or an exception,
    // is answered that way unless a message was set before.
    bool success = false;
    std::string message;
};

const char* const kHandlerPrefix = "Orvane::Explorer::ExplorerPlugin::";

}  // namespace

// Returns the reason a name is refused, or an empty string when it may be used. Passing means the
// name is one path component, so folder + name stays directly below the folder.
std::string ExplorerPlugin::entryNameRefusal(const std::string& name)
{
    if (name.empty()) return "Give a name.";
    if (name == "." || name == "..") return "Use a name other than \".\" and \"..\".";
    if (name.find('/') != std::string::npos) return "Use a name without \"/\".";
    // File system calls take C strings and would stop at the NUL, acting on a shorter name than
    // the one checked.
    if (name.find('\0') != std::string::npos) return "Use a name without NUL characters.";
    // The limit counts bytes, not letters: 128 letters of two bytes each make 256 bytes and are
    // refused where NAME_MAX is 255.
    if (name.size() > NAME_MAX)
        return "Use a name of at most 255 bytes (letters outside ASCII take two to four each).";
    return std::string();
}

bool ExplorerPlugin::isEntryName(const std::string& name) { return entryNameRefusal(name).empty(); }

void ExplorerPlugin::logCaught(const char* handler, const char* kind, const std::string& text)
{
    operationsLog().error(std::string(kHandlerPrefix) + handler + kind + text);
}

// Runs an operation's body and turns whatever it throws into a log line, so the handler still
// reaches its answer. Bodies set success as their last step, which leaves it false after an
// exception. As a template defined in this source file, it can be used only by code that sees this
// definition.
template <class Body>
void ExplorerPlugin::guarded(const char* handler, Body body)
{
    try {
        body();
    } catch (const Poco::Exception& e) {
        logCaught(handler, "Poco Exception caught : ", e.message());
    } catch (const Orvane::Exception& e) {
        logCaught(handler, "Orvane Exception caught : ", e.message());
    } catch (...) {
        logCaught(handler, "Unknown Exception caught : ", std::string());
    }
}

// A guest refusal is answered here as a plain failure, while Done returns without answering. The
// handlers that pass false to admit() go on only with Proceed.
void ExplorerPlugin::onCreateFolder(const void*, Data::MessagePtr& message)
{
    const Admission admission = admit(message, true);
    if (admission == Admission::Done) return;
    if (admission == Admission::GuestRefused) {
        answer(message, "createfolder", false, std::string());
        return;
    }
    const Poco::Net::NameValueCollection form = bodyForm(message);
    Outcome outcome;
    guarded("onCreateFolder", [&] {
        const std::string folder = withSeparator(form.get("path"));
        const std::string name = form.get("name");
        const std::string target = folder + name;
        if (!Util::isAllowedPath(folder, true)) {
            outcome.message = "New directory creation is not permitted in this folder";
        } else if (!isEntryName(name)) {
            outcome.message = entryNameRefusal(name);
        } else if (Poco::File(folder).exists() && !entryExists(target)) {
            // The parent exists and the name holds no slash, so this makes at most one new level.
            // A dangling link of that name already counted as taken.
            Poco::File(target).createDirectories();
            if (Poco::File(target).exists()) {
                Util::setCustomPermissions(target, true);
                outcome.success = true;
            } else {
                operationsLog().error("Failed creating Folder: " + target);
            }
        }
    });
    answer(message, "createfolder", outcome.success, outcome.message);
}

// Renames within one folder. A bad new name is answered with its reason, since the user typed it;
// a bad or missing old name, or a taken new one, gives a plain failure.
void ExplorerPlugin::onRenameFile(const void*, Data::MessagePtr& message)
{
    if (admit(message, false) != Admission::Proceed) return;
    const Poco::Net::NameValueCollection form = bodyForm(message);
    Outcome outcome;
    guarded("onRenameFile", [&] {
        const std::string folder = withSeparator(form.get("path"));
        const std::string name = form.get("name");
        const std::string newName = form.get("newname");
        const std::string source = folder + name;
        const std::string target = folder + newName;
        if (!Util::isAllowedPath(folder, true)) {
            outcome.message = "Rename is not permitted in this directory";
        } else if (!isEntryName(newName)) {
            outcome.message = entryNameRefusal(newName);
        } else if (isEntryName(name) && entryExists(source) && !entryExists(target)) {
            // A POSIX rename replaces an existing file without asking, which is why the target was
            // checked to be free first.
            Poco::File(source).renameTo(target);
            Util::setCustomPermissions(target, true);
            outcome.success = true;
        }
    });
    answer(message, "renamefile", outcome.success, outcome.message);
}

// Unlike onRenameFile this takes two whole paths, so each is split and both folders must be
// allowed. An empty folder part is refused, because a bare name would be resolved against the
// working directory of the process.
void ExplorerPlugin::onRenameOrMove(const void*, Data::MessagePtr& message)
{
    if (admit(message, false) != Admission::Proceed) return;
    const Poco::Net::NameValueCollection form = bodyForm(message);
    Outcome outcome;
    guarded("onRenameOrMove", [&] {
        const std::string from = form.get("fromname");
        const std::string to = form.get("toname");
        std::string fromName, fromFolder, toName, toFolder;
        Util::splitFolder(from, fromName, fromFolder);
        Util::splitFolder(to, toName, toFolder);
        if (!Util::isAllowedPath(fromFolder, true) || !Util::isAllowedPath(toFolder, true)) {
            outcome.message = "Rename or Move is not permitted in this directory";
        } else if (isEntryName(fromName) && isEntryName(toName) && !fromFolder.empty() &&
                   !toFolder.empty() && entryExists(from) && !entryExists(to)) {
            // A rename cannot cross file systems; such a move throws here and is answered as a
            // failure, with the source left in place.
            Poco::File(from).renameTo(to);
            Util::setCustomPermissions(to, true);
            outcome.success = true;
        }
    });
    answer(message, "renameormove", outcome.success, outcome.message);
}

// Deletion asks for more than the other operations: besides being admitted, a client that is not
// local needs remote administration switched on. This is settled before the form is read.
void ExplorerPlugin::onDeleteFile(const void*, Data::MessagePtr& message)
{
    if (admit(message, false) != Admission::Proceed) return;
    // The client's address decides, never the Host header it chose.
    if (!Util::isLocalRequest(message) && !API::ProfileManager::allowRemoteAdmin()) {
        operationsLog().error(std::string(kHandlerPrefix) +
                              "onDeleteFile Delete Files Not Allowed from remote locations ");
        answer(message, "deletefile", false,
               "Deletion is not permitted from remote locations and remote admin is not enabled");
        return;
    }
    const Poco::Net::NameValueCollection form = bodyForm(message);
    Outcome outcome;
    guarded("onDeleteFile", [&] {
        const std::string folder = withSeparator(form.get("path"));
        const std::string name = form.get("name");
        // With an empty name the target would be the folder itself, and with ".." its parent, so
        // isEntryName must pass before anything is removed.
        const std::string target = folder + name;
        if (!Util::isAllowedPath(folder, true)) {
            outcome.message = "Deletion is not permitted in this directory";
        } else if (isEntryName(name) && entryExists(target)) {
            // A symbolic link goes as a link, here and below a folder: what it points to stays.
            std::error_code error;
            std::filesystem::remove_all(target, error);
            // The removal reports through the error code, so it is rethrown for guarded() to log
            // with the path. Part of a folder's content may already be gone by then.
            if (error) throw Poco::FileException(target + ": " + error.message(), error.value());
            outcome.success = true;
        }
    });
    answer(message, "deletefile", outcome.success, outcome.message);
}

// Starts a copy in the background and answers at once: success means started, not finished. One
// copy runs at a time, and a request made during it is refused without a text. Clients follow the
// progress through onCopyFileStatus.
void ExplorerPlugin::onCopyFile(const void*, Data::MessagePtr& message)
{
    if (admit(message, false) != Admission::Proceed) return;
    if (isCopying()) {
        answer(message, "copyfile", false, std::string());
        return;
    }
    // The previous activity is kept after its copy ends. Its thread must be joined before the
    // object is destroyed, as the thread works on that object.
    if (_copy) {
        _copy->activity().stop();
        _copy->activity().join();
        _copy.reset();
    }
    const Poco::Net::NameValueCollection form = bodyForm(message);
    Outcome outcome;
    guarded("onCopyFile", [&] {
        const std::string path = form.get("path");
        const std::string name = form.get("name");
        const std::string copyTo = form.get("copyto");
        const std::string sourceFolder = withSeparator(path);
        const std::string source = sourceFolder + name;
        const std::string destination = withSeparator(copyTo);
        if (!isEntryName(name)) {
            // The default failure: the name must name an entry of the source folder.
        } else if (entryExists(destination + name)) {
            outcome.message = "Target location already exists. Delete Target first.";
        } else if (!Util::isAllowedPath(destination, true) ||
                   !Util::isAllowedPath(sourceFolder, true)) {
            outcome.message = "Copy into the destination directory is not permitted.";
        } else if (Poco::File(source).isDirectory() && Util::isPathInside(destination, source)) {
            // A folder copied into itself would keep meeting its own output: copying "/data/a" to
            // "/data/a/b" adds entries below the very tree being read.
            outcome.message = "Copy into the destination directory will be recursive";
        } else if (Poco::File(sourceFolder).exists() && Poco::File(copyTo).exists() &&
                   Poco::File(copyTo).isDirectory()) {
            _copy.reset(new Util::FolderCopyActivity(source, copyTo));
            _copy->activity().start();
            outcome.success = true;
        }
    });
    answer(message, "copyfile", outcome.success, outcome.message);
}

void ExplorerPlugin::onCopyFileStatus(const void*, Data::MessagePtr& message)
{
    if (admit(message, false) != Admission::Proceed) return;
    // The success flag carries "still copying" here. False says only that no copy is running, not
    // whether the last one worked.
    answer(message, "copyfilestatus", isCopying(), std::string());
}

// Decides whether an upload may go ahead and into which folder; the decision, the folder and the
// uploader's label go into the answer. The fields come from the query text, not from the body as
// in the other operations.
void ExplorerPlugin::onUploadFile(const void*, Data::MessagePtr& message)
{
    const Admission admission = admit(message, true);
    if (admission == Admission::Done) return;
    if (admission == Admission::GuestRefused) {
        answerUpload(message, "Upload into this directory not permitted", false, std::string());
        return;
    }
    const Poco::Net::NameValueCollection form = queryForm(message);
    std::string text;
    std::string folder;
    bool allowed = false;
    std::string uploader;
    try {
        // An empty label, given for a guest without a known id, makes the upload refused below. An
        // exception from this block ends in the "Bad Params" answer instead.
        uploader = uploaderOf(message);
        folder = withSeparator(form.get("path"));
        // The existence test must come before isDirectory(), because Poco throws when asked about
        // the type of a missing path.
        const Poco::File entry(folder);
        allowed = !uploader.empty() && entry.exists() && entry.isDirectory() &&
                  Util::isAllowedPath(folder, true);
        text = allowed ? "Upload Succeeded" : "Upload into this directory not permitted";
    } catch (...) {
        text = "Upload Failed: Bad Params";
        allowed = false;
    }
    if (allowed) sweepKeptParts(folder);
    answerUpload(message, text, allowed, folder, allowed ? uploader : std::string());
}

// Labels who uploads: everyone outside the guest role shares "owner", while a guest with id 12
// becomes "guest 12". The id keeps the labels of different guests apart.
std::string ExplorerPlugin::uploaderOf(const Data::MessagePtr& message)
{
    const Data::AuthKey& key = message->getAuthKey();
    if (key.authRole() != Data::AuthKey::AUTH_ROLE_GUEST) return "owner";
    const int id = API::GuestUserManager::getGuestUserID(key.authContext());
    return id == -1 ? std::string() : "guest " + std::to_string(id);
}

void ExplorerPlugin::sweepKeptParts(const std::string& folder)
{
    if (_sweptFolders.has(folder)) return;
    // Marked before the folder is read, so even a sweep that fails is not repeated while
    // _sweptFolders still holds the folder.
    _sweptFolders.add(folder, true);
    const int hours = Orvane::Settings()->getSettingOrDefault("UploadPartKeepHours").getInt();
    // Poco time differences are in microseconds: 24 hours give 24 * 3600 * 1000000 = 86400000000,
    // too much for 32 bits, hence the cast before multiplying. A negative setting counts as 0.
    const Poco::Timestamp::TimeDiff age =
        static_cast<Poco::Timestamp::TimeDiff>(std::max(hours, 0)) * 3600 *
        Poco::Timestamp::resolution();
    const std::string prefix = Web::kKeptPartPrefix;
    try {
        Platform::FolderReader::read(
            folder,
            [&](const Platform::FolderEntry& entry) {
            // Only names starting with the kept-part prefix are considered, so ordinary files in
            // the folder are left alone. A name shorter than the prefix simply does not match.
            if (entry.name.compare(0, prefix.size(), prefix) == 0)
                Util::removeUnheldOlderThan(folder + entry.name, age);
            return true;
            },
            Platform::FolderReader::DETAIL_KIND);
    } catch (...) {
        // A folder that cannot be read keeps what it holds until the next look.
    }
}

}  // namespace Explorer
}  // namespace Orvane
