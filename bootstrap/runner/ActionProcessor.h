#pragma once
// ActionProcessor: runs a manifest's actions of one moment in a plug-in's folder.

#include "orvane/runner/Manifest.h"

#include <string>

namespace Orvane {
namespace Plugin {

/// Runs the actions whose When and State match, in list order, on the caller's thread.
/// Every failure is logged (root logger) and swallowed: an action never fails its caller.
class ActionProcessor {
public:
    ActionProcessor() = default;
    virtual ~ActionProcessor();

    /// Runs every action of `actions` whose When equals `when` and State equals `state` in
    /// `folder` (the absolute plug-in folder; an ending separator is made sure of). Always
    /// true.
    bool processAction(const std::string& when, const std::string& state, const std::string& folder,
                       const Manifest::ActionList& actions);

private:
    /// One action: "log", "unzip" or "launch"; anything else is logged as unknown.
    bool executeAction(const std::string& folder, const ManifestActionData& action);
    /// Starts the program (a leading "." means inside `folder`) with the one argument " ",
    /// never through a shell, and waits for it at most the setting ActionLaunchTimeoutMs;
    /// a program still running then is killed. False for an empty or "." operand.
    bool launch(const std::string& folder, const std::string& operand);
    /// Extracts every entry of the zip archive `folder` + `operand` into `folder`, in name
    /// order. An entry whose name is absolute or has a ".." component, or that would land
    /// outside `folder`, is refused and ends the extraction with false. Each file is
    /// replaced whole, and only when its entry could be read whole; no symbolic link is made.
    bool unzipFile(const std::string& folder, const std::string& operand);
};

}  // namespace Plugin
}  // namespace Orvane
