#pragma once
// StagedUpdate: puts a staged system update of the program folder into place.

#include <string>

namespace Orvane {
namespace Launcher {

/// A system update the patcher left in the program folder: "doupdate", the new files as
/// their path + ".rep" and the new manifest as "manifest.xml.rep".
class StagedUpdate {
public:
    /// The program folder (absolute, without an ending separator).
    explicit StagedUpdate(std::string folder);

    /// "doupdate" exists.
    bool pending() const;
    /// Renames each ".rep" that "manifest.xml.rep" lists over its file, then
    /// "manifest.xml.rep" over "manifest.xml", and deletes "doupdate" last, so that a run
    /// that was stopped half way is finished by the next one. False, with `error` set and
    /// "doupdate" kept, when a step fails or a listed path would leave the folder.
    bool apply(std::string& error) const;

private:
    std::string _folder;
};

}  // namespace Launcher
}  // namespace Orvane
