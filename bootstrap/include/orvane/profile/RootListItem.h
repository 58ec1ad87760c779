#pragma once
// RootListItem: one shared root folder.

#include <string>

namespace Orvane {
namespace System {

/// A root folder: its path (compared as an exact byte string), whether it lives in memory
/// only (transient: not saved to "rootlist.xml"), and the second flag, which leaves it out
/// of filter 2. A plain value.
class RootListItem {
public:
    /// Empty path, both flags false.
    RootListItem() = default;
    /// Every field from its argument.
    RootListItem(const std::string& path, bool transient, bool secondFlag)
        : _path(path), _transient(transient), _secondFlag(secondFlag)
    {
    }

    const std::string& getPath() const { return _path; }
    bool isTransient() const { return _transient; }
    bool getSecondFlag() const { return _secondFlag; }

private:
    std::string _path;
    bool _transient = false;
    bool _secondFlag = false;
};

}  // namespace System
}  // namespace Orvane
