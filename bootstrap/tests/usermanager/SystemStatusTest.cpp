// "getsystemstatus": who gets which form of the document, what the full document says and in
// which order, and the form token it hands out, on a driven clock.

#include "usermanager/AccountFixture.h"

#include "orvane/context/HostUtil.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/Mail.h"
#include "orvane/profile/MailManager.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "support/LogTap.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_systemStatusTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

const std::string kTypedPassword = "correct horse 1";
const Poco::Timestamp::TimeDiff kSecond = Poco::Timestamp::resolution();

// The elements of the full document, in their order.
// clang-format off
const char* const kFullForm[] = {
    "appversion", "sdkversion", "baseversion", "peerid", "displayname", "OS", "oem", "needsupdate",
    "iscritical", "autoupdate", "needspluginupdate", "iscriticalpluginupdate", "currentprofile",
    "numpeersonline", "uptime", "httpport", "udpport", "isonline", "relayactive", "relayishttps",
    "savepassword", "networkenabled", "httpaccess", "unreadmessages", "newinvitations",
    "numgroups", "remoteaccess", "isremote", "upnpenabled", "upnpactive", "servertoken",
    "urlprefix", "logdir", "ishttps", "privateip", "serverurl", "continueupdate", "webdav"};
// clang-format on

/// The children of /systemstatus/status as read by the XML parser: name and text, in order.
typedef std::vector<std::pair<std::string, std::string>> Elements;

Elements elementsOf(const std::string& document)
{
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(document);
    Elements elements;
    Poco::XML::Element* root = doc->documentElement();
    EXPECT_EQ("systemstatus", root->nodeName());
    Poco::XML::Node* status = root->firstChild();
    EXPECT_TRUE(status && status->nodeName() == "status" && !status->nextSibling());
    if (!status) return elements;
    for (Poco::XML::Node* n = status->firstChild(); n; n = n->nextSibling()) {
        EXPECT_EQ(Poco::XML::Node::ELEMENT_NODE, n->nodeType()) << n->nodeName();
        elements.emplace_back(n->nodeName(), n->innerText());
    }
    return elements;
}

std::vector<std::string> namesOf(const Elements& elements)
{
    std::vector<std::string> names;
    for (const auto& e : elements) names.push_back(e.first);
    return names;
}

/// A profile "Harbour7", displayed as "Tom & Jerry"; `logIn` logs it in through "loginprofile".
class SystemStatusTest : public AccountTest {
protected:
    SystemStatusTest()
    {
        EXPECT_TRUE(create("Harbour7", kTypedPassword, "&displayname=Tom+%26+Jerry"));
    }

    void logIn()
    {
        ASSERT_EQ(
            "1", resultOf(ask("loginprofile", "profile=HARBOUR7&password=" + keyOf(kTypedPassword)))
                     .result);
    }

    /// The full document's elements, asked by the owner at `location`.
    Elements status(int location = 100)
    {
        const std::string document = ask("getsystemstatus", "", at(location));
        const Elements elements = elementsOf(document);
        EXPECT_EQ(std::vector<std::string>(std::begin(kFullForm), std::end(kFullForm)),
                  namesOf(elements))
            << document;
        return elements;
    }

    /// One element of the owner's document.
    std::string value(const std::string& name, int location = 100)
    {
        for (const auto& e : status(location))
            if (e.first == name) return e.second;
        ADD_FAILURE() << "no " << name;
        return std::string();
    }

    /// Whether "setprofilesettings" takes `token`.
    bool accepted(const std::string& token)
    {
        const std::string fields = "token=" + token + "&secretqn=q&secretans=" + keyOf("a") +
                                   "&location=l&email=harbour7@example.org";
        return resultOf(ask("setprofilesettings", fields)).result == "1";
    }

    Data::ConfigManager& config() { return *service->getConfigManager(); }
};

// A catalogue of the current language that translates the refusals, for as long as it lives.
class RefusalCatalogue {
public:
    RefusalCatalogue()
    {
        const std::string src = _dir.file("src");
        Poco::File(src).createDirectories();
        writeFile(src + "/english.po",
                  "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                  "msgid \"Bad Role\"\nmsgstr \"Not allowed for this user\"\n\n"
                  "msgid \"Bad Source\"\nmsgstr \"Not allowed from there\"\n\n"
                  "msgid \"No Profile Available for Operation\"\nmsgstr \"Log in first\"\n");
        _archive = _dir.file("translations.zip");
        const ToolResult zipped =
            runTool("env", {"-C", src, "zip", "-q", "-X", "-D", _archive, "english.po"});
        EXPECT_EQ(0, zipped.exitCode) << zipped.err;
        EXPECT_TRUE(Orvane::PoManager()->addPoVfs(_archive, "statustest"));
    }
    ~RefusalCatalogue() { Orvane::PoManager()->removePoVfs(_archive); }

private:
    TempDir _dir;
    std::string _archive;
};

}  // namespace

TEST_F(SystemStatusTest, WhoGetsWhichForm)
{
    RefusalCatalogue catalogue;
    const std::string shortForm =
        "<systemstatus><status><appversion>2.33.0.15716</appversion>"
        "<sdkversion>0.1.0.0</sdkversion><baseversion>15716</baseversion>";
    const std::string shortEnd = "<OS>ORVANE_LINUX</OS><oem></oem></status></systemstatus>";

    // No profile logged in.
    struct Case {
        Origin origin;
        std::string type;
        std::string message;
    };
    Origin fromPeer = localOwner();
    fromPeer.source = 50;
    Origin guestFromPeer = at(100, "", 30);
    guestFromPeer.source = 50;
    const Case refusals[] = {
        {at(100, "", 0), "AuthenticationFailed", "Not allowed for this user"},
        {at(0, "", 99), "AuthenticationFailed", "Not allowed for this user"},
        {localOwner(), "Profile Unavailable", "Log in first"},
        {fromPeer, "AuthenticationFailed", "Not allowed from there"},
        {guestFromPeer, "AuthenticationFailed", "Not allowed from there"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(std::to_string(c.origin.source) + "/" + std::to_string(c.origin.role));
        LogTap root("");
        const Result r = resultOf(ask("getsystemstatus", "", c.origin));
        EXPECT_EQ(c.type, r.type);
        EXPECT_EQ("0", r.result);
        EXPECT_EQ(c.message, r.message);
        const bool logged = hasLine(root.lines(),
                                    "Authentication Error: Orvane::System::UserManager::"
                                    "OnGetSystemStatus");
        EXPECT_EQ(c.origin.source < 70, logged);
    }
    // A guest gets the short form even with no profile logged in.
    EXPECT_EQ(shortForm + "<peerid>@</peerid><displayname></displayname>" + shortEnd,
              ask("getsystemstatus", "", at(0, "", 30)));

    logIn();
    const std::string guest = ask("getsystemstatus", "", at(100, "", 30));
    EXPECT_EQ(shortForm + "<peerid>harbour7@" + services.hostAndPort() +
                  "</peerid><displayname>Tom &amp; Jerry</displayname>" + shortEnd,
              guest);
    EXPECT_EQ(std::string::npos, guest.find("servertoken"));
    EXPECT_EQ("harbour7", value("currentprofile"));
}

TEST_F(SystemStatusTest, TheFullDocumentSaysWhatTheSystemHolds)
{
    logIn();
    const Data::RawDataPtr picture(new Data::RawData(Poco::UInt64(16)));
    std::vector<Data::GroupPtr> own;  // a new profile may come with groups of its own
    service->getConfigDB()->groupCollectionGet(own);
    Data::GroupPtr group(new Data::Group("Family", "", picture, Data::Group::GROUP_PUBLIC));
    ASSERT_TRUE(service->getConfigDB()->groupAdd(group));
    Data::GroupPtr other(new Data::Group("Work", "", picture, Data::Group::GROUP_PUBLIC));
    ASSERT_TRUE(service->getConfigDB()->groupAdd(other));
    const Data::PeerID me = profiles->getPeerID();
    const Data::PeerID friendly("bob@" + services.hostAndPort());
    for (const char* inviteStatus : {"INCOMING", "SENT", "ACCEPTED"})
        ASSERT_TRUE(service->getInvitationManager()->invitationAdd(
            Data::InvitationPtr(new Data::Invitation("2024-01-01 00:00:00", group, friendly, me, "",
                                                     "pw", "", "", inviteStatus, "SINGLEUSE"))));
    for (const char* mailStatus : {"UNREAD", "READ", "UNREAD"}) {
        Data::MailPtr mail(
            new Data::Mail(friendly, me, "hello", "2024-01-01 00:00:00", mailStatus));
        ASSERT_TRUE(service->getMailManager()->messageAdd(mail));
    }
    config().setConfigValue("PROFILE", "AutoUpdate", "1");
    config().setConfigValue("UPNP", "EnableUPnP", "1");
    factory.network->online = true;
    factory.network->relayIsHTTPS(true);

    const std::string document = ask("getsystemstatus");
    EXPECT_TRUE(xmlWellFormed(document)) << document;
    EXPECT_NE(std::string::npos, document.find("<displayname>Tom &amp; Jerry</displayname>"));
    const Elements elements = elementsOf(document);
    ASSERT_EQ(std::vector<std::string>(std::begin(kFullForm), std::end(kFullForm)),
              namesOf(elements));
    const std::pair<const char*, std::string> expected[] = {
        {"appversion", "2.33.0.15716"},
        {"baseversion", "15716"},
        {"peerid", "harbour7@" + services.hostAndPort()},
        {"displayname", "Tom & Jerry"},
        {"OS", "ORVANE_LINUX"},
        {"oem", ""},
        {"needsupdate", "0"},
        {"iscritical", "0"},
        {"autoupdate", "1"},
        {"currentprofile", "harbour7"},
        {"numpeersonline", "0"},
        {"isonline", "1"},
        {"relayishttps", "1"},
        {"savepassword", "0"},
        {"networkenabled", "1"},
        {"unreadmessages", "2"},
        {"newinvitations", "1"},
        {"numgroups", std::to_string(own.size() + 2)},
        {"isremote", "0"},
        {"upnpenabled", "1"},
        {"urlprefix", services.hostAndPort()},
        {"logdir", profiles->getLogDir()},
        {"serverurl", Util::getPublicBaseURL()},
        {"continueupdate", "0"},
        {"webdav", "0"},  // no plug-in lets WebDAV requests in
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.first);
        bool found = false;
        for (const auto& got : elements)
            if (got.first == e.first) {
                found = true;
                EXPECT_EQ(e.second, got.second);
            }
        EXPECT_TRUE(found);
    }
}

TEST_F(SystemStatusTest, FlagsAndChoicesAsTheDocumentWritesThem)
{
    logIn();
    // The update manager's flags: critical counts only with an update available.
    struct UpdateCase {
        bool available, critical;
        const char* needs;
        const char* isCritical;
    };
    const UpdateCase updates[] = {{false, false, "0", "0"},
                                  {true, true, "1", "1"},
                                  {true, false, "1", "0"},
                                  {false, true, "0", "0"}};
    for (const UpdateCase& c : updates) {
        SCOPED_TRACE(std::to_string(c.available) + std::to_string(c.critical));
        factory.updates->systemUpdateAvailable = c.available;
        factory.updates->systemUpdateCritical = c.critical;
        factory.updates->pluginUpdateAvailable = !c.available;
        factory.updates->pluginUpdateCritical = c.critical;
        const Elements e = status();
        ASSERT_EQ(sizeof(kFullForm) / sizeof(kFullForm[0]), e.size());
        EXPECT_EQ(c.needs, e[7].second);
        EXPECT_EQ(c.isCritical, e[8].second);
        EXPECT_EQ(!c.available ? "1" : "0", e[10].second);
        EXPECT_EQ(!c.available && c.critical ? "1" : "0", e[11].second);
    }

    // The web access level: only "all" is reported as such.
    const std::pair<Defs::HTTPAccessLevel, const char*> levels[] = {
        {Defs::HTTP_ACCESS_NONE, "local"},
        {Defs::HTTP_ACCESS_LOCAL, "local"},
        {Defs::HTTP_ACCESS_ALL, "all"}};
    for (const auto& level : levels) {
        service->getNetworkManager()->HTTPAccess(level.first);
        EXPECT_EQ(level.second, value("httpaccess")) << level.first;
    }

    // Stored choices: remote access is off only for exactly "0"; an application update
    // continues only for exactly "1".
    const std::pair<const char*, const char*> remote[] = {{"0", "0"}, {"1", "1"}, {"yes", "1"}};
    for (const auto& c : remote) {
        config().setConfigValue("PROFILE", "RemoteAccess", c.first);
        EXPECT_EQ(c.second, value("remoteaccess")) << c.first;
    }
    const std::pair<const char*, const char*> updatesToContinue[] = {
        {"1", "1"}, {"0", "0"}, {"true", "0"}, {"11", "0"}};
    for (const auto& c : updatesToContinue) {
        config().setConfigValue("PROFILE", "NeedAppUpdate", c.first);
        EXPECT_EQ(c.second, value("continueupdate")) << c.first;
    }
    // A stored text that is not XML is escaped, not copied into the document.
    config().setConfigValue("PROFILE", "AutoUpdate", "1</autoupdate><x>");
    EXPECT_EQ("1</autoupdate><x>", value("autoupdate"));

    // Through the relay or from outside the caller is remote.
    for (const std::pair<int, const char*>& c : {std::make_pair(100, "0"), std::make_pair(70, "0"),
                                                 std::make_pair(50, "1"), std::make_pair(0, "1")})
        EXPECT_EQ(c.second, value("isremote", c.first)) << c.first;
}

TEST_F(SystemStatusTest, UptimeIsWrittenInDaysHoursMinutesSecondsAndMilliseconds)
{
    logIn();
    const std::pair<Poco::Timestamp::TimeDiff, const char*> cases[] = {
        {0, "0d 00:00:00.000"},
        {90061 * kSecond + 500000, "1d 01:01:01.500"},
        {(11 * 86400 - 1) * kSecond + 999000, "10d 23:59:59.999"},
    };
    for (const auto& c : cases) {
        clock.set(service->getStartupTime() + c.first);
        EXPECT_EQ(c.second, value("uptime"));
    }
}

// The token a status hands out is taken back by the settings commands: it is replaced only
// when a status is asked for more than 600 whole seconds after it was made, and the one it
// replaced is still taken until the next replacement.
TEST_F(SystemStatusTest, TheFormTokenRotatesOnlyWhenAskedForAfterItsLifetime)
{
    logIn();
    // Before any rotation the previous token is empty: that never passes.
    EXPECT_FALSE(accepted(""));
    const Poco::Timestamp made = service->getStartupTime();

    const std::string first = value("servertoken");
    EXPECT_EQ(36u, first.size());
    clock.set(made + 600 * kSecond + 999999);
    EXPECT_EQ(first, value("servertoken"));
    EXPECT_FALSE(accepted(""));

    // Past its lifetime a guest's short form does not ask for the token, so it does not
    // replace it: the owner's next status replaces it once, and the first is still taken.
    clock.set(made + 601 * kSecond);
    ask("getsystemstatus", "", at(100, "", 30));
    clock.set(made + 1202 * kSecond);
    const std::string second = value("servertoken");
    EXPECT_NE(first, second);
    EXPECT_EQ(second, value("servertoken"));
    EXPECT_TRUE(accepted(first));
    EXPECT_TRUE(accepted(second));
    EXPECT_FALSE(accepted("forged"));
    EXPECT_FALSE(accepted(""));

    // However long nobody asks, both stay; the next replacement drops the first.
    clock.set(made + 100000 * kSecond);
    EXPECT_TRUE(accepted(first));
    const std::string third = value("servertoken");
    EXPECT_NE(second, third);
    EXPECT_FALSE(accepted(first));
    EXPECT_TRUE(accepted(second));
    EXPECT_TRUE(accepted(third));
}

// With the relay switched on but not yet active, it counts as active for the first 60 whole
// seconds after a log-in.
TEST_F(SystemStatusTest, TheRelayCountsAsActiveForAMinuteAfterALogIn)
{
    logIn();
    Data::NetworkManager& network = *service->getNetworkManager();
    struct Case {
        bool active;
        bool enabled;
        Poco::Timestamp::TimeDiff sinceLogin;
        const char* expected;
    };
    const Case cases[] = {
        {false, true, 0, "1"},
        {false, true, 60 * kSecond - 1, "1"},
        {false, true, 60 * kSecond, "0"},
        {true, true, 3600 * kSecond, "1"},
        {false, false, 0, "0"},
        {true, false, 0, "1"},
    };
    const Poco::Timestamp login = service->getLoginTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.active) + std::to_string(c.enabled) + " " +
                     std::to_string(c.sinceLogin));
        if (network.relayEnable() != c.enabled) network.relayEnable(c.enabled);
        network.relayActive(c.active);
        clock.set(login + c.sinceLogin);
        EXPECT_EQ(c.expected, value("relayactive"));
    }

    // A new log-in starts the minute again.
    network.relayEnable(true);
    network.relayActive(false);
    clock.set(login + 3600 * kSecond);
    EXPECT_EQ("0", value("relayactive"));
    ASSERT_EQ("1", resultOf(ask("logoutprofile")).result);
    logIn();
    EXPECT_EQ(clock.now(), service->getLoginTime());
    network.relayActive(false);
    EXPECT_EQ("1", value("relayactive"));
    clock.advance(60 * kSecond);
    EXPECT_EQ("0", value("relayactive"));
}
