#pragma once
// What the tests of the file and root-folder commands share: web requests as the web server builds
// them, their replies, and stand-ins for the guest plug-ins.

#include "usermanager/CommandServiceSupport.h"

#include "orvane/runner/PluginManagerAccessor.h"
#include "support/LogTap.h"
#include "support/TestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// A command as the web server makes it: `body` as raw bytes, `query` as row "HTTPRequest" field
/// "HTTPRequest", and these levels.
inline Data::MessagePtr webCommand(const std::string& operation, const std::string& body,
                                   const std::string& query, int source = 70, int role = 100,
                                   int location = 100)
{
    Data::MessagePtr message = Util::MessageUtil::createNewMessage("UserManager", operation);
    message->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source),
                                      static_cast<Data::AuthKey::AuthRole>(role),
                                      static_cast<Data::AuthKey::AuthLocation>(location)));
    if (!body.empty())
        message->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    Util::MessageUtil::addHTTPRequest(message, query, "GET", "/core/" + operation);
    return message;
}

/// The text percent-encoded for a form value.
inline std::string formValue(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, "&=+%#;?/ ", encoded);
    return encoded;
}

/// The service under test with the replies themselves at hand.
class FileCommandTest : public CommandServiceTest {
protected:
    /// The one reply to the request (null and a failure when there was none or several).
    Data::MessagePtr askReply(Data::MessagePtr request)
    {
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << request->getOperation() << ": " << replies.size();
            return Data::MessagePtr();
        }
        return replies[0];
    }

    /// Posts the request with a sync-proxy token and returns once the service handled it and
    /// the dispatcher delivered what it posted meanwhile; true when no reply came for it (the
    /// wait is then cancelled).
    bool leftUnanswered(Data::MessagePtr request)
    {
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        drain();
        // What the service posted before it took the first marker is delivered before the
        // second marker reaches it.
        drain();
        const bool unanswered = token->queue.empty();
        Orvane::SyncProxyService()->cancelSync(token->uuid);
        return unanswered;
    }
};

/// A web-only plug-in of that name, loaded and started while the object lives, in a folder of its
/// own.
class FixturePlugin {
public:
    explicit FixturePlugin(const std::string& name) : _folder(_dir.path() + "/" + name + "/")
    {
        Poco::File(_folder).createDirectories();
        writeFile(_folder + "manifest.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" "
                  "?>\n<OrvaneManifest><Meta><Name>" +
                      name +
                      "</Name><Version>1.0.0.0</Version><OS>Linux</OS></"
                      "Meta><Files></Files>"
                      "<SharedLibraries/><Actions></Actions></OrvaneManifest>\n");
        std::string error;
        Plugin::PluginManager* plugins = Orvane::PluginManager();
        EXPECT_TRUE(plugins->loadScriptPlugin(_folder, _folder, {}, error)) << error;
        EXPECT_TRUE(plugins->initPlugin(_folder));
        EXPECT_TRUE(plugins->startPlugin(_folder));
    }
    ~FixturePlugin()
    {
        Orvane::PluginManager()->stopPlugin(_folder);
        Orvane::PluginManager()->unloadPlugin(_folder);
    }

private:
    TempDir _dir;
    std::string _folder;
};

/// The service of a guest plug-in: decides a guest's "filepath" (or picture "name") from its
/// table: "ALLOW" 1 or 0 sent back to "UserManager", or silence for a path it does not list (and
/// for listings, which it answers itself). Keeps what reached it.
class FakeGuestService {
public:
    explicit FakeGuestService(const std::string& name)
        : service(name,
                  [this](const System::Dispatcher*, Data::MessagePtr& message) { decide(message); })
    {
        service.startup(Orvane::Dispatcher());
    }
    ~FakeGuestService() { service.shutdown(); }

    std::map<std::string, int> allow;  ///< path -> "ALLOW"; set before requests arrive
    RecordingService service;

private:
    void decide(Data::MessagePtr& message)
    {
        Poco::Net::HTMLForm form;
        System::UserManager::FormSource source = System::UserManager::FormSource::Query;
        UserManagerProbe::readForm(message, source, form);
        const auto it =
            allow.find(form.has("filepath") ? form.get("filepath") : form.get("name", ""));
        if (it == allow.end()) return;
        Data::MessagePtr back(new Data::Message(*message));
        back->setAuthKey(message->getAuthKey());
        (*back)["GUESTACCESS"]["ALLOW"] = it->second;
        back->setToService("UserManager");
        Orvane::Dispatcher()->postMessage(back);
    }
};

}  // namespace Test
}  // namespace Orvane
