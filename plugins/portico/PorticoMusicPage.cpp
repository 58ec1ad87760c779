// The music page of a share folder: a player over the folder's mp3 files.

#include "PorticoPageText.h"
#include "PorticoPlugin.h"

#include <string>

namespace Orvane {
namespace Portico {

namespace {

/// The player's script; its playlist is written where "##JPLAYLIST##" stands, and only there.
const char* const kMusicPlayerHead = R"(
$(document).ready(function(){
var playItem=0;
var myPlayList=[)";
// Starts with the bracket that closes the playlist array left open by the head. The list items
// must be built before playListInit marks one of them as current. playListConfig takes the mark
// off the old item before it changes playItem, so that order matters. Next and previous wrap
// around: with three tracks, 2 is followed by 0 and 0 is preceded by 2. Names are set with text(),
// so markup in a file name is shown and not parsed. An empty playlist never reaches setFile.
const char* const kMusicPlayerTail = R"(];
var jpPlayTime=$("#jplayer_play_time");
var jpTotalTime=$("#jplayer_total_time");
$("#jquery_jplayer").jPlayer({
ready:function(){displayPlayList();playListInit(false);},
oggSupport:false,
swfPath:"/app/portico/js/"
}).jPlayer("onProgressChange",function(lp,ppr,ppa,pt,tt){
jpPlayTime.text($.jPlayer.convertTime(pt));
jpTotalTime.text($.jPlayer.convertTime(tt));
}).jPlayer("onSoundComplete",function(){playListNext();});
$("#jplayer_previous").click(function(){playListPrev();$(this).blur();return false;});
$("#jplayer_next").click(function(){playListNext();$(this).blur();return false;});
function displayPlayList(){
$("#jplayer_playlist ul").empty();
for(var i=0;i<myPlayList.length;i++){
var listItem=(i==myPlayList.length-1)?"<li class='jplayer_playlist_item_last'>":"<li>";
listItem+="<a href='#' id='jplayer_playlist_item_"+i+"' tabindex='1'></a></li>";
$("#jplayer_playlist ul").append(listItem);
$("#jplayer_playlist_item_"+i).text(myPlayList[i].name).data("index",i).click(function(){
var index=$(this).data("index");
if(playItem!=index){playListChange(index);}else{$("#jquery_jplayer").jPlayer("play");}
$(this).blur();return false;});
}
}
function playListInit(autoplay){
if(autoplay){playListChange(playItem);}else{playListConfig(playItem);}
}
function playListConfig(index){
$("#jplayer_playlist_item_"+playItem).removeClass("jplayer_playlist_current").parent().removeClass("jplayer_playlist_current");
$("#jplayer_playlist_item_"+index).addClass("jplayer_playlist_current").parent().addClass("jplayer_playlist_current");
playItem=index;
if(myPlayList.length>0){$("#jquery_jplayer").jPlayer("setFile",myPlayList[playItem].mp3);}
}
function playListChange(index){
playListConfig(index);
$("#jquery_jplayer").jPlayer("play");
}
function playListNext(){
var index=(playItem+1<myPlayList.length)?playItem+1:0;
playListChange(index);
}
function playListPrev(){
var index=(playItem-1>=0)?playItem-1:myPlayList.length-1;
playListChange(index);
}
});
)";

// The ids for the previous and next buttons, the two time fields and the playlist are those the
// script above selects, so a rename has to be made in both. The single empty list item lasts only
// until displayPlayList() empties the list and fills it from the playlist.
const char* const kMusicPlayerMarkup =
    "<br><br><div id=\"jquery_jplayer\"></div><div class=\"jp-playlist-player\">"
    "<div class=\"jp-interface\" style=\"text-align:left\"><ul class=\"jp-controls\">"
    "<li><a href=\"#\" id=\"jplayer_play\" class=\"jp-play\" tabindex=\"1\">play</a></li>"
    "<li><a href=\"#\" id=\"jplayer_pause\" class=\"jp-pause\" tabindex=\"1\">pause</a></li>"
    "<li><a href=\"#\" id=\"jplayer_stop\" class=\"jp-stop\" tabindex=\"1\">stop</a></li>"
    "<li><a href=\"#\" id=\"jplayer_volume_min\" class=\"jp-volume-min\" tabindex=\"1\">min "
    "volume</a></li>"
    "<li><a href=\"#\" id=\"jplayer_volume_max\" class=\"jp-volume-max\" tabindex=\"1\">max "
    "volume</a></li>"
    "<li><a href=\"#\" id=\"jplayer_previous\" class=\"jp-previous\" tabindex=\"1\">previous</a>"
    "</li><li><a href=\"#\" id=\"jplayer_next\" class=\"jp-next\" tabindex=\"1\">next</a></li>"
    "</ul><div class=\"jp-progress\"><div id=\"jplayer_load_bar\" class=\"jp-load-bar\">"
    "<div id=\"jplayer_play_bar\" class=\"jp-play-bar\"></div></div></div>"
    "<div id=\"jplayer_volume_bar\" class=\"jp-volume-bar\">"
    "<div id=\"jplayer_volume_bar_value\" class=\"jp-volume-bar-value\"></div></div>"
    "<div id=\"jplayer_play_time\" class=\"jp-play-time\"></div>"
    "<div id=\"jplayer_total_time\" class=\"jp-total-time\"></div></div>"
    "<div id=\"jplayer_playlist\" class=\"jp-playlist\" style=\"text-align:left\">"
    "<ul style=\"text-align:left\"><li></li></ul></div></div>";

}  // namespace

// Builds the playlist as JavaScript object literals while walking the folder, then sets it between
// the two halves of the player script. Tracks keep the order in which the directory gives them,
// without the sorting of the list page. An empty folder path, or a folder without music, gives an
// empty array and a player with no tracks.
std::string PorticoPlugin::getMusicList(const std::string& folderPath, const std::string& shareName,
                                        const std::string& relativePath,
                                        const std::string& accessMode,
                                        const std::string& shareLocation) const
{
    const SharePage page(shareName, relativePath);
    std::string playlist;
    if (!folderPath.empty()) {
        forEachListedEntry(folderPath, shareLocation,
                           [&](const std::string& name, const std::string&, bool folder) {
            // The folder test comes first, so a subfolder named "live.mp3" is not taken for a
            // track.
            if (folder || !isMusicExtension(nameExtension(name))) return;
            // The comma goes before each track but the first, so none trails at the end; old
            // Internet Explorer versions count an extra element after a trailing comma.
            if (!playlist.empty()) playlist += ",";
            // jsString supplies the quotes itself. The track's address is built from the page
            // address, which must therefore end in a slash: share "docs", path "live/" and file "a
            // b.mp3" give "/app/portico/share/docs/live/a%20b.mp3".
            playlist += "{name:" + jsString(name) +
                        ",mp3:" + jsString(page.address + urlPart(name)) + "}";
        });
    }

    std::string text = SharePage::headStart(getProductName() + " Portico");
    text += "<style type=\"text/css\">" + _css + "</style>";
    text += "<link href=\"/app/portico/jplayerportico.css\" rel=\"stylesheet\" type=\"text/css\" "
            "media=\"screen\">";
    // The plugin attaches itself to jQuery, and the inline script uses both, so the three must
    // load in this order.
    text += "<script src=\"/app/portico/js/jquery.js\"></script>"
            "<script src=\"/app/portico/js/jquery.jplayer.min.js\"></script>";
    // The player's head begins with a line break and its tail ends with one. Thus the spinner
    // functions stay apart from the player code, and the closing comment mark stands alone on its
    // line.
    text += "<script><!--\n" + SharePage::spinnerFunctions() + kMusicPlayerHead + playlist +
            kMusicPlayerTail + "//--></script></head><body>";
    text += SharePage::spinner() + page.header(false);
    // The music tab is requested without looking at the playlist, so this page shows its own tab
    // even when no track was found.
    text += page.tabs("music", true, accessMode);
    // The player's elements come after the script that uses them. This works because the script
    // waits for the document to be ready before it selects anything.
    text += "<div id=\"portico_box\"><div id=\"ptb_header\"><div id=\"location\">" + page.location +
            "</div></div><div id=\"ptb_content_wrapper\" style=\"text-align:center\">" +
            kMusicPlayerMarkup +
            "<div id=\"ptb_content\"><div></div></div></div><div id=\"ptb_footer\">&nbsp;</div>"
            "</div></div></div>";
    text += SharePage::footer() + "</body></html>";
    return text;
}

}  // namespace Portico
}  // namespace Orvane
