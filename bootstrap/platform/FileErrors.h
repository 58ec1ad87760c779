// The POCO exception a failed file call raises, from its errno: what the platform's file
// readers and writers throw, so that callers catch the same classes on every road.

#pragma once

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Orvane {
namespace Platform {

/// Raises the POCO file exception of `error` (an errno value) for `path`, its text the path
/// and the system's message.
[[noreturn]] inline void raiseFileError(int error, const std::string& path)
{
    const std::string text = path + ": " + std::strerror(error);
    switch (error) {
    case ENOENT:
        throw Poco::FileNotFoundException(text, error);
    case EACCES:
    case EPERM:
        throw Poco::FileAccessDeniedException(text, error);
    case ENOTDIR:
        throw Poco::OpenFileException(text, error);
    default:
        throw Poco::FileException(text, error);
    }
}

}  // namespace Platform
}  // namespace Orvane
