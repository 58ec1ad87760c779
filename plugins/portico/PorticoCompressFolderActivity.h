#pragma once
// CompressFolderActivity: the plug-in's folder zipper, the platform's with the plug-in's rules.

#include "orvane/activity/CompressFolderActivity.h"

#include <string>

namespace Orvane {
namespace Portico {

/// Packs a folder into folder + "/" + zip name in the background, as the platform's zipper
/// does, with the plug-in's rules: top-level files named "Orvane_Portico_..." are earlier
/// archives and stay out, progress reads "<message>Adding " + name + "</message>" per file,
/// and abandonZip() waits for the job's end before deleting the archive. Only the
/// construction is the plug-in's: no code of the plug-in's library runs on the zipping
/// thread, so an activity may outlive the library's handlers but not the library itself.
class CompressFolderActivity : public Util::CompressFolderActivity {
public:
    /// The options the plug-in's archives are made with.
    static Util::CompressFolderOptions options();

    /// Does not start; the owner starts it through activity().
    CompressFolderActivity(const std::string& folderPath, const std::string& zipFileName);
};

}  // namespace Portico
}  // namespace Orvane
