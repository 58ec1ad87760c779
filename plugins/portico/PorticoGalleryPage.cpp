// The gallery page of a share folder: a grid of thumbnails and folders with a slide show.

#include "PorticoPageText.h"
#include "PorticoPlugin.h"

#include "orvane/replies/HTTP.h"

#include <Poco/Path.h>

#include <map>
#include <string>

namespace Orvane {
namespace Portico {

namespace {

/// What the thumbnail size code changes on the gallery page.
struct GalleryLayout {
    // The Go Up box takes one of these places in a subfolder.
    int imagesPerRow;
    int foldersPerRow;
    // An empty text means that the photo box gets no class attribute at all.
    const char* boxClass;
    // Used for the Go Up box as well as for the folders.
    const char* folderClass;
    const char* upIcon;
    const char* folderIcon;
    // Whether view and download links are written under a picture.
    bool itemLinks;
};

// Code 0 picks the small layout and 2 the large one; any other value, such as 1 or -1, falls back
// to the normal one. The layouts are static, so the returned reference stays valid.
const GalleryLayout& galleryLayout(int thumbSize)
{
    static const GalleryLayout small = {7,
                                        6,
                                        "view_64",
                                        "ptb_folder",
                                        "/images/ptb_folder_up_64.png",
                                        "/images/ptb_folder_64.png",
                                        false};
    static const GalleryLayout normal = {
        5, 5, "", "ptb_folder", "/images/ptb_folder_up.png", "/images/ptb_folder.png", true};
    static const GalleryLayout large = {3,
                                        3,
                                        "view_256",
                                        "ptb_ph_item",
                                        "/images/ptb_folder_up_256.png",
                                        "/images/ptb_folder_256.png",
                                        true};
    return thumbSize == 0 ? small : thumbSize == 2 ? large : normal;
}

// Decides by the content type derived from the name; the file is not opened. Pictures of other
// types stay out of the grid.
bool isGalleryPicture(const std::string& name)
{
    const std::string type = Util::HTTP::getHTTPContentType(name);
    return type == "image/jpeg" || type == "image/png" || type == "image/raw";
}

/// The slots of the grid's rows: one counter for every item, a row's last item marked.
class GallerySlots {
public:
    /// Whether the next item is its row's last, in a row of `width`.
    bool next(int width)
    {
        // In a row of 5 the counts run from 0 to 4: the fifth item finds 4 and is marked last,
        // placed() raises the count to 5, and the next call starts again at 0. Each item needs
        // next() before its markup and placed() after it.
        if (_count == width) _count = 0;
        _last = _count == width - 1;
        return _last;
    }
    /// The item is placed: the "clear" div that ends a full row.
    std::string placed()
    {
        ++_count;
        const bool last = _last;
        _last = false;
        return last ? "<div class=\"clear\">&nbsp;</div>" : "";
    }
    /// Go Up takes a slot and is never a row's last.
    void skip() { ++_count; }

private:
    int _count = 0;
    bool _last = false;
};

}  // namespace

// Reads the folder once into sorted maps, then writes the page from them: Go Up first when inside
// a subfolder, then the pictures, then the folders. A folder that is not listed or holds nothing
// to show still gives a complete page with an empty grid.
std::string PorticoPlugin::getThumbList(const std::string& folderPath, bool inSubfolder,
                                        const std::string& shareName,
                                        const std::string& relativePath, int viewSize,
                                        int thumbSize, const std::string& accessMode,
                                        const std::string& shareLocation) const
{
    const SharePage page(shareName, relativePath);
    const GalleryLayout& layout = galleryLayout(thumbSize);
    // The map sorts the names for display. Names that NameOrder ranks as equal would share one
    // entry, the first one found.
    std::map<std::string, std::string, NameOrder> pictures;
    std::map<std::string, std::string, NameOrder> folders;
    bool music = false;
    // An empty path or the file system root is not listed. The path is made a directory first
    // because Poco would otherwise take the last part as a file name: "/photos" would have depth 0
    // instead of 1.
    if (!folderPath.empty() && Poco::Path(folderPath).makeDirectory().depth() > 0) {
        forEachListedEntry(folderPath, shareLocation,
                           [&](const std::string& name, const std::string&, bool folder) {
            // Folders are handled first and leave at once, so a folder named "trip.jpg" is not
            // taken for a picture.
            if (folder) {
                folders.emplace(name, name);
                return;
            }
            if (isGalleryPicture(name)) pictures.emplace(name, name);
            // Music files do not appear in the grid; one of them is enough to set the flag passed
            // to the tabs.
            if (isMusicExtension(nameExtension(name))) music = true;
        });
    }

    std::string text = SharePage::headStart(getProductName() + " Portico Photo Gallery");
    text += "<style type=\"text/css\">" + _css + "</style>";
    // The slide show starts from the element with the id "firstimagelink", which the first picture
    // below receives. Without pictures there is no such element and the function does nothing.
    text += "<script><!--\n" + SharePage::spinnerFunctions() +
            "function startSlideShow(){var first=document.getElementById('firstimagelink');"
            "if(first){Lightbox.start(first);Lightbox.startSlideShow();}return false;}"
            "\n//--></script>";
    // The order of the scripts matters: scriptaculous builds on prototype.
    text += "<link rel=\"stylesheet\" href=\"/app/portico/lightbox/css/lightbox.css\" "
            "type=\"text/css\" media=\"screen\">"
            "<script src=\"/app/portico/lightbox/js/prototype.js\"></script>"
            "<script src=\"/app/portico/lightbox/js/scriptaculous.js?load=effects,builder\">"
            "</script><script src=\"/app/portico/lightbox/js/lightbox.js\"></script>";
    text += "</head><body>" + SharePage::spinner() + page.header(true);
    text += "<br><br>" + page.tabs("gallery", music, accessMode);
    text += "<div id=\"portico_photo_box\"";
    if (*layout.boxClass) text += std::string(" class=\"") + layout.boxClass + "\"";
    text += "><div id=\"ptb_ph_header\"><div id=\"location\">" + page.location +
            "</div></div><div id=\"ptb_ph_content_wrapper\"><div id=\"ptb_ph_content\">";

    // Gathered apart from the page so that an empty grid also leaves out the closing "clear" div.
    std::string items;
    GallerySlots slots;
    // Added to the links that show a picture; the download link uses the bare address. With a view
    // size of 2 the text is "?viewsize=2".
    const std::string view = "?viewsize=" + std::to_string(viewSize);
    if (inSubfolder) {
        // The icon opens the parent folder as a gallery, while the text link opens its address
        // without asking for a view.
        items += std::string("<div class=\"") + layout.folderClass +
                 "\"><div class=\"folder_wrapper\"><a class=\"image\" href=\"../?vm=gallery\">"
                 "<img class=\"image\" src=\"/app/portico" +
                 layout.upIcon +
                 "\" alt=\"\"></a><a href=\"../\" class=\"ph_folder_up\"> Go Up </a></div></div>";
        slots.skip();
    }
    // Gives the id to one picture only, since an id must be unique in a page.
    bool first = true;
    for (const auto& picture : pictures) {
        const std::string& name = picture.first;
        // The name is used in two places with different escaping: as part of an address and as
        // HTML text. The links are relative, so the page's own address must end in a slash for
        // them to lead into this folder.
        const std::string link = urlPart(name);
        const std::string title = htmlText(name);
        // Asked before the markup because the answer decides the item's class.
        const bool last = slots.next(layout.imagesPerRow);
        items += std::string("<div class=\"") + (last ? "ptb_ph_item last" : "ptb_ph_item") +
                 "\"><div class=\"img_wrapper\"><a class=\"image\" href=\"" + link + view + "\"" +
                 (first ? " id=\"firstimagelink\"" : "") + " rel=\"lightbox[slideshow]\" title=\"" +
                 title + "\"><img class=\"image\" src=\"" + link +
                 "?thumbsize=" + std::to_string(thumbSize) + "\" alt=\"" + title +
                 "\" loading=\"lazy\"></a></div>";
        // The small layout has no such links, so its pictures are reached through the thumbnail.
        if (layout.itemLinks)
            items += "<a class=\"ph_item_view\" href=\"" + link + view +
                     "\">view</a><a class=\"ph_item_download\" href=\"" + link + "\">download</a>";
        items += "</div>" + slots.placed();
        first = false;
    }
    for (const auto& folder : folders) {
        const std::string& name = folder.first;
        const std::string link = urlPart(name);
        const bool last = slots.next(layout.foldersPerRow);
        items += std::string("<div class=\"") + layout.folderClass + (last ? " last" : "") +
                 "\"><div class=\"folder_wrapper\"><a class=\"image\" href=\"" + link +
                 "/?vm=gallery\"><img class=\"image\" src=\"/app/portico" + layout.folderIcon +
                 "\" alt=\"\"></a><a class=\"ph_folder\" href=\"" + link + "/\" title=\"" +
                 htmlText(name) + "\">" + htmlText(nameLabel(name, 20, 5, 12)) +
                 "</a></div></div>" + slots.placed();
    }
    // The last row may be incomplete and have no "clear" div of its own, so one is added after all
    // items.
    if (!items.empty()) text += items + "<div class=\"clear\"></div>";
    text += "</div></div><div id=\"ptb_ph_footer\">&nbsp;</div></div></div></div>";
    text += SharePage::footer() + "</body></html>";
    return text;
}

}  // namespace Portico
}  // namespace Orvane
