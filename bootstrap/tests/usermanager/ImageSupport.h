#pragma once
// What the tests of the picture and zip commands share: the resource archive's folder as the
// working folder, shares limited to one folder, and files' modification times.

#include "usermanager/FileCommandSupport.h"

#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "support/ScopedWorkingDir.h"

#include <Poco/Path.h>

#include <sys/types.h>
#include <utime.h>

#include <ctime>
#include <string>

namespace Orvane {
namespace Test {

/// The program folder of the tests, where resources.zip lies.
inline std::string resourcesFolder()
{
    return Poco::Path(buildPath("ORVANE_RESOURCES_ZIP")).parent().toString();
}

/// The bytes of a picture kept in the source tree for resources.zip.
inline std::string resourcePicture(const std::string& member)
{
    return readFile(buildPath("ORVANE_SOURCE_DIR") + "/bootstrap/resources/" + member);
}

/// Sets a file's access and modification time (seconds since the epoch), as `touch -d` does.
inline void setModified(const std::string& path, std::time_t seconds)
{
    struct utimbuf times;
    times.actime = seconds;
    times.modtime = seconds;
    ASSERT_EQ(0, ::utime(path.c_str(), &times)) << path;
}

/// While it lives, the shares are switched on with `folder` as the only root.
class OnlyRoot {
public:
    explicit OnlyRoot(const std::string& folder) : _folder(folder)
    {
        Orvane::RootListManager()->rootPathAdd(_folder, false, false);
        Orvane::RootListManager()->enableRoots(true);
    }
    ~OnlyRoot()
    {
        Orvane::RootListManager()->enableRoots(false);
        Orvane::RootListManager()->rootPathRemove(_folder);
    }
    OnlyRoot(const OnlyRoot&) = delete;
    OnlyRoot& operator=(const OnlyRoot&) = delete;

private:
    std::string _folder;
};

/// The body of a reply.
inline std::string bytesOfReply(const Data::MessagePtr& reply)
{
    return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                       static_cast<std::size_t>(reply->getRawDataLen()));
}

}  // namespace Test
}  // namespace Orvane
