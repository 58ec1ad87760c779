#pragma once
// StagedUpdate: puts a staged system update of the program folder into place.

#include <string>
#include <vector>

namespace Orvane {
namespace Launcher {

/// A system update the patcher left in the program folder: "doupdate", the new files as
/// their path + ".rep" and the new manifest as "manifest.xml.rep".
class StagedUpdate {
public:
    /// The program folder (absolute, without an ending separator).
    explicit StagedUpdate(std::string folder);

    /// Reads the text of a "manifest.xml.rep" without touching any file: the paths of its
    /// file list, relative to the program folder and in the order listed, whose ".rep"
    /// apply() renames over them. False, with `error` set and `paths` left empty, when the
    /// text is not XML that the reader can take safely, or when a listed path is empty,
    /// absolute or has a ".." component between "/" or "\" (such a manifest moves nothing).
    static bool readManifest(const std::string& text, std::vector<std::string>& paths,
                             std::string& error);

    /// "doupdate" exists.
    bool pending() const;
    /// Renames each ".rep" that "manifest.xml.rep" lists over its file, then
    /// "manifest.xml.rep" over "manifest.xml", and deletes "doupdate" last, so that a run
    /// that was stopped half way is finished by the next one. False, with `error` set and
    /// "doupdate" kept, when a step fails, or when readManifest() refuses the manifest (then
    /// before anything is moved).
    bool apply(std::string& error) const;

private:
    std::string _folder;
};

}  // namespace Launcher
}  // namespace Orvane
