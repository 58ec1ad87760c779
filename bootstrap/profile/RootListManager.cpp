/*
 * Keeps a list of root paths and an on/off flag, both guarded by _mutex. _items is the full list
 * in memory, while _saved holds only the non-transient paths and is what goes to rootlist.xml. The
 * constructor fills both from that file, and later changes update them before the file is
 * rewritten. The flag is stored in the INI store instead. While no data root is known, the list
 * works in memory only.
 */
#include "orvane/profile/RootListManager.h"

#include "orvane/message/FileReplace.h"
#include "orvane/platform/Folders.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"

#include <algorithm>

namespace Orvane {
namespace System {

namespace {

/// The INI store when it is open; null otherwise.
Misc::IniConfigManager* iniStore()
{
    const auto& ini = Orvane::Settings()->getIniConfigManager();
    return ini && ini->isOpen() ? ini.get() : nullptr;
}

/// "AppRoot" + separator + "rootlist.xml"; "" while the data root is not known.
std::string rootListFile()
{
    try {
        const std::string root = Orvane::Settings()->getSetting("AppRoot").getString();
        if (!root.empty()) return root + Platform::Folders::separator() + "rootlist.xml";
    } catch (const std::exception&) {
    }
    return std::string();
}

}  // namespace

RootListManager::RootListManager() : _file(rootListFile())
{
    Misc::IniConfigManager* ini = iniStore();
    _enabled = ini && ini->getConfigValue("ORVANE", "ENABLEROOTS", "0") == "1";
    // A file that cannot be read counts as an empty list, and clear() drops whatever was read
    // before the failure.
    if (_file.empty() || !_saved.read(_file)) _saved.clear();
    // Only paths are stored, so every loaded item is non-transient with its second flag off,
    // whatever flag it was added with.
    for (const std::string* name = _saved.getFirstIndex(); name; name = _saved.getNextIndex())
        _items.emplace_back(*name, false, false);
}

RootListManager::RootListManager(const RootListManager& other)
{
    std::lock_guard<std::mutex> lock(other._mutex);
    _saved = other._saved;
    _items = other._items;
    _file = other._file;
    _enabled = other._enabled;
}

RootListManager& RootListManager::operator=(const RootListManager& other)
{
    // Locking one mutex twice through the scoped_lock below would be an error, so self-assignment
    // ends here.
    if (this == &other) return *this;
    std::scoped_lock lock(_mutex, other._mutex);
    _saved = other._saved;
    _items = other._items;
    _file = other._file;
    _enabled = other._enabled;
    return *this;
}

void RootListManager::enableRoots(bool enable)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _enabled = enable;
    if (Misc::IniConfigManager* ini = iniStore())
        ini->setConfigValue("ORVANE", "ENABLEROOTS", enable ? "1" : "0");
}

bool RootListManager::enableRoots() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _enabled;
}

int RootListManager::rootPathAdd(const std::string& path, bool transient, bool secondFlag)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Paths are compared as exact text. A duplicate returns 0 and leaves the flags of the existing
    // item as they are.
    for (const RootListItem& item : _items)
        if (item.getPath() == path) return 0;
    _items.emplace_back(path, transient, secondFlag);
    if (!transient) {
        // The path is the field's name, which is what the constructor reads back; the value 1 is
        // not used there.
        _saved.setVariantField(path, Data::VariantField(1));
        save();
    }
    return 1;
}

int RootListManager::rootPathRemove(const std::string& path)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = std::find_if(_items.begin(), _items.end(),
                           [&](const RootListItem& item) { return item.getPath() == path; });
    if (it == _items.end()) return 0;
    _items.erase(it);
    // removeCurrentEntry already yields the next name, so stepping again after a removal would
    // skip an entry.
    for (const std::string* name = _saved.getFirstIndex(); name;)
        name = *name == path ? _saved.removeCurrentEntry() : _saved.getNextIndex();
    save();
    return 1;
}

void RootListManager::getRootPathList(std::vector<RootListItem>& roots, int filter) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const RootListItem& item : _items) {
        // An unknown filter value selects nothing. A transient root with its second flag set is
        // listed for ALL_ROOTS only.
        const bool selected = filter == ALL_ROOTS ||
                              (filter == SAVED_ROOTS && !item.isTransient()) ||
                              (filter == NOT_SECOND_FLAG_ROOTS && !item.getSecondFlag());
        // Appends, so entries already in the caller's vector stay.
        if (selected) roots.push_back(item);
    }
}

// Callers already hold _mutex, so this must not lock it again.
void RootListManager::save() const
{
    if (_file.empty()) return;
    try {
        Util::replaceFile(_file,
                          [this](const std::string& temporary) { return _saved.write(temporary); });
    } catch (const std::exception&) {
        // The memory list keeps the change; the file stays as it was.
    }
}

}  // namespace System
}  // namespace Orvane
