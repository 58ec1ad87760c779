// The list page of a share folder: a table of its subfolders and files with icon, size,
// modification time and a download button.

#include "PorticoPageText.h"
#include "PorticoPlugin.h"

#include "orvane/replies/TimeUtil.h"
#include "orvane/util/SizeUtil.h"

#include <Poco/DateTime.h>
#include <Poco/File.h>

#include <map>
#include <string>

namespace Orvane {
namespace Portico {

namespace {

// The extensions that have an icon of their own under "fileicons/", searched as
// ";" + extension + ";" (case-sensitive).
const char* const kListIconExtensions =
    ";ai;aiff;bz;c;chm;conf;cpp;css;csv;deb;divx;doc;file;gif;gz;hlp;htm;html;iso;jpeg;jpg;js;"
    "mov;mp3;mpg;odc;odf;odg;odi;odp;ods;odt;ogg;pdf;pgp;php;pl;png;ppt;ps;py;ram;rar;rb;rm;rpm;"
    "rtf;sql;swf;sxc;sxd;sxi;sxw;tar;tex;tgz;txt;vcf;wav;wma;wmv;xls;xml;xpi;xvid;zip;";

// The semicolons around the extension make the search match whole entries: "h" looks for ";h;" and
// finds nothing although "hlp" and "htm" begin with it. An unlisted extension, "PDF" in capitals
// among them, gets the general file icon.
std::string listIcon(const std::string& extension)
{
    const bool own = !extension.empty() &&
                     std::string(kListIconExtensions).find(";" + extension + ";") !=
                         std::string::npos;
    const std::string source = own ? "/app/portico/fileicons/" + extension + ".png"
                                   : std::string("/app/portico/file.png");
    return "<img src=\"" + source +
           "\" style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" alt=\"\">";
}

/// The cells of one file's row.
std::string listFileCells(const std::string& name, const std::string& path)
{
    const Poco::File file(path);
    // Reading the size or the time throws when the file has vanished or cannot be examined. The
    // exception is left to forEachListedEntry, which traces it and goes on with the next entry.
    const std::string size = Util::readableFileSize(static_cast<Poco::Int64>(file.getSize()), 0);
    const std::string modified =
        Util::localNiceTimeStrFromUTCTime(Poco::DateTime(file.getLastModified()));
    // The link is relative to the page's own address. Percent-encoding also covers the colon, so a
    // file named "a:b.txt" becomes "a%3Ab.txt" and is not taken for an address with the scheme
    // "a". The title carries the whole name because the visible label may be shortened.
    const std::string link = urlPart(name);
    const std::string title = htmlText(name);
    return "<td>" + listIcon(nameExtension(name)) + "</td><td class=\"tbl_filename\"><a href=\"" +
           link + "\" title=\"" + title + "\">" + htmlText(nameLabel(name, 50, 5, 40)) +
           "</a></td><td class=\"tbl_right\">" + htmlText(size) + "</td><td class=\"tbl_right\">" +
           htmlText(modified) + "</td><td class=\"tbl_right\"><a href=\"" + link +
           "?action=download \"><img src=\"/app/portico/images/dl_button.gif\" "
           "title=\"Download File\" alt=\"Download File\" border=\"0\"></a></td>";
}

}  // namespace

// Gathers the folder's entries into two sorted maps and only then writes the page, because the
// directory gives its entries in no dependable order and folders have to precede files. An empty
// folder path skips the walk and yields the page with its "no files" row. A folder that cannot be
// opened throws out of here, since forEachListedEntry guards only the single entries.
std::string PorticoPlugin::getFileList(const std::string& folderPath, bool inSubfolder,
                                       const std::string& shareName,
                                       const std::string& relativePath,
                                       const std::string& accessMode,
                                       const std::string& shareLocation) const
{
    const SharePage page(shareName, relativePath);
    // The maps use NameOrder, which ignores case but still tells "A.txt" from "a.txt", so both get
    // a row.
    std::map<std::string, std::string, NameOrder> folders;
    std::map<std::string, std::string, NameOrder> files;
    bool music = false;
    if (!folderPath.empty()) {
        forEachListedEntry(folderPath, shareLocation,
                           [&](const std::string& name, const std::string& path, bool folder) {
            if (folder) {
                folders.emplace(name, name);
                return;
            }
            // Cells first: a file whose size or time cannot be read has no row.
            files.emplace(name, listFileCells(name, path));
            // Reached only once the row exists, so an mp3 that could not be read does not bring up
            // the music tab by itself.
            if (isMusicExtension(nameExtension(name))) music = true;
        });
    }

    std::string text = SharePage::headStart(getProductName() + " Portico");
    text += "<style type=\"text/css\">" + _css + "</style>";
    // The line break after the opening comment mark is needed: JavaScript skips the rest of that
    // line, and the functions would be skipped with it. The break before the closing mark likewise
    // keeps it on a line of its own.
    text += "<script><!--\n" + SharePage::spinnerFunctions() + "\n//--></script></head><body>";
    // The spinner's markup calls hideSpinner() at once, so the functions must already stand in the
    // head.
    text += SharePage::spinner() + page.header(false) + "<br>";
    // The music flag is settled only when the walk above has ended, so the tabs cannot be written
    // earlier.
    text += page.tabs("files", music, accessMode);
    text += "<div id=\"portico_box\"><div id=\"ptb_header\"><div id=\"location\">" + page.location +
            "</div></div><div id=\"ptb_content_wrapper\"><div id=\"ptb_content\"><div>"
            "<table cellpadding=\"0\" cellspacing=\"0\"><tr><th colspan=\"2\">Name</th>"
            "<th class=\"tbl_right tbl_size\">Size</th>"
            "<th class=\"tbl_right tbl_modified\">Modified</th>"
            "<th class=\"tbl_right tbl_download\"></th></tr>";
    bool firstRow = true;
    if (inSubfolder) {
        // The link up counts on a page address that ends in a slash: from "share/docs/a/" it leads
        // to "share/docs/".
        text += "<tr class=\"tbl_first_row\"><td><img src=\"/app/portico/images/folderup.png\" "
                "alt=\"\" border=\"0\"></td><td class=\"tbl_filename\"><a href=\"../?vm=list\">"
                "Go up one Level</a></td><td class=\"tbl_right\">&nbsp;</td>"
                "<td class=\"tbl_right\">&nbsp;</td><td class=\"tbl_right\">&nbsp;</td></tr>";
        firstRow = false;
    }
    const std::string rowStart = firstRow ? "<tr class=\"tbl_first_row\">" : "<tr>";
    for (const auto& folder : folders) {
        const std::string& name = folder.first;
        // The slash after the folder's name lets the next page's relative links resolve below that
        // folder instead of beside it. The label is shortened first and escaped second, so the cut
        // cannot fall inside an HTML entity.
        text += rowStart + "<td class=\"folder\">&nbsp;</td><td class=\"tbl_filename\"><a href=\"" +
                urlPart(name) + "/?vm=list\" title=\"" + htmlText(name) + "\">" +
                htmlText(nameLabel(name, 50, 5, 40)) +
                "</a></td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>";
    }
    // The mapped value is finished HTML from listFileCells, so it must not be escaped again.
    for (const auto& file : files) text += rowStart + file.second + "</tr>";
    if (folders.empty() && files.empty())
        text += "<tr><td colspan=\"4\">This folder does not contain any files</td></tr>";
    text += "</table></div></div></div><div id=\"ptb_footer\">&nbsp;</div></div></div></div>";
    text += SharePage::footer() + "</body></html>";
    return text;
}

}  // namespace Portico
}  // namespace Orvane
