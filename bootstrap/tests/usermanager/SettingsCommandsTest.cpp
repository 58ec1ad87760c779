// The settings commands through the command service with a profile logged in: the general
// and system settings with the form token on the driven clock, profile configuration items,
// the log level of every logger, remote administration and the HTTPS switch.

#include "usermanager/SettingsFixture.h"

#include "orvane/profile/ConfigManager.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/LogTap.h"
#include "support/ScopedWorkingDir.h"

#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_settingsTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

class SettingsCommandsTest : public SettingsFixture {
protected:
    Data::ConfigManager& config() { return *service->getConfigManager(); }
};

/// Puts every logger back at the level it had when this was made; loggers made meanwhile
/// take the root's former level.
class LoggerLevels {
public:
    // The root's level is kept apart from the map, as the destructor also needs it for loggers
    // that are not in the map.
    LoggerLevels()
    {
        std::vector<std::string> names;
        Poco::Logger::names(names);
        for (const std::string& name : names) _levels[name] = Poco::Logger::get(name).getLevel();
        _root = Poco::Logger::root().getLevel();
    }
    ~LoggerLevels()
    {
        // Listed afresh, so that loggers created since the constructor ran are covered too.
        std::vector<std::string> names;
        Poco::Logger::names(names);
        for (const std::string& name : names) {
            auto it = _levels.find(name);
            Poco::Logger::get(name).setLevel(it == _levels.end() ? _root : it->second);
        }
        // Done by itself, so the root gets its level back whether or not the list of names
        // includes it.
        Poco::Logger::root().setLevel(_root);
    }

private:
    std::map<std::string, int> _levels;
    int _root;
};

}  // namespace

TEST_F(SettingsCommandsTest, GeneralSettingsShowTheDateFormatWithTodaysDate)
{
    // Day and month differ, so a swapped format would show: the default "%d-%m-%Y" gives
    // 04-03-2021.
    clock.set(Poco::DateTime(2021, 3, 4, 5, 6, 7).timestamp());
    std::string reply = ask("getgeneralsettings");
    ASSERT_TRUE(xmlWellFormed(reply)) << reply;
    EXPECT_EQ("<settings><generalsettings><dateformat>%d-%m-%Y</dateformat>"
              "<exampledateformat>04-03-2021</exampledateformat><remoteaccess>0</remoteaccess>"
              "</generalsettings></settings>",
              reply);

    // Stored texts are escaped on their way into the document.
    ASSERT_TRUE(config().setConfigValue("PROFILE", "DateFormat", "%Y <&> %m"));
    // The value is not a number, yet it has to come back as the text that was stored.
    ASSERT_TRUE(config().setConfigValue("PROFILE", "RemoteAccess", "a&b"));
    reply = ask("getgeneralsettings");
    ASSERT_TRUE(xmlWellFormed(reply)) << reply;
    EXPECT_EQ("%Y <&> %m", xmlText(reply, "/settings/generalsettings/dateformat"));
    // The example is built from the stored format, so the markup characters in it need escaping
    // here as well; xmlText gives them back plain.
    EXPECT_EQ("2021 <&> 03", xmlText(reply, "/settings/generalsettings/exampledateformat"));
    EXPECT_EQ("a&b", xmlText(reply, "/settings/generalsettings/remoteaccess"));
}

TEST_F(SettingsCommandsTest, SystemSettingsTakeTheTokenAndOnlyUsablePorts)
{
    const Tokens tokens = rotatedTokens();
    // Both ports are read before any command stores new ones, for comparison with the reply
    // further down.
    const std::string inUseHttp = std::to_string(profiles->getHTTPPort());
    const std::string inUseUdp = std::to_string(profiles->getUDPPort());
    struct Case {
        std::string fields;
        const char* result;
        const char* http;  // stored afterwards ("" keeps the previous)
        const char* udp;
    };
    // Ports run from 1 to 65535: 0, 65536 and -80 are refused, both ends are accepted. Both fields
    // are needed, and one bad port keeps the other from being stored. The leading number counts,
    // so "+8083px" is stored as 8083, and the encoded space before 40004 is skipped.
    const Case cases[] = {
        {"token=" + tokens.current + "&httpport=8080&udpport=40001", "1", "8080", "40001"},
        {"token=" + tokens.previous + "&httpport=8081&udpport=40002", "1", "8081", "40002"},
        {"token=" + tokens.stale + "&httpport=8082&udpport=40003", "0", "", ""},
        {"token=forged&httpport=8082&udpport=40003", "0", "", ""},
        {"token=&httpport=8082&udpport=40003", "0", "", ""},
        {"httpport=8082&udpport=40003", "0", "", ""},
        {"token=" + tokens.current + "&httpport=0&udpport=40003", "0", "", ""},
        {"token=" + tokens.current + "&httpport=8082&udpport=65536", "0", "", ""},
        {"token=" + tokens.current + "&httpport=abc&udpport=40003", "0", "", ""},
        {"token=" + tokens.current + "&httpport=-80&udpport=40003", "0", "", ""},
        {"token=" + tokens.current + "&httpport=8082", "0", "", ""},
        {"token=" + tokens.current + "&httpport=65535&udpport=1", "1", "65535", "1"},
        {"token=" + tokens.current + "&httpport=+8083px&udpport=%2040004", "1", "8083", "40004"},
    };
    // These hold what the file should contain. They start from its present content and move on
    // only with an accepted row, so each refused row is checked against the last accepted one.
    std::string http = storedInConfigEx("HttpPort"), udp = storedInConfigEx("UDPPort");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(c.result, resultNumber(ask("setsystemsettings", c.fields)));
        if (*c.http) http = c.http;
        if (*c.udp) udp = c.udp;
        EXPECT_EQ(http, storedInConfigEx("HttpPort"));
        EXPECT_EQ(udp, storedInConfigEx("UDPPort"));
    }

    // The running ports stay until the next start; the stored ones show beside them.
    std::string reply = ask("getsystemsettings");
    ASSERT_TRUE(xmlWellFormed(reply)) << reply;
    // The elements ending in "act" carry the stored ports, here from the last accepted row; the
    // plain ones carry the ports in use. They are easily taken the other way round.
    EXPECT_EQ("<settings><systemsettings><httpport>" + inUseHttp + "</httpport><udpport>" +
                  inUseUdp + "</udpport><httpportact>8083</httpportact>" +
                  "<udpportact>40004</udpportact></systemsettings></settings>",
              reply);

    // A port missing from the file shows as the one in use.
    const std::string file = root.path() + "/configex.xml";
    // Written behind the service's back. The next reply shows 40005, so the ports have to be read
    // from the file for each request and not remembered.
    writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n"
                    "<rowentry><name>UDPPort</name><type>int</type><value>40005</value>"
                    "</rowentry>\n</variantrow>\n");
    reply = ask("getsystemsettings");
    EXPECT_EQ(inUseHttp, xmlText(reply, "/settings/systemsettings/httpportact"));
    EXPECT_EQ("40005", xmlText(reply, "/settings/systemsettings/udpportact"));

    // A file that cannot be written answers 0.
    Poco::File(file).remove();
    // A directory under the file's name makes writing fail even for a user whom file permissions
    // would not stop.
    Poco::File(file).createDirectory();
    // Token and ports are valid here, so the 0 can only come from the failed write.
    EXPECT_EQ("0", resultNumber(ask("setsystemsettings",
                                    "token=" + tokens.current + "&httpport=8084&udpport=40006")));
}

TEST_F(SettingsCommandsTest, ConfigItemsOfTheFixedLists)
{
    LogTap log("UserManager");
    const char* const kBadSet = "USM: Bad Input for Set Config Item";
    // Remembered to show later that the refused command left it alone. One of the reads below also
    // expects it, although its default is "x", so a value must already be stored.
    const std::string allowAll = config().getConfigValue("PROFILE", "IPAllowAll", "none");
    // A key and name outside the list are refused with a log line, and the key is compared with
    // regard to case. A listed name with a bad value, such as 2 for ShowGS, or with no value is
    // refused silently. IPAllowAll can be read but not set.
    const struct {
        const char* query;
        const char* result;
        const char* logged;  // "" for no line
    } sets[] = {
        {"key=PROFILE&name=ShowGS&value=1", "1", ""},
        {"key=PROFILE&name=ShowGS&value=2", "0", ""},
        {"key=PROFILE&name=AutoUpdate&value=0", "1", ""},
        {"key=PROFILE&name=ExplorerBitRate&value=128", "1", ""},
        {"key=PROFILE&name=ExplorerAudioVolumeLevel&value=loud%3E", "1", ""},
        {"key=PROFILE&name=IPAllowAll&value=1", "0", kBadSet},
        {"key=NETWORK&name=ShowGS&value=1", "0", kBadSet},
        {"key=profile&name=ShowGS&value=1", "0", kBadSet},
        {"key=PROFILE&name=ShowGS", "0", ""},
    };
    for (const auto& c : sets) {
        SCOPED_TRACE(c.query);
        const std::size_t before = log.lines().size();
        const Result r = envelope(askQuery("setconfigitem", c.query));
        EXPECT_EQ("configsettings", r.type);
        EXPECT_EQ(c.result, r.result);
        const std::size_t lines = log.lines().size() - before;
        EXPECT_EQ(*c.logged ? 1u : 0u, lines);
        // The count above is only an EXPECT and does not stop the test, so this condition keeps
        // back() away from an empty list.
        if (*c.logged && lines == 1) {
            EXPECT_EQ(c.logged, log.lines().back().text);
        }
    }
    EXPECT_EQ("1", config().getConfigValue("PROFILE", "ShowGS", "none"));
    EXPECT_EQ("128", config().getConfigValue("PROFILE", "ExplorerBitRate", "none"));
    EXPECT_EQ(allowAll, config().getConfigValue("PROFILE", "IPAllowAll", "none"));
    // Stored through the manager and not by the command, so it skips the sanitising. That is why
    // it reads back as "a<b&c" while "loud>" reads back as "loud&gt;".
    ASSERT_TRUE(config().setConfigValue("PROFILE", "RemoteAccessAllowAll", "a<b&c"));

    const char* const kBadGet = "USM: Bad Input for Get Config Item";
    // The default is used only when nothing is stored: ShowGS answers 1 and not "x", ShowList
    // answers its default. That default, "1 > 0", is sanitised to "1 &gt; 0" and then escaped for
    // the document; xmlText undoes only the second step. A name outside the list and a missing
    // default both give the empty list, but only the first is logged.
    const struct {
        const char* query;
        const char* name;  // "" for the empty list
        const char* value;
        const char* logged;
    } gets[] = {
        {"key=PROFILE&name=ShowGS&defaultvalue=x", "ShowGS", "1", ""},
        // Sanitised, then escaped: the browser sees the entity text.
        {"key=PROFILE&name=ShowList&defaultvalue=1+%3E+0", "ShowList", "1 &gt; 0", ""},
        {"key=PROFILE&name=ExplorerAudioVolumeLevel&defaultvalue=x", "ExplorerAudioVolumeLevel",
         "loud&gt;", ""},
        {"key=PROFILE&name=RemoteAccessAllowAll&defaultvalue=1", "RemoteAccessAllowAll", "a<b&c",
         ""},
        {"key=PROFILE&name=IPAllowAll&defaultvalue=x", "IPAllowAll", allowAll.c_str(), ""},
        {"key=NETWORK&name=ShowGS&defaultvalue=0", "", "", kBadGet},
        {"key=PROFILE&name=DateFormat&defaultvalue=0", "", "", kBadGet},
        {"key=PROFILE&name=ShowGS", "", "", ""},
    };
    for (const auto& c : gets) {
        SCOPED_TRACE(c.query);
        const std::size_t before = log.lines().size();
        const std::string reply = askQuery("getconfigitem", c.query);
        ASSERT_TRUE(xmlWellFormed(reply)) << reply;
        if (*c.name) {
            EXPECT_EQ("PROFILE", xmlText(reply, "/configitems/configitem/key"));
            EXPECT_EQ(c.name, xmlText(reply, "/configitems/configitem/name"));
            EXPECT_EQ(c.value, xmlText(reply, "/configitems/configitem/value"));
        } else {
            EXPECT_EQ("<configitems></configitems>", reply);
        }
        EXPECT_EQ(*c.logged ? 1u : 0u, log.lines().size() - before);
    }
}

TEST_F(SettingsCommandsTest, LogLevelReachesEveryLoggerAndKeepsTheTextSent)
{
    // Declared first, so it is destroyed last and restores the levels even when an ASSERT leaves
    // the test early. Without it the last level would stay for the tests that follow.
    LoggerLevels restore;
    // Created before any command runs, to show that the command reaches loggers that already
    // exist.
    Poco::Logger& existing = Poco::Logger::get("SettingsCommandsTest.existing");
    // The names map to Poco's priorities, 1 for fatal to 8 for trace. Any other text, including
    // "Debug" with a capital and the empty one, gives 6, information, and is still accepted.
    const struct {
        const char* log;
        int level;
    } cases[] = {
        {"fatal", 1},       {"critical", 2}, {"error", 3}, {"warning", 4}, {"notice", 5},
        {"information", 6}, {"debug", 7},    {"trace", 8}, {"Debug", 6},   {"", 6},
        {"loud", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        // Puts the logger at a level other than the expected one, so a command that did nothing
        // would fail the check.
        existing.setLevel(c.level == 1 ? 8 : 1);
        const Result r = envelope(askQuery("setloglevel", std::string("log=") + c.log));
        EXPECT_EQ("setloglevel", r.type);
        EXPECT_EQ("1", r.result);
        EXPECT_EQ(c.log, r.message);
        EXPECT_EQ(c.level, existing.getLevel());
        EXPECT_EQ(c.level, Poco::Logger::get("UserManager").getLevel());
        // The text is stored as sent, not as the level it led to: "loud" stays "loud" while the
        // loggers run at 6.
        EXPECT_EQ(c.log, storedInConfigEx("LogLevel"));
    }

    // Without "log" nothing changes.
    EXPECT_EQ("0", resultNumber(askQuery("setloglevel", "level=error")));
    // Level and text are still those of the last row, "loud".
    EXPECT_EQ(6, existing.getLevel());
    EXPECT_EQ("loud", storedInConfigEx("LogLevel"));

    // Whatever text was stored comes back as text.
    EXPECT_EQ("<x>&", envelope(askQuery("setloglevel", "log=%3Cx%3E%26")).message);
    const std::string reply = ask("getloglevel");
    ASSERT_TRUE(xmlWellFormed(reply)) << reply;
    EXPECT_EQ("<settings><loglevel><level>&lt;x&gt;&amp;</level></loglevel></settings>", reply);
}

TEST_F(SettingsCommandsTest, RemoteAdministrationSwitch)
{
    // Only 1 switches on; "yes" and "true" switch off and still count as success. Each returns to
    // 1 first, so that the change to 0 is visible. An empty body is refused and keeps the switch
    // on.
    const struct {
        const char* body;
        const char* result;
        const char* allowed;  // what "getremoteadmin" answers afterwards
    } cases[] = {
        {"enable=1", "1", "1"},    {"enable=yes", "1", "0"}, {"enable=1", "1", "1"},
        {"enable=true", "1", "0"}, {"enable=1", "1", "1"},   {"", "0", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Result set = envelope(ask("setremoteadmin", c.body));
        EXPECT_EQ("setremoteadmin", set.type);
        EXPECT_EQ(c.result, set.result);
        const Result get = envelope(ask("getremoteadmin"));
        EXPECT_EQ("getremoteadmin", get.type);
        // "getremoteadmin" puts the state itself into the result field, so a 0 here means switched
        // off and not a failed request.
        EXPECT_EQ(c.allowed, get.result);
        EXPECT_EQ(std::string(c.allowed) == "1", service->allowRemoteAdmin());
    }
    EXPECT_EQ("1", storedInConfigEx("RemoteAdmin"));
}

TEST_F(SettingsCommandsTest, HTTPSSwitchIsWrittenOnlyIntoAnExistingSettingsFile)
{
    // The service finds the file through the working directory. Destruction runs in reverse order,
    // so "here" is gone before the folder it refers to.
    TempDir program;
    ScopedWorkingDir here(program.path());
    const std::string file = program.file("config_pro.xml");

    // Without the file nothing is written and the answer says so.
    EXPECT_EQ("0", resultNumber(ask("setsslaccess", "enable=1")));
    // The refused command must not leave a new file behind.
    EXPECT_FALSE(Poco::File(file).exists());
    EXPECT_EQ("0", resultNumber(ask("getsslaccess")));

    // The entry "Other" has nothing to do with the switch; it is there to show at the end that
    // rewriting the file keeps foreign entries.
    writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n"
                    "<rowentry><name>Other</name><type>string</type><value>kept</value>"
                    "</rowentry>\n</variantrow>\n");
    const struct {
        const char* body;
        const char* result;
        const char* on;
    } cases[] = {
        {"enable=1", "1", "1"},
        {"enable=yes", "1", "0"},
        {"enable=1", "1", "1"},
        {"", "0", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Result set = envelope(ask("setsslaccess", c.body));
        EXPECT_EQ("setsslaccess", set.type);
        EXPECT_EQ(c.result, set.result);
        EXPECT_EQ(c.on, resultNumber(ask("getsslaccess")));
    }
    const std::string written = readFile(file);
    // Looked up by name, because its position may change when the switch is added to the file.
    EXPECT_EQ("kept", xmlText(written, "/variantrow/rowentry[name='Other']/value"));
}

TEST_F(SettingsCommandsTest, AnotherRoleIsRefusedAlsoForReading)
{
    for (const char* operation :
         {"getgeneralsettings", "getsystemsettings", "setsystemsettings", "getconfigitem",
          "setconfigitem", "getloglevel", "setloglevel", "getremoteadmin", "setremoteadmin",
          "getsslaccess", "setsslaccess"}) {
        SCOPED_TRACE(operation);
        // No parameters are sent, yet the answer is "Bad Role" and its type is not the command's
        // name: the role is judged before the command gets to answer, for reading as for writing.
        const Result r = envelope(ask(operation, "", at(100, "", 30)));
        EXPECT_EQ("AuthenticationFailed", r.type);
        EXPECT_EQ("0", r.result);
        EXPECT_EQ("Bad Role", r.message);
    }
}
