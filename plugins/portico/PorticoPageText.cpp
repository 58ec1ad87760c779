/*
 * Decides which entries of a share are shown, measures the space a folder takes, and supplies the
 * parts the share pages have in common. Listing passes every entry through one filter before the
 * visitor sees it. Both size functions use one recursive walk and differ only in what a hidden
 * entry counts. SharePage prepares its escaped addresses at construction; pages then join head,
 * spinner, header, tabs and footer in that order, since the later parts rely on what the earlier
 * ones define or open.
 */
#include "PorticoPageText.h"

#include "PorticoPlugin.h"

#include "orvane/context/AccessTests.h"
#include "orvane/platform/FolderReader.h"
#include "orvane/context/CustomizationManager.h"
#include "orvane/context/CustomizationManagerAccessor.h"
#include "orvane/message/Clock.h"
#include "orvane/message/FileReplace.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>

namespace Orvane {
namespace Portico {

// An entry has to pass each test in turn. Only the last component of the path is checked for being
// hidden, and an empty location switches off the test that the entry lies inside the share.
bool isListedEntry(const std::string& path, const std::string& location)
{
    if (!Util::isAllowedPath(path, false) || !Util::isAllowedFile(path)) return false;
    if (Platform::isHiddenName(Poco::Path(path).getFileName())) return false;
    return location.empty() || Util::isPathInside(path, location);
}

namespace {

/// Adds up the files below `folderPath` as getFolderSize counts them, and what `hidden`
/// answers for each hidden entry (its path and name) of the folders walked.
template <typename Hidden>
Poco::UInt64 walkFolder(const std::string& folderPath, const Hidden& hidden)
{
    // Declared outside the try block, so when reading the folder breaks off midway the files
    // summed so far are still returned.
    Poco::UInt64 total = 0;
    try {
        for (Poco::DirectoryIterator it(folderPath), end; it != end; ++it) {
            try {
                const Poco::File& entry = *it;
                // Hidden entries are settled before anything else: a hidden folder is not walked,
                // and its count is whatever the callback answers.
                if (Platform::isHiddenName(it.name())) {
                    total += hidden(it.path().toString(), it.name());
                    continue;
                }
                // A link to a file is counted as the file; one to a folder is not followed.
                if (entry.isLink() && entry.isDirectory()) continue;
                // Links to folders are already gone here, so the recursion cannot circle back
                // through one or count a linked tree.
                if (entry.isDirectory())
                    total += walkFolder(it.path().toString(), hidden);
                else if (entry.isFile())
                    total += static_cast<Poco::UInt64>(entry.getSize());
            } catch (...) {
                // An entry that cannot be read counts nothing.
            }
        }
    } catch (...) {
        // A folder that cannot be listed counts nothing.
    }
    return total;
}

/// How long a guest's unfinished upload part may stay unchanged.
Poco::Timestamp::TimeDiff keptPartAge()
{
    const int hours = Orvane::Settings()->getSettingOrDefault("UploadPartKeepHours").getInt();
    // The cast comes before the multiplication because the result is in microseconds and soon
    // exceeds an int: 24 hours give 24 * 3600 * 1000000 = 86400000000. A negative setting is
    // treated as 0.
    return static_cast<Poco::Timestamp::TimeDiff>(std::max(hours, 0)) * 3600 *
           Poco::Timestamp::resolution();
}

}  // namespace

Poco::UInt64 getFolderSize(const std::string& folderPath)
{
    // Hidden entries count nothing here, whatever their size, unlike in getShareUse().
    return walkFolder(folderPath, [](const std::string&, const std::string&) { return 0; });
}

// Measuring also tidies up: on the way it has unfinished upload parts beyond the kept age removed.
// Parts that remain count towards the total although they are hidden, and other hidden entries
// count 0. The age is read once, so one limit holds for the whole walk.
Poco::UInt64 getShareUse(const std::string& location)
{
    const Poco::Timestamp::TimeDiff age = keptPartAge();
    const std::string prefix = Util::WebProtocol::kKeptPartPrefix;
    return walkFolder(location, [&](const std::string& path, const std::string& name) {
        if (name.compare(0, prefix.size(), prefix) != 0) return Poco::UInt64(0);
        // A true answer ends the count for this part at 0; otherwise its size is added below.
        if (Util::removeUnheldOlderThan(path, age)) return Poco::UInt64(0);
        // A link bearing the prefix counts nothing, although walkFolder counts a visible link to a
        // file. If the part disappears before its size is read, the exception is caught in
        // walkFolder and the part counts 0.
        const Poco::File part(path);
        return part.isLink() || !part.isFile() ? Poco::UInt64(0)
                                               : static_cast<Poco::UInt64>(part.getSize());
    });
}

// The members are stored ready for output and must not be escaped again. For share "My Docs" and
// path "a/", address is "/app/portico/share/My%20Docs/a/" while location reads "My Docs/a/".
// Percent-encoding leaves no quotes or ampersands, so the addresses can go straight into
// attributes.
SharePage::SharePage(const std::string& shareName, const std::string& relativePath)
    : address("/app/portico/share/" + urlPart(shareName) + "/" + urlPath(relativePath)),
      location(htmlText(shareName + "/" + relativePath)),
      top("/app/portico/share/" + urlPart(shareName) + "/")
{
}

// Leaves the head element open so that each page can add its own styles and scripts before closing
// it. The title is escaped here, so callers pass it raw.
std::string SharePage::headStart(const std::string& title)
{
    return "<!DOCTYPE html><html><head>"
           "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\">"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           htmlText(title) + "</title>";
}

// Bare functions without script tags, so that a page can put its own code into the same script
// element.
std::string SharePage::spinnerFunctions()
{
    return "function hideSpinner(){document.getElementById('spinner').style.display='none';}"
           "function showSpinner(){document.getElementById('spinner').style.display='';}";
}

// The inline script runs as soon as the browser has read the element before it, which hides the
// loader until showSpinner() is called.
std::string SharePage::spinner()
{
    return "<div id=\"spinner\" style=\"position:absolute;top:190px;left:320px;z-index:20\">"
           "<img src=\"/app/portico/small_loader.gif\" alt=\"\"></div>"
           "<script>hideSpinner();</script>";
}

// The content_wrapper and content elements stay open; each page has to close both after its own
// box.
std::string SharePage::header(bool slideShow) const
{
    // Only the presence of the custom logo value matters here, as it merely selects the style
    // class.
    const bool custom = Orvane::CustomizationManager()->getCustomizationValue("PorticoLogo") !=
                        nullptr;
    std::string text = "<div id=\"content_wrapper\"><div id=\"content\"><div id=\"header\">";
    text += std::string("<a class=\"") +
            (custom ? "orvane_portico_logo_custom" : "orvane_portico_logo") + "\" href=\"" + top +
            "\" title=\"" + htmlText(PorticoPlugin::getProductName()) + " Portico\"><h1></h1></a>";
    text += "<div id=\"header_text\"><ul><li><div class=\"homeicon\">"
            "<a href=\"/ui/guest/index.html\" title=\"Home\" style=\"padding-top:5px\">Home</a>"
            "</div></li>";
    if (slideShow)
        text += "<li class=\"photos_menu_slideshow\"><a href=\"#\" "
                "onclick=\"return startSlideShow();\">" +
                htmlText(Orvane::PoManager()->getTranslation("Slideshow")) + "</a></li>";
    return text + "</ul></div></div>";
}

std::string SharePage::tabs(const std::string& active, bool music,
                            const std::string& accessMode) const
{
    const std::string am = urlPart(accessMode);
    const auto link = [&](const char* id, const char* view, const char* label) {
        // The tab whose id equals the active name gets the suffix, so "files" becomes
        // "files_active" and the style sheet can tell it apart.
        const std::string name = active == id ? std::string(id) + "_active" : std::string(id);
        // The address stands in single quotes, which works for names with an apostrophe because
        // urlPart turns it into %27.
        return "<a href='" + address + "?vm=" + view + "&amp;am=" + am + "' id=\"" + name + "\">" +
               label + "</a>";
    };
    // Without the music tab the bar is given a fixed width for the two remaining tabs.
    std::string text = std::string("<div id=\"tab_navi\"") +
                       (music ? "" : " style=\"width:226px\"") + ">" +
                       link("files", "list", "Files") + link("gallery", "gallery", "Gallery");
    if (music) text += link("music", "music", "Music");
    return text + "</div>";
}

std::string SharePage::footer()
{
    std::string user;
    try {
        user = API::ProfileManager::getPeerID().getBaseUser();
    } catch (...) {
        // No profile: the footer names nobody.
    }
    // The footer shows the moment the page was built, in the local time of the machine that built
    // it.
    const std::string now = Poco::DateTimeFormatter::format(Poco::LocalDateTime(Util::Clock::now()),
                                                            Poco::DateTimeFormat::HTTP_FORMAT);
    // Without a product address "you can too" links nowhere.
    const std::string website = PorticoPlugin::getProductWebsiteURL();
    const std::string invitation =
        website.empty() ? std::string("you can too")
                        : "<a href=\"" + htmlText(website) +
                              "\" style=\"color:gray;text-decoration:underline\">you can too</a>";
    return "<div class=\"footer\"><b>" + htmlText(user) + " used " +
           htmlText(PorticoPlugin::getProductName()) + " to share this folder (and " + invitation +
           ").</b>&nbsp;<br>" + now + ".</div>";
}

// Calls the visitor for listed folders and files in the directory's own order, so callers sort if
// they need to. A Poco exception, also one thrown by the visitor, costs only the current entry.
// Other exceptions, and a failure to open or advance through the folder, reach the caller.
void forEachListedEntry(
    const std::string& folderPath, const std::string& location,
    const std::function<void(const std::string& name, const std::string& path, bool folder)>& visit)
{
    std::string folder;
    Util::addEndingSeparator(folderPath, folder);
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        try {
            const std::string path = it.path().toString();
            // The filter runs before the entry's type is examined, so the visitor never receives a
            // path that isListedEntry() refuses.
            if (!isListedEntry(path, location)) continue;
            const Poco::File& entry = *it;
            // Whatever is neither a folder nor a regular file, such as a socket, is passed over
            // without a call.
            if (entry.isDirectory())
                visit(it.name(), path, true);
            else if (entry.isFile())
                visit(it.name(), path, false);
        } catch (const Poco::Exception& e) {
            Poco::Logger::get("Portico").trace(e.displayText());
        }
    }
}

}  // namespace Portico
}  // namespace Orvane
