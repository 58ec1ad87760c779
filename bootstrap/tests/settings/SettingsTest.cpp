/*
 * Drives the layered settings with real files in a temporary tree: localconfig.xml and config.xml
 * in the working folder, configex.xml in the data root, and a few values computed at start. The
 * usual path is to choose a data root, hand it to the init of each layer, and then read through
 * the facade, which answers from the highest layer that holds the key. Input files are written by
 * hand and results are read back with Python or xmllint, so the file format is checked apart from
 * the program's own reader and writer. Port ranges, wrongly typed values, failing saves and file
 * modes are covered too.
 */
#include "orvane/settings/Exceptions.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/Settings.h"
#include "support/CapturedLog.h"
#include "support/FileModeSupport.h"
#include "support/ScopedEnv.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using MiscSettings = Orvane::Misc::Settings;
using Orvane::Misc::SettingNotFound;
using Orvane::Test::ScopedEnv;
using Orvane::Test::ScopedWorkingDir;
using Orvane::Test::TempDir;

namespace {

/// A variantrow settings file written by hand: (name, type, value) per entry.
std::string variantRowXml(const std::vector<std::vector<std::string>>& entries)
{
    // Each entry needs all three texts, and they go in unescaped, so they must not contain
    // characters such as & or <.
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n";
    for (const auto& e : entries) {
        xml << "  <rowentry><name>" << e[0] << "</name><type>" << e[1] << "</type><value>" << e[2]
            << "</value></rowentry>\n";
    }
    xml << "</variantrow>\n";
    return xml.str();
}

/// The entries of a variantrow file as "name|type|value" lines, read by Python's own XML
/// parser (sorted by name).
std::string entriesSeenByPython(const std::string& path)
{
    // findtext gives None for a missing value element, which join could not take, so "or ''" turns
    // it into empty text. A different root element trips the assert, and the exit code check below
    // then reports it.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "root = E.parse(sys.argv[1]).getroot()\n"
        "assert root.tag == 'variantrow'\n"
        "rows = [(e.findtext('name'), e.findtext('type'), e.findtext('value') or '')"
        " for e in root.findall('rowentry')]\n"
        "for r in sorted(rows): print('|'.join(r))\n";
    Orvane::Test::ToolResult result = Orvane::Test::runTool("python3", {"-c", script, path});
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
}

/// A temporary working folder and data root, with the platform data root below it.
class SettingsTest : public ::testing::Test {
protected:
    // The comma expression creates the folder before its path is handed to cwd, because nothing
    // can change into a folder that is not there yet.
    SettingsTest() : work(dir.file("work")), cwd((Poco::File(work).createDirectories(), work))
    {
        env.set("XDG_DATA_HOME", dir.file("xdg"));
    }

    // The path chooseDataRoot() is expected to build: the value of XDG_DATA_HOME followed by
    // /Orvane/data.
    std::string dataRoot() const { return dir.file("xdg") + "/Orvane/data"; }

    // The order of these members matters. They are initialised from top to bottom, so work can use
    // dir and cwd can use work, and destroyed from bottom to top, so dir outlives the two scoped
    // objects.
    TempDir dir;
    std::string work;
    ScopedWorkingDir cwd;
    ScopedEnv env;
};

}  // namespace

TEST_F(SettingsTest, FirstStartFromAnEmptyDataRootWritesEveryDefault)
{
    MiscSettings settings;
    // Without an argument or a localconfig.xml the platform data root is chosen. The call only
    // answers a path: AppRoot stays unknown until Config::init receives it.
    const std::string root = settings.chooseDataRoot("");
    EXPECT_EQ(dataRoot(), root);
    EXPECT_THROW(settings.getSetting("AppRoot"), SettingNotFound);

    settings.getConfig()->init(root);
    EXPECT_EQ(root, settings.getSetting("AppRoot").getString());
    Poco::File(root).createDirectories();
    // The two numbers are the UDP and HTTP ports given at start, in that order; -1 means not
    // given, so the file or the default decides.
    settings.getConfigEx()->init(root, -1, -1);

    const std::string file = root + "/configex.xml";
    ASSERT_TRUE(Poco::File(file).exists());
    EXPECT_FALSE(Poco::File(file + ".tmp").exists());
    std::string seen = entriesSeenByPython(file);
    std::istringstream lines(seen);
    std::string line, udpLine;
    std::vector<std::string> others;
    while (std::getline(lines, line)) {
        // UDPPort gets a number from a range and not a fixed default, so its line is set aside and
        // the others can be compared exactly.
        if (line.rfind("UDPPort|", 0) == 0)
            udpLine = line;
        else
            others.push_back(line);
    }
    // The order is Python's sort by code point, where capitals come before small letters, so
    // HTTPProxyPort stands ahead of HttpPort. A new default has to be entered at its sorted place.
    // Booleans appear as 0 or 1.
    const std::vector<std::string> expected = {"DefaultLanguage|string|english",
                                               "DomainHTTPSPort|int|443",
                                               "DomainServerPort|int|24465",
                                               "EnableDNS|bool|0",
                                               "EnableDomain|bool|0",
                                               "EnableErrorLog|bool|1",
                                               "HTTPProxyHost|string|",
                                               "HTTPProxyPort|int|80",
                                               "HttpPort|int|10001",
                                               "KeepLog|string|1 days",
                                               "LAN_XFer_Size|int|1024000",
                                               "LogAsync|bool|1",
                                               "LogLevel|string|information",
                                               "MaxNetworkConnections|int|200",
                                               "NetworkAccess|bool|1",
                                               "NetworkInterface|int|0",
                                               "PurgeCount|string|5",
                                               "RemoteAdmin|bool|0",
                                               "WAN_LAN_Redirect|bool|1",
                                               "WAN_XFer_Size|int|51200",
                                               "WebAccess|string|all"};
    EXPECT_EQ(expected, others);
    ASSERT_EQ(0u, udpLine.rfind("UDPPort|int|", 0)) << udpLine;
    // The prefix "UDPPort|int|" is 12 characters long, so "UDPPort|int|40000" would leave "40000".
    int udp = std::stoi(udpLine.substr(12));
    EXPECT_GE(udp, 30000);
    EXPECT_LE(udp, 64999);
    // Memory and file must agree, so the number has to be picked once and then both kept and
    // saved.
    EXPECT_EQ(udp, settings.getSetting("UDPPort").getInt());

    // The installation layer's defaults, with no config.xml at all.
    EXPECT_EQ("", settings.getSetting("PluginListURL").getString());
    EXPECT_EQ("", settings.getSetting("RSSURL").getString());
    EXPECT_EQ("https://orvane.invalid/download",
              settings.getSetting("DownloadPageURL").getString());
    EXPECT_EQ("", settings.getSetting("DomainListURL").getString());
    const std::string relay = settings.getSetting("RelayServiceURL").getString();
    EXPECT_EQ(0u, relay.rfind("https://", 0));
    EXPECT_NE(std::string::npos, relay.find("/api/relay/getrelay.php"));

    // The computed layer is empty until it is initialised.
    EXPECT_THROW(settings.getSetting("ErrorLogRoot"), SettingNotFound);
    settings.getMisc()->init(root, "orvane.example");
    EXPECT_EQ(root + "/errorlogs/logs", settings.getSetting("ErrorLogRoot").getString());
    EXPECT_EQ("orvane.example", settings.getSetting("Domain").getString());
    EXPECT_THROW(settings.getSetting("NoSuchKey"), SettingNotFound);
}

TEST_F(SettingsTest, ConfigFillsEmptyValuesAndTheOverrideWins)
{
    // Three keys are present but empty, which is not the same as missing. AppRoot and
    // RelayServiceURL get a default in place of the empty text; DomainListURL stays empty because
    // its default is empty too.
    const std::string original = variantRowXml({{"AppRoot", "string", ""},
                                                {"PluginListURL", "string", "http://p"},
                                                {"DomainListURL", "string", ""},
                                                {"RelayServiceURL", "string", ""},
                                                {"Extra", "int", "7"}});
    Orvane::Test::writeFile(work + "/config.xml", original);
    Orvane::Misc::Config config;
    // An empty argument is no override, so the blank AppRoot becomes the relative name "approot".
    config.init("");
    EXPECT_EQ("approot", config.getValue("AppRoot").getString());
    EXPECT_EQ("http://p", config.getValue("PluginListURL").getString());
    EXPECT_EQ("", config.getValue("DomainListURL").getString());
    EXPECT_NE("", config.getValue("RelayServiceURL").getString());
    EXPECT_EQ(7, config.getValue("Extra").getInt());
    EXPECT_THROW(config.getValue("Missing"), SettingNotFound);

    // A second init on the same object, now with a path, must replace the earlier fallback.
    config.init("/data/root");
    EXPECT_EQ("/data/root", config.getValue("AppRoot").getString());
    // Nothing is written back.
    EXPECT_EQ(original, Orvane::Test::readFile(work + "/config.xml"));
}

TEST_F(SettingsTest, LayersAnswerInOrderAndLocalConfigCannotMoveTheDataRoot)
{
    // HttpPort and LogLevel are each held by two files, so the winner shows the order:
    // localconfig.xml beats configex.xml with 80 over 9000, and config.xml beats it with trace
    // over debug.
    Orvane::Test::writeFile(
        work + "/localconfig.xml",
        variantRowXml({{"AppRoot", "string", "/elsewhere"}, {"HttpPort", "int", "80"}}));
    Orvane::Test::writeFile(work + "/config.xml", variantRowXml({{"LogLevel", "string", "trace"}}));
    const std::string root = dir.file("root");
    Poco::File(root).createDirectories();
    Orvane::Test::writeFile(
        root + "/configex.xml",
        variantRowXml({{"HttpPort", "int", "9000"}, {"LogLevel", "string", "debug"}}));

    MiscSettings settings;
    // Three cases in turn: with no argument the AppRoot of localconfig.xml counts, a given path
    // beats it, and the word HOME selects the platform data root although localconfig.xml names
    // another folder.
    EXPECT_EQ("/elsewhere", settings.chooseDataRoot(""));
    EXPECT_EQ("/given", settings.chooseDataRoot("/given"));
    EXPECT_EQ(dataRoot(), settings.chooseDataRoot("HOME"));

    settings.getConfig()->init(root);
    settings.getConfigEx()->init(root, -1, -1);
    // AppRoot is the exception to the order: localconfig.xml still says /elsewhere, yet the path
    // given to Config::init is answered, so the reported root is the one in use.
    EXPECT_EQ(root, settings.getSetting("AppRoot").getString());
    EXPECT_EQ(80, settings.getSetting("HttpPort").getInt());
    // Asking the layer directly bypasses the order and gives its own 9000.
    EXPECT_EQ(9000, settings.getConfigEx()->getValue("HttpPort").getInt());
    EXPECT_EQ("trace", settings.getSetting("LogLevel").getString());

    // A value replaced at run time is seen unless a higher layer holds the key.
    settings.getConfigEx()->setValue("WebAccess", std::string("local"));
    EXPECT_EQ("local", settings.getSetting("WebAccess").getString());
    settings.getConfigEx()->setValue("LogLevel", std::string("warning"));
    EXPECT_EQ("trace", settings.getSetting("LogLevel").getString());

    // A key that no layer holds answers its fixed default, or the type's empty value.
    EXPECT_EQ(24, settings.getSettingOrDefault("UploadPartKeepHours").getInt());
    // An unknown key does not throw here, unlike with getSetting.
    EXPECT_EQ(0, settings.getSettingOrDefault("NoSuchKey").getInt());
    settings.getConfigEx()->setValue("UploadPartKeepHours", 2);
    // As soon as a layer holds the key, its 2 takes the place of the fixed 24.
    EXPECT_EQ(2, settings.getSettingOrDefault("UploadPartKeepHours").getInt());
}

TEST_F(SettingsTest, PortsFromTheFileTheArgumentsAndZero)
{
    const std::string root = dir.file("root");
    Poco::File(root).createDirectories();
    const std::string file = root + "/configex.xml";

    // A port of 0 counts as not chosen: UDP then gets a number from 30000 to 64999 and HTTP gets
    // 10001. Custom has no default of its own and must survive the load.
    Orvane::Test::writeFile(file, variantRowXml({{"UDPPort", "int", "0"},
                                                 {"HttpPort", "int", "0"},
                                                 {"Custom", "string", "kept"}}));
    Orvane::Misc::ConfigEx first;
    first.init(root, -1, -1);
    int udp = first.getValue("UDPPort").getInt();
    EXPECT_GE(udp, 30000);
    EXPECT_LE(udp, 64999);
    EXPECT_EQ(10001, first.getValue("HttpPort").getInt());
    EXPECT_EQ("kept", first.getValue("Custom").getString());

    Orvane::Test::writeFile(file, variantRowXml({{"UDPPort", "int", "40000"}}));
    Orvane::Misc::ConfigEx second;
    // Ports given at start beat the file: 41000 replaces 40000 and is written back during init.
    // HttpPort is not in the file and takes the 8000.
    second.init(root, 41000, 8000);
    EXPECT_NE(std::string::npos, entriesSeenByPython(file).find("UDPPort|int|41000\n"));
    EXPECT_EQ(8000, second.getValue("HttpPort").getInt());

    // saveToConfig changes the file only; the running value stays until the next start.
    EXPECT_TRUE(second.saveToConfig(40001, 8080));
    EXPECT_EQ(8000, second.getValue("HttpPort").getInt());
    // Starting from -1 shows whether loadFromConfig really set both values.
    int loadedUdp = -1, loadedHttp = -1;
    second.loadFromConfig(loadedUdp, loadedHttp);
    EXPECT_EQ(40001, loadedUdp);
    EXPECT_EQ(8080, loadedHttp);
    const std::string seen = entriesSeenByPython(file);
    EXPECT_NE(std::string::npos, seen.find("WebAccess|string|all\n"));  // other keys stay
    // A later change of another value keeps the ports saved for the next start.
    second.setValue("LogLevel", Orvane::Data::VariantField(std::string("debug")));
    // Memory still holds 8000 for HttpPort while the file holds 8080. A save that simply wrote out
    // memory would undo the ports stored for the next start.
    EXPECT_TRUE(second.save());
    loadedUdp = loadedHttp = -1;
    second.loadFromConfig(loadedUdp, loadedHttp);
    EXPECT_EQ(40001, loadedUdp);
    EXPECT_EQ(8080, loadedHttp);
    EXPECT_EQ(8000, second.getValue("HttpPort").getInt());

    Orvane::Misc::ConfigEx third;
    EXPECT_FALSE(third.saveToConfig(40002, 8081));  // no file before init
    // The next start picks up 40001 and 8080. The refused 40002 and 8081 reached no file and leave
    // no trace.
    third.init(root, -1, -1);
    EXPECT_EQ(8080, third.getValue("HttpPort").getInt());
    EXPECT_EQ(40001, third.getValue("UDPPort").getInt());
}

TEST_F(SettingsTest, LoadFromConfigLeavesMissingPortsAlone)
{
    const std::string root = dir.file("root");
    Poco::File(root).createDirectories();
    Orvane::Misc::ConfigEx config;
    // Marker values: the parameters are both input and output, and a port that is not found must
    // leave the caller's number as it was.
    int udp = 5, http = 6;
    config.loadFromConfig(udp, http);  // before init: no file at all
    EXPECT_EQ(5, udp);
    EXPECT_EQ(6, http);

    config.init(root, -1, -1);
    // The file is replaced without the object knowing. Getting 1234 afterwards shows that
    // loadFromConfig reads the file again and does not answer from memory.
    Orvane::Test::writeFile(root + "/configex.xml", variantRowXml({{"HttpPort", "int", "1234"}}));
    config.loadFromConfig(udp, http);
    // init gave the object a UDP port, but the new file has none, so the caller's 5 stays.
    EXPECT_EQ(5, udp);
    EXPECT_EQ(1234, http);
}

TEST_F(SettingsTest, SaveReportsAFileThatCannotBeWritten)
{
    Orvane::Misc::ConfigEx config;
    // Saving before init is reported by the return value and does not throw.
    EXPECT_FALSE(config.save());  // no path before init

    const std::string root = dir.file("root");
    Poco::File(root).createDirectories();
    config.init(root, -1, -1);
    config.setValue("RemoteAdmin", true);
    EXPECT_TRUE(config.save());
    // The default of RemoteAdmin is 0, so the 1 shows that the changed value reached the file.
    EXPECT_NE(std::string::npos,
              entriesSeenByPython(root + "/configex.xml").find("RemoteAdmin|bool|1\n"));

    // remove(true) deletes the folder together with its content. save() then has nowhere to write
    // and must say so; it is not expected to create the folder again.
    Poco::File(root).remove(true);
    EXPECT_FALSE(config.save());
}

TEST_F(SettingsTest, AnUnparsableFileIsReplacedByTheDefaults)
{
    const std::string root = dir.file("root");
    Poco::File(root).createDirectories();
    // The first file breaks off inside an element, as a half-written one would, and the other two
    // are no XML at all. None of them may stop the start.
    Orvane::Test::writeFile(root + "/configex.xml", "<variantrow><rowentry><name>Http");
    Orvane::Test::writeFile(work + "/config.xml", "not xml at all");
    Orvane::Test::writeFile(work + "/localconfig.xml", "<<<");

    MiscSettings settings;
    settings.getConfig()->init("");
    // The UDP port given at start still applies on top of the replaced file, while HTTP takes its
    // default.
    settings.getConfigEx()->init(root, 20000, -1);
    EXPECT_EQ("approot", settings.getSetting("AppRoot").getString());
    EXPECT_EQ(20000, settings.getSetting("UDPPort").getInt());
    EXPECT_EQ(10001, settings.getSetting("HttpPort").getInt());
    // An outside parser confirms that the broken configex.xml was rewritten on disk and not merely
    // ignored in memory.
    Orvane::Test::ToolResult lint =
        Orvane::Test::runTool("xmllint", {"--noout", root + "/configex.xml"});
    EXPECT_EQ(0, lint.exitCode) << lint.err;
}

TEST_F(SettingsTest, MiscSettingsReplaceEarlierValues)
{
    // The full name is needed: the short name MiscSettings is this file's alias for
    // Orvane::Misc::Settings, which is a different class.
    Orvane::Misc::MiscSettings misc;
    EXPECT_FALSE(misc.hasValue("Domain"));
    misc.init("/a", "one");
    misc.init("/b", "two");
    EXPECT_EQ("/b/errorlogs/logs", misc.getValue("ErrorLogRoot").getString());
    EXPECT_EQ("two", misc.getValue("Domain").getString());
    std::ostringstream shown;
    // Only the presence of the key in the listing is checked, so its layout may change.
    misc.show(shown);
    EXPECT_NE(std::string::npos, shown.str().find("ErrorLogRoot"));
}

TEST_F(SettingsTest, WrongTypedValuesReadAsTheDefaultWithOneWarning)
{
    // The capture has to be in place before any value is read, because a warning is given once and
    // would otherwise be missed.
    Orvane::Test::CapturedLog log("Settings");
    Orvane::Test::writeFile(work + "/localconfig.xml",
                            variantRowXml({{"HttpPort", "string", "eighty"},
                                           {"MaxImagePixels", "string", "lots"},
                                           {"RegistrationURL", "int", "3"}}));
    const std::string root = dir.file("root");
    Poco::File(root).createDirectories();
    Orvane::Test::writeFile(root + "/configex.xml",
                            variantRowXml({{"EnableErrorLog", "string", "yes"},
                                           {"LogLevel", "int", "5"},
                                           {"NetworkInterface", "bool", "1"}}));
    MiscSettings settings;
    // Config::init is not called in this test, so the answers come from localconfig.xml,
    // configex.xml and the defaults.
    settings.getConfigEx()->init(root, -1, -1);

    // Keys with a default answer it; other keys answer the type's empty value.
    EXPECT_TRUE(settings.getSetting("EnableErrorLog").getBool());
    EXPECT_EQ("information", settings.getSetting("LogLevel").getString());
    // The stored bool 1 is not taken as the number 1, so the default 0 is answered.
    EXPECT_EQ(0, settings.getSetting("NetworkInterface").getInt());
    EXPECT_EQ(10001, settings.getSetting("HttpPort").getInt());
    EXPECT_EQ(0, settings.getSetting("MaxImagePixels").getInt());
    EXPECT_EQ("", settings.getSetting("RegistrationURL").getString());
    // The value is stored as int, so even a read as the wider int64 counts as a mismatch and gives
    // 0 instead of 3.
    EXPECT_EQ(0, settings.getSetting("RegistrationURL").getInt64());
    // The layer answers the default as well, so the type check does not depend on going through
    // the facade.
    EXPECT_TRUE(settings.getConfigEx()->getValue("EnableErrorLog").getBool());
    // A value of the asked type reads as stored.
    EXPECT_EQ("yes", settings.getSetting("EnableErrorLog").getString());
    EXPECT_EQ(3, settings.getSetting("RegistrationURL").getInt());

    // The typed reads of the facade answer the caller's fallback instead.
    EXPECT_EQ(7, settings.getInt("MaxImagePixels", 7));
    EXPECT_EQ(7, settings.getInt("NoSuchKey", 7));
    // The caller's false is answered even though the key's own default is true, so the fallback
    // ranks above the default in these reads.
    EXPECT_FALSE(settings.getBool("EnableErrorLog", false));
    EXPECT_EQ("fallback", settings.getString("NoSuchKey", "fallback"));
    // The stored value has the right type, so the fallback of 1 is not used.
    EXPECT_EQ(24465, settings.getInt("DomainServerPort", 1));

    // One warning per key and type, however often it is read.
    std::vector<std::string> warnings;
    for (const auto& line : log.lines())
        if (line.priority == Poco::Message::PRIO_WARNING) warnings.push_back(line.text);
    // EnableErrorLog was read as bool three times above: through the facade, through the layer and
    // through getBool. All three together may warn only once.
    EXPECT_EQ(1, std::count_if(warnings.begin(), warnings.end(), [](const std::string& text) {
                  return text.find("EnableErrorLog holds string where bool is read") !=
                         std::string::npos;
              }));
    // For these keys at least one warning is enough. RegistrationURL, for example, was read both
    // as string and as int64, which are two mismatches with their own warnings.
    for (const char* key :
         {"LogLevel", "NetworkInterface", "HttpPort", "MaxImagePixels", "RegistrationURL"}) {
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [key](const std::string& t) {
            return t.rfind(std::string("Setting ") + key + " holds ", 0) == 0;
        })) << key;
    }
}

TEST_F(SettingsTest, PortsThatNoPortCanBeFallBackToTheDefault)
{
    Orvane::Test::CapturedLog log("Settings");
    const std::string root = dir.file("root");
    Poco::File(root).createDirectories();
    const std::string file = root + "/configex.xml";
    // The largest port is 65535, so 65536 is the first number too high, and negative numbers are
    // refused too.
    Orvane::Test::writeFile(file, variantRowXml({{"HttpPort", "int", "-5"},
                                                 {"UDPPort", "int", "70000"},
                                                 {"DomainServerPort", "int", "65536"},
                                                 {"HTTPProxyPort", "int", "-1"}}));
    Orvane::Misc::ConfigEx config;
    config.init(root, -1, -1);
    EXPECT_EQ(10001, config.getValue("HttpPort").getInt());
    // A UDP port out of range is handled like an unset one and gets a new number from the usual
    // range.
    const int udp = config.getValue("UDPPort").getInt();
    EXPECT_GE(udp, 30000);
    EXPECT_LE(udp, 64999);
    EXPECT_EQ(24465, config.getValue("DomainServerPort").getInt());
    EXPECT_EQ(80, config.getValue("HTTPProxyPort").getInt());
    // The corrected port is written back, so the bad value does not return at the next start.
    EXPECT_NE(std::string::npos, entriesSeenByPython(file).find("HttpPort|int|10001\n"));

    // Start-up values that are no port are not stored; the file's ports stay.
    Orvane::Test::writeFile(file,
                            variantRowXml({{"HttpPort", "int", "65535"}, {"UDPPort", "int", "1"}}));
    Orvane::Misc::ConfigEx second;
    second.init(root, 65536, -7);
    // 65535 and 1 are the two ends of the valid range and must be kept as they are.
    EXPECT_EQ(65535, second.getValue("HttpPort").getInt());
    EXPECT_EQ(1, second.getValue("UDPPort").getInt());

    int warnings = 0;
    for (const auto& line : log.lines()) warnings += line.priority == Poco::Message::PRIO_WARNING;
    // Four warnings come from the first file and two from the start-up values 65536 and -7. The -1
    // arguments of the first init mean not given and add none, whereas the -1 stored in the file
    // for HTTPProxyPort does count.
    EXPECT_EQ(6, warnings);
}

TEST_F(SettingsTest, TheDataRootSettingsFileIsOwnerOnly)
{
    Orvane::Test::ScopedUmask umask(022);
    const std::string root = dir.file("root");
    Poco::File(root).createDirectories();
    Orvane::Misc::ConfigEx config;
    config.init(root, -1, -1);
    EXPECT_EQ(0600, Orvane::Test::modeOf(root + "/configex.xml"));
    // A mode its owner chose survives the rewrites.
    ASSERT_EQ(0, ::chmod((root + "/configex.xml").c_str(), 0640));
    config.setValue("RemoteAdmin", true);
    EXPECT_TRUE(config.save());
    // 0640 differs from the 0600 of a new settings file and from the 0644 this umask would usually
    // leave, so it can only be there if the rewrite carried the old mode over.
    EXPECT_EQ(0640, Orvane::Test::modeOf(root + "/configex.xml"));
}
