/*
 * Hands the platform's folder zipper a fixed set of options when an activity is constructed.
 */
#include "PorticoCompressFolderActivity.h"

namespace Orvane {
namespace Portico {

Util::CompressFolderOptions CompressFolderActivity::options()
{
    Util::CompressFolderOptions options;
    options.archivePrefix = "Orvane_Portico_";
    options.progress = Util::CompressFolderOptions::Progress::AddingMessages;
    options.abandonWait = -1;
    options.logName = "Orvane::Portico::CompressFolderActivity";
    return options;
}

// options() is static because it runs before the base class exists.
CompressFolderActivity::CompressFolderActivity(const std::string& folderPath,
                                               const std::string& zipFileName)
    : Util::CompressFolderActivity(folderPath, zipFileName, options())
{
}

}  // namespace Portico
}  // namespace Orvane
