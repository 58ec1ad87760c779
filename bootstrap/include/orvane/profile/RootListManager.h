#pragma once
// RootListManager: the folders this computer shares as top-level roots, for the whole process.

#include "orvane/message/VariantRow.h"
#include "orvane/profile/RootListItem.h"

#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace System {

/// The shared root folders and the switch that restricts browsing to them. The switch
/// lives in the INI database ("ORVANE"/"ENABLEROOTS", "1" or "0", default "0"); the saved
/// roots in "rootlist.xml" under the data root (a variant row: one int field of value 1 per
/// root, named by its path), replaced whole after every change of a saved root. Transient
/// roots (added by plug-ins while they run) stay in memory. Belongs to no profile. Every
/// operation holds the manager's lock, so any thread may use it; nothing is thrown.
class RootListManager {
public:
    /// Which roots getRootPathList selects: all, the saved ones (transient flag clear), or
    /// those whose second flag is clear. Any other value selects none.
    enum RootListFilter { ALL_ROOTS = 0, SAVED_ROOTS = 1, NOT_SECOND_FLAG_ROOTS = 2 };

    /// Loads the switch and the saved roots (in the file's order, both flags clear) from
    /// the setting "AppRoot" + "/rootlist.xml"; a missing or unreadable file gives none,
    /// and without a known data root nothing is read or written.
    RootListManager();
    RootListManager(const RootListManager& other);
    RootListManager& operator=(const RootListManager& other);

    /// Sets the switch and stores it in the INI database.
    void enableRoots(bool enable);
    /// The switch.
    bool enableRoots() const;

    /// Adds the root at the end: 1; 0 and nothing changes when that exact path is listed
    /// already (saved or not). A root that is not transient is saved (a failed write is not
    /// reported; the memory list keeps it).
    int rootPathAdd(const std::string& path, bool transient, bool secondFlag);
    /// Removes the root of that exact path and rewrites the file: 1; 0 (file untouched)
    /// when it is not listed.
    int rootPathRemove(const std::string& path);
    /// Appends the roots the filter selects, in the order they were added; `roots` is not
    /// cleared first.
    void getRootPathList(std::vector<RootListItem>& roots, int filter) const;

private:
    /// Replaces the file with the saved row; caller holds the lock.
    void save() const;

    mutable std::mutex _mutex;
    Data::VariantRow _saved;
    std::vector<RootListItem> _items;
    std::string _file;
    bool _enabled = false;
};

}  // namespace System
}  // namespace Orvane
