// The settings commands: the general settings, the ports of "configex.xml", single items of
// the profile's configuration, the log level of every logger, remote administration and the
// HTTPS switch.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "NumberText.h"
#include "orvane/message/Clock.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/UniqueTokenManager.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/HTMLForm.h>

#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

// The one configuration section that "setconfigitem" and "getconfigitem" accept; a request naming
// another key is turned down before the configuration is touched.
const char* const kProfileKey = "PROFILE";

// The items "setconfigitem" may change; the first five take only "0" or "1".
const char* const kSwitchItems[] = {"AutoUpdate", "ShowGS", "ShowNW", "ShowGRPS", "ShowList"};
// Values of these items are stored without a check of their content, so code that reads them has
// to cope with text that is not a number.
const char* const kFreeItems[] = {"ExplorerBitRate", "ExplorerAudioVolumeLevel"};
// The items "getconfigitem" reads.
const char* const kReadableItems[] = {
    "IPAllowAll", "AutoUpdate", "ShowGS",   "RemoteAccess",    "RemoteAccessAllowAll",
    "ShowNW",     "ShowGRPS",   "ShowList", "ExplorerBitRate", "ExplorerAudioVolumeLevel"};

// The array is taken by reference so that its length N is deduced, which lets one function serve
// lists of different sizes without a count to keep in step. Names match exactly: "showgs" is not
// "ShowGS".
template <std::size_t N>
bool listed(const char* const (&names)[N], const std::string& name)
{
    for (const char* candidate : names)
        if (name == candidate) return true;
    return false;
}

/// A port a server can listen on.
bool usablePort(int port) { return port >= 1 && port <= 65535; }

/// The logging library's level of a level name; names are exact (lower case), anything else
/// is "information".
int levelOf(const std::string& name)
{
    // Poco numbers the levels from 1 for fatal to 8 for trace, and a logger passes on messages
    // whose number is not above its own. With "warning", which is 4, errors (3) get through and
    // notices (5) do not.
    static const struct {
        const char* name;
        int level;
    } kLevels[] = {
        {"fatal", Poco::Message::PRIO_FATAL},   {"critical", Poco::Message::PRIO_CRITICAL},
        {"error", Poco::Message::PRIO_ERROR},   {"warning", Poco::Message::PRIO_WARNING},
        {"notice", Poco::Message::PRIO_NOTICE}, {"information", Poco::Message::PRIO_INFORMATION},
        {"debug", Poco::Message::PRIO_DEBUG},   {"trace", Poco::Message::PRIO_TRACE},
    };
    for (const auto& entry : kLevels)
        if (name == entry.name) return entry.level;
    // Reached by an empty text and by names in another case, such as "Debug".
    return Poco::Message::PRIO_INFORMATION;
}

}  // namespace

// --- general and system settings -------------------------------------------------------------

void UserManager::onGetGeneralSettings(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetGeneralSettings")) return;
    // The third argument is the value used when the item is not set. With "%d-%m-%Y" the fifth of
    // March 2024 is shown as 05-03-2024.
    const std::string format = _config->getConfigValue(kProfileKey, "DateFormat", "%d-%m-%Y");
    const std::string remote = _config->getConfigValue(kProfileKey, "RemoteAccess", "0");
    // Poco formats a timestamp in UTC unless told otherwise, so close to midnight the example may
    // show the day before or after the local one.
    const std::string example = Poco::DateTimeFormatter::format(Util::Clock::now(), format);
    sendSyncResponse(message, "<settings><generalsettings>" + element("dateformat", format) +
                                  element("exampledateformat", example) +
                                  element("remoteaccess", remote) +
                                  "</generalsettings></settings>");
}

void UserManager::onGetSystemSettings(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetSystemSettings")) return;
    // A port missing from the file reads as the one in use.
    int storedUdp = _profiles->getUDPPort();
    // Both variables are filled before the call below because it takes them as defaults and as
    // outputs at once.
    int storedHttp = _profiles->getHTTPPort();
    // The order is UDP first, then HTTP, here and in saveToConfig(). Both are plain ints, so a
    // swap would compile and exchange the two ports unnoticed.
    Orvane::Settings()->getConfigEx()->loadFromConfig(storedUdp, storedHttp);
    // "httpport" and "udpport" carry what the profile manager reports; the two names ending in
    // "act" carry what was read from the configuration file. The pairs differ after
    // onSetSystemSettings has saved new ports and before they are in use.
    sendSyncResponse(message,
                     "<settings><systemsettings>" + element("httpport", _profiles->getHTTPPort()) +
                         element("udpport", _profiles->getUDPPort()) +
                         element("httpportact", storedHttp) + element("udpportact", storedUdp) +
                         "</systemsettings></settings>");
}

// Ports are written to the configuration file only; nothing here touches the servers that are
// running. Both ports must pass the check before either is saved, so 8080 with 70000 changes
// nothing and gives 0.
void UserManager::onSetSystemSettings(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSetSystemSettings")) return;
    std::string reply = result("systemsettings", 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // A missing "token" throws and a wrong one skips the block; either way the reply prepared
        // above stays 0.
        if (_formTokens->isTokenValid(form.get("token"))) {
            const int http = NumberText::leadingNumber(sanitized(form.get("httpport")));
            const int udp = NumberText::leadingNumber(sanitized(form.get("udpport")));
            // A port no server can listen on would leave the owner without a way back in
            // after the next start.
            if (usablePort(http) && usablePort(udp) &&
                Orvane::Settings()->getConfigEx()->saveToConfig(udp, http))
                reply = result("systemsettings", 1, std::string());
        }
    } catch (const Poco::NotFoundException&) {
    }
    sendSyncResponse(message, reply);
}

// --- profile configuration items -------------------------------------------------------------

void UserManager::onSetConfigItem(const void*, Data::MessagePtr& message)
{
    // Two lists decide what may be written: a name must stand in kSwitchItems or kFreeItems, and
    // the section must be "PROFILE". This keeps the command from reaching the rest of the
    // configuration.
    if (!passesGate(message, "onSetConfigItem")) return;
    std::string reply = result("configsettings", 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        const std::string key = sanitized(form.get("key"));
        const std::string name = sanitized(form.get("name"));
        const std::string value = sanitized(form.get("value"));
        // Remembered because it is used twice: it admits the name, and it later waives the rule
        // that the value be "0" or "1".
        const bool free = listed(kFreeItems, name);
        if (key != kProfileKey || (!free && !listed(kSwitchItems, name))) {
            // Only a wrong section or name is logged. "ShowGS" with the value "2" gets past this
            // test, fails the next one and is answered with 0 and no log entry.
            logger().error("USM: Bad Input for Set Config Item");
        } else if ((free || value == "0" || value == "1") &&
                   _config->setConfigValue(key, name, value)) {
            reply = result("configsettings", 1, std::string());
        }
    } catch (const Poco::NotFoundException&) {
    }
    sendSyncResponse(message, reply);
}

// A refused or incomplete request gets the empty list, not a result with a code, so the page has
// to look for a configitem element to know whether it got an answer.
void UserManager::onGetConfigItem(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetConfigItem")) return;
    std::string reply = "<configitems></configitems>";
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        const std::string key = sanitized(form.get("key"));
        const std::string name = sanitized(form.get("name"));
        // "defaultvalue" is required although it is used only for an item that is not set; without
        // it get() throws and the empty list is sent.
        const std::string fallback = sanitized(form.get("defaultvalue"));
        // More can be read than written: "IPAllowAll", "RemoteAccess" and "RemoteAccessAllowAll"
        // are in this list but not in those of onSetConfigItem.
        if (key != kProfileKey || !listed(kReadableItems, name)) {
            logger().error("USM: Bad Input for Get Config Item");
        } else {
            reply = "<configitems><configitem>" + element("key", key) + element("name", name) +
                    element("value", _config->getConfigValue(key, name, fallback)) +
                    "</configitem></configitems>";
        }
    } catch (const Poco::NotFoundException&) {
    }
    sendSyncResponse(message, reply);
}

// --- log level, remote administration, HTTPS -------------------------------------------------

void UserManager::onSetLogLevel(const void*, Data::MessagePtr& message)
{
    // Takes effect at once in the running program and is also saved under "LogLevel", where
    // onGetLogLevel finds it.
    if (!passesGate(message, "onSetLogLevel")) return;
    std::string text;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        text = form.get("log");
    } catch (const Poco::NotFoundException&) {
        // Leaves early so that a request without "log" changes neither the loggers nor the saved
        // setting.
        sendSyncResponse(message, result("setloglevel", 0, std::string()));
        return;
    }
    const int level = levelOf(text);
    Poco::Logger::root().setLevel(level);
    // With an empty name Poco sets the level on all loggers that exist by now. Those created later
    // take theirs from their parent, which is why the root has to be set as well.
    Poco::Logger::setLevel("", level);
    // The text is kept as it came, also when it names no level.
    Orvane::Settings()->getConfigEx()->setValue("LogLevel", Data::VariantField(text));
    // setValue() and save() are separate steps, so the new level is written out here.
    Orvane::Settings()->getConfigEx()->save();
    // The code is 1 for an unknown name too, and the text sent back is the one received: "verbose"
    // is echoed while the loggers run at information.
    sendSyncResponse(message, result("setloglevel", 1, text));
}

void UserManager::onGetLogLevel(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetLogLevel")) return;
    // The stored text is whatever "setloglevel" was sent.
    const std::string level = Orvane::Settings()->getSetting("LogLevel").getString();
    sendSyncResponse(message,
                     "<settings><loglevel>" + element("level", level) + "</loglevel></settings>");
}

// Replies 1 after the switch has been saved; an exception on the way, a missing "enable" included,
// leaves the 0.
void UserManager::onSetRemoteAdmin(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSetRemoteAdmin")) return;
    std::string reply = result("setremoteadmin", 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // Exactly "1" switches on. Other texts, "true" among them, switch off and still count as a
        // success.
        const bool enable = form.get("enable") == "1";
        Orvane::Settings()->getConfigEx()->setValue("RemoteAdmin", Data::VariantField(enable));
        Orvane::Settings()->getConfigEx()->save();
        reply = result("setremoteadmin", 1, std::string());
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetRemoteAdmin(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetRemoteAdmin")) return;
    // The code is the answer itself: 0 means that remote administration is not allowed, not that
    // the question failed.
    sendSyncResponse(message, result("getremoteadmin", allowRemoteAdmin() ? 1 : 0, std::string()));
}

// Unlike onSetRemoteAdmin, this one depends on a return value, so 0 can come from a refused write
// as well as from an exception.
void UserManager::onSetSSLAccess(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSetSSLAccess")) return;
    std::string reply = result("setsslaccess", 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // 1 only when the switch was written: without its settings file it is not.
        if (Orvane::SSLSettings()->setHTTPSSetting(form.get("enable") == "1"))
            reply = result("setsslaccess", 1, std::string());
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetSSLAccess(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetSSLAccess")) return;
    // As in onGetRemoteAdmin, the code carries the state of the switch and not the success of the
    // command.
    sendSyncResponse(
        message,
        result("getsslaccess", Orvane::SSLSettings()->getHTTPSSetting() ? 1 : 0, std::string()));
}

}  // namespace System
}  // namespace Orvane
