// The stand-in of the plug-in "zuzevorizo" for the WebDAV suite. Its service "zuzevorizo"
// answers the WebDAV requests of application paths "/app/zuzevorizo/<mode>/<path>" by the
// mode, with the local path "/<path>" as the resource:
//   "write": allowed, writing allowed (ALLOW_WRITE 1), share name "testshare";
//   "read": allowed, writing not allowed (ALLOW_WRITE 0); "write2": ALLOW_WRITE 2;
//   "deny": ALLOW 0; "realm": authentication for the realm "Stand-in Realm";
//   "redirect": 302 to "/elsewhere"; "redirect-nowhere": 302 without LOCATION;
//   "silent": no reply at all.
// "START_UPLOAD" (the uploads of "/upload") is allowed into the folder named by the field
// "dir" of the upload's query, and refused (ALLOW 0) without one.
// Any other operation is answered as "read".
// Every "FINISH_UPLOAD" it receives is appended, as "path size share", to the file
// "finish-uploads.txt" in the folder of the file written.

#include "UploadStandIn.h"

#include "orvane/replies/WebProtocol.h"

#include <Poco/ClassLibrary.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

namespace {

namespace Web = Orvane::Util::WebProtocol;
using Orvane::Util::MessageUtil;

std::string text(Orvane::Data::MessagePtr& message, const std::string& field)
{
    Orvane::Data::VariantRow& row = (*message)[Web::kRequestRow];
    return row.hasField(field) ? row[field].getString() : std::string();
}

class ZuzevorizoStandIn : public StandIn::DispatchedService {
public:
    // Like an outside plug-in written to the plug-in headers alone, it does not declare its
    // operations (Service::takesOperation): the web server posts it every one, and the
    // operation's first part names how to answer.
    ZuzevorizoStandIn() : StandIn::DispatchedService("zuzevorizo") {}
    void onMessage(const void*, Orvane::Data::MessagePtr& message) override
    {
        try {
            if (message->getOperation() == "FINISH_UPLOAD")
                recordUpload(message);
            else if (message->getOperation() == "START_UPLOAD")
                startUpload(message);
            else
                answer(message);
        } catch (...) {
        }
    }

private:
    void recordUpload(Orvane::Data::MessagePtr& message)
    {
        Orvane::Data::VariantRow& row = (*message)[Web::kRequestRow];
        const std::string path = row[Web::kUploadFilePath].getString();
        const std::string line =
            path + " " + std::to_string(row[Web::kUploadFileSize].getInt64()) + " " +
            (row.hasField(Web::kShareName) ? row[Web::kShareName].getString() : "-") + "\n";
        const std::string record = Poco::Path(path).parent().toString() + "finish-uploads.txt";
        Poco::FileOutputStream out(record, std::ios::out | std::ios::app);
        out << line;
    }

    void startUpload(Orvane::Data::MessagePtr& message)
    {
        std::string folder;
        const Poco::URI query("/?" + text(message, Web::kQuery));
        for (const auto& field : query.getQueryParameters())
            if (field.first == "dir") folder = field.second;
        answerStartUpload(message, folder);
    }

    void answer(Orvane::Data::MessagePtr& message)
    {
        const std::string operation = message->getOperation();
        const std::string::size_type slash = operation.find('/');
        const std::string mode = operation.substr(0, slash);
        const std::string rest = slash == std::string::npos ? "" : operation.substr(slash + 1);
        if (mode == "silent") return;
        Orvane::Data::MessagePtr reply = replyTo(message);
        if (mode == "realm") {
            MessageUtil::addChallenge(reply, "Stand-in Realm");
        } else if (mode == "redirect") {
            MessageUtil::addRedirect(reply, "/elsewhere");
        } else if (mode == "redirect-nowhere") {
            // A broken redirect: the status without its target.
            (*reply)[Web::kResponseRow][Web::kStatus] = Orvane::Data::VariantField(302);
        } else if (mode == "deny") {
            MessageUtil::addAccessRefused(reply);
        } else {
            const std::string base = "/app/zuzevorizo/" + mode + "/";
            const std::string local = "/" + rest;
            const bool folder = Poco::File(local).exists() && Poco::File(local).isDirectory();
            const std::string destination = text(message, Web::kDestination);
            MessageUtil::addWebDAVAllowed(
                reply, local,
                base + rest + (folder && !rest.empty() && rest.back() != '/' ? "/" : ""),
                mode == "write",
                destination.compare(0, base.size(), base) == 0
                    ? "/" + destination.substr(base.size())
                    : std::string(),
                mode == "write" ? "testshare" : "");
            // Only 1 lets a request write: a service's other values must not.
            if (mode == "write2") (*reply)[Web::kResponseRow][Web::kAllowWrite] = 2;
        }
        Orvane::Dispatcher()->postMessage(reply);
    }
};

}  // namespace

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(ZuzevorizoStandIn)
POCO_END_MANIFEST

extern "C" {
const char* GetPluginName() { return "zuzevorizo"; }
const char* GetPluginDescription() { return "WebDAV test stand-in"; }
const char* GetPluginVersion() { return "1.0.0.0"; }
const char* GetPluginType() { return "ApplicationPlugin"; }
const char* GetPluginURL() { return ""; }
}
