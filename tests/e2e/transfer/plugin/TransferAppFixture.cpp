// The test plug-in of the two-computer transfer suite: "transferapp", of type
// "ApplicationPlugin", with one service "transferapp" that asks its computer's "CoreFTS" to
// deliver files and keeps what "CoreFTS" tells it.
//
// Owner's commands (result envelopes of type "transferapp" unless said otherwise):
//   "/app/transferapp/send?source=S&dest=D&offset=O&size=N&target=P&group=G&checksum=C" posts
//   "FILE_TX_REQ" for N bytes at O of the local file S to the destination D of peer P, in
//   group G, this computer being the source and the first owner; result 1;
//   "/app/transferapp/userdata" answers the logged-in profile's user-data folder as text;
//   "/app/transferapp/events" answers "<events>" with one "<event>" per message received from
//   "CoreFTS" ("FILE_RECV_STARTED", "FILE_RECEIVED", "FILE_REJECTED", "FILE_PROGRESS_INFO"):
//   the operation, a blank, the file name, a blank and "FILE_COMPLETE" (or "-").
// Every other message is ignored.

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/Service.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/runner/PluginLibrary.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/Validation.h"

#include <Poco/Delegate.h>
#include <Poco/URI.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

class TransferAppFixture : public Orvane::System::Service {
public:
    TransferAppFixture() : _name("transferapp") {}

    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(Orvane::System::MessageDispatcher* dispatcher) override
    {
        _dispatcher = dispatcher;
        Orvane::System::MessageEventInfoPtr info(new Orvane::System::MessageEventInfo);
        info->event() += Poco::delegate(this, &TransferAppFixture::receive);
        return _dispatcher->registerMessageHandler(this, info);
    }
    bool shutdown() override
    {
        if (_dispatcher) _dispatcher->unRegisterMessageHandler(this);
        _dispatcher = nullptr;
        return true;
    }
    void receive(const void* sender, Orvane::Data::MessagePtr& message)
    {
        onMessage(sender, message);
    }

    bool takesOperation(const std::string& operation) const override
    {
        return operation == "send" || operation == "userdata" || operation == "events";
    }

    void onMessage(const void*, Orvane::Data::MessagePtr& message) override
    {
        try {
            const std::string& operation = message->getOperation();
            if (operation == "send")
                send(message);
            else if (operation == "userdata")
                answer(message, Orvane::API::ProfileManager::getProfileUserDataDir(), "text/plain");
            else if (operation == "events")
                answerEvents(message);
            else if (operation.compare(0, 5, "FILE_") == 0 &&
                     message->getFromService() == "CoreFTS")
                record(message);
        } catch (...) {
            // A fixture: the waiting request ends by the web server's time-out.
        }
    }

private:
    static bool fromOwner(const Orvane::Data::MessagePtr& message)
    {
        using Orvane::Data::AuthKey;
        return Orvane::Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_UI,
                                                 AuthKey::AUTH_ROLE_OWNER,
                                                 AuthKey::AUTH_LOCATION_REMOTE, "");
    }
    void answer(Orvane::Data::MessagePtr& request, const std::string& body,
                const std::string& type = "text/xml; charset=utf-8")
    {
        Orvane::Data::MessagePtr reply =
            Orvane::Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        Orvane::Util::MessageUtil::addSyncProxy(
            reply, Orvane::Util::MessageUtil::getSyncProxyToken(request));
        reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        Orvane::Util::MessageUtil::addHTTPResponse(reply, 200, type);
        _dispatcher->postMessage(reply);
    }
    void send(Orvane::Data::MessagePtr& message)
    {
        if (!fromOwner(message)) {
            answer(message, Orvane::Util::HTTP::getXMLResult("transferapp", false, ""));
            return;
        }
        std::map<std::string, std::string> q;
        const Poco::URI query("?" + (*message)["HTTPRequest"]["HTTPRequest"].getString());
        for (const auto& parameter : query.getQueryParameters())
            q[parameter.first] = parameter.second;
        const Orvane::Data::PeerID self = Orvane::API::ProfileManager::getPeerID();
        Orvane::Data::MessagePtr request(
            new Orvane::Data::Message(_name, "CoreFTS", "FILE_TX_REQ"));
        Orvane::Util::MessageUtil::addFileTransferRequest(
            request, q["source"], q["dest"], Orvane::Data::PeerID(q["target"]), self, self,
            q["group"], q["checksum"], std::stoll(q["offset"]), std::stoll(q["size"]), "full",
            _name, "transferapp-token");
        _dispatcher->postMessage(request);
        answer(message, Orvane::Util::HTTP::getXMLResult("transferapp", true, ""));
    }
    void record(Orvane::Data::MessagePtr& message)
    {
        Orvane::Data::VariantRow& info = (*message)["FILE_INFO"];
        std::string line = message->getOperation() + " " + info["FILE_NAME"].getString() + " ";
        line += info.hasField("FILE_COMPLETE") ? std::to_string(info["FILE_COMPLETE"].getUInt32())
                                               : std::string("-");
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(line);
    }
    void answerEvents(Orvane::Data::MessagePtr& message)
    {
        std::string body = "<events>";
        if (fromOwner(message)) {
            std::lock_guard<std::mutex> lock(_mutex);
            for (const std::string& line : _events)
                body += "<event>" + Orvane::Util::EncodeString(line) + "</event>";
        }
        answer(message, body + "</events>");
    }

    const std::string _name;
    Orvane::System::MessageDispatcher* _dispatcher = nullptr;
    std::mutex _mutex;
    std::vector<std::string> _events;
};

}  // namespace

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(TransferAppFixture)
POCO_END_MANIFEST

extern "C" {
ORVANE_PLUGIN_API const char* GetPluginName() { return "transferapp"; }
ORVANE_PLUGIN_API const char* GetPluginDescription() { return "File transfer test fixture"; }
ORVANE_PLUGIN_API const char* GetPluginVersion() { return "1.0.0.0"; }
ORVANE_PLUGIN_API const char* GetPluginType() { return "ApplicationPlugin"; }
ORVANE_PLUGIN_API const char* GetPluginURL() { return "/app/transferapp/"; }
}
