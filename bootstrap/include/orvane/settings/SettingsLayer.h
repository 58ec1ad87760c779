#pragma once
// SettingsLayer: one layer of the settings lookup, a row of typed values behind a lock.

#include "orvane/settings/Exceptions.h"
#include "orvane/settings/SettingValue.h"
#include "orvane/message/VariantField.h"
#include "orvane/message/VariantRow.h"

#include <iosfwd>
#include <mutex>
#include <string>

namespace Orvane {
namespace Misc {

/// A row of settings that many threads may read while one replaces values. Every reader gets
/// a copy taken under the layer's lock, so no reference into the row ever leaves it.
class SettingsLayer {
public:
    virtual ~SettingsLayer();
    SettingsLayer(const SettingsLayer&) = delete;
    SettingsLayer& operator=(const SettingsLayer&) = delete;

    /// True when the layer holds the key.
    bool hasValue(const std::string& key) const;
    /// A copy of the key's value; throws SettingNotFound (no message text) when missing. Its
    /// typed getters answer the key's default for a value of another type (SettingValue).
    SettingValue getValue(const std::string& key) const;
    /// Copies the key's value into `value` and answers true when the layer holds the key;
    /// false (and `value` untouched) otherwise.
    bool findValue(const std::string& key, Data::VariantField& value) const;
    /// A copy of the whole row.
    Data::VariantRow getRow() const;
    /// Prints the row's text form (one line per key).
    void show(std::ostream& out) const;

protected:
    SettingsLayer();

    /// Stores `value` under `key` when the row lacks the key. Caller holds the lock.
    void setWhenMissing(const std::string& key, const Data::VariantField& value);
    /// Reads a settings file into `row` (cleared first). A missing, unreadable or unparsable
    /// file gives an empty row, or the entries before the point of failure.
    static void readRowFile(const std::string& path, Data::VariantRow& row);
    /// Replaces the file with the row's XML form: written beside it under a temporary name,
    /// then renamed over it. False when it cannot be written; never throws.
    static bool writeRowFile(const std::string& path, const Data::VariantRow& row);

    mutable std::mutex _mutex;
    Data::VariantRow _row;
};

}  // namespace Misc
}  // namespace Orvane
