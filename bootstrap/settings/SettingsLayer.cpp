/*
 * Stores one settings layer as a row of fields behind a mutex, and loads and saves such rows as
 * files. The public readers lock and return copies, so nothing they hand out points into the row.
 * setWhenMissing takes no lock itself. The mutex is not recursive, so code that already holds it
 * must not call the locking readers.
 */
#include "orvane/settings/SettingsLayer.h"

#include "orvane/settings/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <exception>
#include <ostream>

namespace Orvane {
namespace Misc {

SettingsLayer::SettingsLayer() = default;

SettingsLayer::~SettingsLayer() = default;

bool SettingsLayer::hasValue(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _row.find(key) != nullptr;
}

SettingValue SettingsLayer::getValue(const std::string& key) const
{
    Data::VariantField value;
    if (!findValue(key, value)) throw SettingNotFound();
    return SettingValue(key, value);
}

bool SettingsLayer::findValue(const std::string& key, Data::VariantField& value) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Data::VariantField* field = _row.find(key);
    if (!field) return false;
    value = *field;
    return true;
}

Data::VariantRow SettingsLayer::getRow() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _row;
}

void SettingsLayer::show(std::ostream& out) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    _row.toString(out);
}

// Presence alone counts: a stored empty text or 0 is kept.
void SettingsLayer::setWhenMissing(const std::string& key, const Data::VariantField& value)
{
    if (!_row.find(key)) _row.setVariantField(key, value);
}

void SettingsLayer::readRowFile(const std::string& path, Data::VariantRow& row)
{
    // Clearing first means that a failed read leaves no entries from the row's earlier content.
    row.clear();
    try {
        row.read(path);  // false for a bad file: the entries read so far stay
    } catch (const std::exception&) {
        // An unparsable file is no file: the defaults apply.
    }
}

bool SettingsLayer::writeRowFile(const std::string& path, const Data::VariantRow& row)
{
    if (path.empty()) return false;
    try {
        return row.write(path);  // replaces the file whole or not at all
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Misc
}  // namespace Orvane
