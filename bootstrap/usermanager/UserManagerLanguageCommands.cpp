// The commands that give the browser what it needs to draw its pages: the interface's
// translations, the choice of language and the languages on offer; the terms of use, the
// acknowledgements and the contributions; the branding of a customised installation.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "usermanager/CustomizationReply.h"

#include "orvane/context/CustomizationManagerAccessor.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>

#include <exception>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::HTTP;
using Util::MessageUtil;

namespace {

// The members of the resource archive these commands serve.
const char* const kTermsOfUse = "docs/tos.txt";
const char* const kAcknowledgements = "docs/ack.txt";
const char* const kContributions = "docs/contributions.txt";
const char* const kDefaultBranding = "standard/orvane.png";
const char* const kNoTypePicture = "standard/profile.png";

const char* const kLanguageFailed = "<changelanguagefail></changelanguagefail>";
const char* const kLanguageChanged = "<changelanguageok></changelanguageok>";

/// The language a "changelanguage" code selects; "" for a code not in the table.
std::string languageOfCode(const std::string& code)
{
    static const struct {
        const char* code;
        const char* language;
    } kCodes[] = {
        {"en", "english"},
        {"nl", "dutch"},
        {"fr", "french"},
        {"de", "german"},
        {"it", "italian"},
        {"es", "spanish"},
        {"el", "greek"},
        {"pl", "polski"},
        {"lv", "latvian"},
        {"bg", "bulgarian"},
        {"zh_CN", "chinese-simplified"},
        {"zh_TW", "chinese-traditional"},
    };
    for (const auto& entry : kCodes)
        if (code == entry.code) return entry.language;
    return std::string();
}

/// The branding file in the working folder that a "getcustomimage" type names; null for any
/// other type. Only these three names are ever opened, whatever the request says.
const char* brandingFile(const std::string& type)
{
    if (type == "main") return "main.png";
    if (type == "login") return "login.png";
    if (type == "portico") return "portico.png";
    return nullptr;
}

Data::MessagePtr newReply() { return MessageUtil::createNewMessage("SyncProxyService", "SYNC"); }

/// A reply for a file that cannot be read at all (a damaged archive): 404 with the body of
/// every file that cannot be found.
Data::MessagePtr notFoundReply()
{
    Data::MessagePtr reply = newReply();
    MessageUtil::addHTTPResponse(reply, 404, "text/html");
    const std::string& body = HTTP::FILE_NOT_FOUND_BODY;
    reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return reply;
}

/// What a failure says: Poco's full text, else the standard one.
std::string describe(const std::exception& e)
{
    const Poco::Exception* poco = dynamic_cast<const Poco::Exception*>(&e);
    return poco ? poco->displayText() : std::string(e.what());
}

}  // namespace

void UserManager::onGetUITranslations(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetUITranslations")) return;
    std::string tag = "core";
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        if (form.has("tag")) tag = form.get("tag");
    } catch (const Poco::Exception& e) {
        // A query that is not a form names no catalogue.
        logger().error(std::string(kQualified) +
                       "onGetUITranslations Exception caught : " + e.displayText());
        tag.clear();
    }
    // A tag is only a catalogue's name: one that no catalogue has gives the empty list.
    sendSyncResponse(message, Orvane::PoManager()->getTranslationXML(tag));
}

void UserManager::onChangeLanguage(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onChangeLanguage")) return;
    std::string reply = kLanguageFailed;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        const bool named = form.has("lang");
        std::string language;
        if (named) {
            language = sanitized(form.get("lang"));
        } else if (form.has("code")) {
            language = languageOfCode(form.get("code"));
        }
        if (!named || !language.empty()) logger().trace("Changing Language to " + language);
        // Neither a usable name nor a known code, or a language no catalogue offers: the
        // language stays as it is, rather than every text falling back to its message id.
        Util::PoManager* translations = Orvane::PoManager();
        if (!language.empty() && translations->getTranslationLanguageList().count(language)) {
            if (translations->setLanguage(language)) {
                reply = kLanguageChanged;
                Orvane::Settings()->getIniConfigManager()->setConfigValue("Settings", "Language",
                                                                          language);
            }
        }
    } catch (const std::exception&) {
        // The reply is what it was when the failure came.
    } catch (...) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetLanguageList(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetLanguageList")) return;
    Util::PoManager* translations = Orvane::PoManager();
    const std::string current = translations->getLanguage();
    std::string xml = "<languages>";
    for (const std::string& language : translations->getTranslationLanguageList()) {
        xml += "<language><name>";
        Util::EncodeString(language, xml);
        xml += "</name><current>";
        xml += language == current ? "1" : "0";
        xml += "</current></language>";
    }
    xml += "</languages>";
    sendSyncResponse(message, xml);
}

void UserManager::onGetTOS(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetTOS")) return;
    answerDocument(message, kTermsOfUse, "onGetTOS");
}

void UserManager::onGetAck(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetAck")) return;
    answerDocument(message, kAcknowledgements, "onGetAck");
}

void UserManager::onGetContributions(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetContributions")) return;
    answerDocument(message, kContributions, "onGetContributions");
}

void UserManager::answerDocument(const Data::MessagePtr& request, const char* member,
                                 const char* handler)
{
    Data::MessagePtr reply = newReply();
    try {
        HTTP::loadVfsFile(reply, kResources, member);
    } catch (const std::exception& e) {
        // A damaged archive: answered as a missing file rather than left to time out.
        logger().error(std::string(kQualified) + handler + " Exception caught : " + describe(e));
        reply = notFoundReply();
    }
    postReply(request, reply);
}

void UserManager::onGetCustomizationData(const void*, Data::MessagePtr& message)
{
    sendSyncResponse(message, customizationReply(*Orvane::CustomizationManager()));
}

void UserManager::onGetCustomImage(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetCustomImage")) return;
    Data::MessagePtr reply = newReply();
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        const char* file = brandingFile(form.get("type"));
        if (file && Poco::File(file).exists())
            HTTP::loadFile(reply, file);
        else
            HTTP::loadVfsFile(reply, kResources, kDefaultBranding);
    } catch (const std::exception&) {
        // No type, or the picture could not be read: the picture of a profile without one.
        try {
            reply = newReply();
            HTTP::loadVfsFile(reply, kResources, kNoTypePicture);
        } catch (const std::exception& e) {
            logger().error(std::string(kQualified) +
                           "onGetCustomImage Exception caught : " + describe(e));
            reply = notFoundReply();
        }
    }
    postReply(message, reply);
}

}  // namespace System
}  // namespace Orvane
