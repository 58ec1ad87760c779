#pragma once
// FileCopy: the content of one plain file copied to another, in large blocks.

#include <functional>
#include <string>

namespace Orvane {
namespace Platform {

/// Copies the content of the plain file `from` to `to` (created, or emptied when it exists)
/// with the source's permission bits as the process's file-creation mask lets them, in large
/// blocks and inside the kernel where the two file systems allow it. Only the source's data
/// is copied: its holes (where the file system reports them) stay holes in the copy, so a
/// sparse file takes no more room copied than it does itself. Nothing is synced to the
/// disk. A failure throws the Poco::FileException that names it (FileNotFoundException,
/// FileAccessDeniedException, ...) and leaves what was written of `to`.
void copyFileContent(const std::string& from, const std::string& to);

/// As copyFileContent, in blocks of 1 MiB, asking `stopRequested` before each block: true
/// ends the copy there and the call returns false, leaving what was written of `to` (the
/// caller removes it). True when the whole file was copied.
bool copyFileContent(const std::string& from, const std::string& to,
                     const std::function<bool()>& stopRequested);

}  // namespace Platform
}  // namespace Orvane
