#pragma once
// Private helpers of the plug-in, update and news commands: the path separator, the plug-in
// type that they touch, activities of the plug-in commands and the pause around an unload.

#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"

#include <Poco/Path.h>

#include <exception>
#include <string>

namespace Orvane {
namespace System {
namespace PluginCommandSupport {

/// The type of the plug-ins that a login loads and these commands manage.
const char* const kApplicationPlugin = "ApplicationPlugin";

/// The pause between switching peer networking off and unloading a native plug-in, in
/// milliseconds (taken through Util::Sleeper).
const long kNetworkPauseMs = 2000;

/// The platform's path separator as text.
inline const std::string& separator()
{
    static const std::string text(1, Poco::Path::separator());
    return text;
}

/// `folder` with one ending separator.
inline std::string withSeparator(const std::string& folder)
{
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder;
    return folder + separator();
}

/// Adds an entry to the activity log when there is one; an entry that cannot be made is not
/// worth failing the command for.
inline void recordActivity(Data::ActivityManager* activities, Data::Activity::Level level,
                           Data::Activity::Source source, const std::string& text)
{
    if (!activities) return;
    try {
        activities->activityAdd(Data::ActivityPtr(new Data::Activity(level, source, text)));
    } catch (const std::exception&) {
    }
}

}  // namespace PluginCommandSupport
}  // namespace System
}  // namespace Orvane
