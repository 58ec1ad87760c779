/*
 * Wraps a stored setting so that reading it as the wrong type yields a default. The typed getters
 * share read, which tries the stored value, then the fallback, then the type's zero value, and
 * wants an exact type match for the first two. Each distinct mismatch is logged once per process.
 */
#include "orvane/settings/SettingValue.h"

#include "settings/SettingsDefaults.h"

#include <Poco/Logger.h>

#include <mutex>
#include <set>

namespace Orvane {
namespace Misc {

namespace {

const char* typeName(int type)
{
    // Indexed by the field's type code, so the order here must follow that enumeration.
    static const char* const names[] = {"bool",  "int",    "double", "string",
                                        "int64", "uint64", "uint32", "rawdata"};
    return type >= 0 && type < 8 ? names[type] : "unknown";
}

/// Logs the first read of each key, stored type and asked type that did not match.
void reportMismatch(const std::string& key, const Data::VariantField& value, int wanted)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::string stored = value.isEmpty() ? "nothing" : typeName(value.type());
    {
        // The inner scope releases the lock before the logger is called.
        std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert(key + "\n" + stored + "\n" + typeName(wanted)).second) return;
    }
    Poco::Logger::get("Settings")
        .warning("Setting " + key + " holds " + stored + " where " + typeName(wanted) +
                 " is read; the default is used");
}

}  // namespace

SettingValue::SettingValue(const std::string& key, const Data::VariantField& value)
    : Data::VariantField(value), _key(key)
{
    // For a key without a fixed default the fallback stays empty, and a mismatched read ends in
    // T().
    if (const Data::VariantField* fallback = fixedDefault(key)) _fallback = *fallback;
}

SettingValue::SettingValue(const std::string& key, const Data::VariantField& value,
                           const Data::VariantField& fallback)
    : Data::VariantField(value), _key(key), _fallback(fallback)
{
}

template <typename T>
T SettingValue::read(Type wanted, T (Data::VariantField::*get)() const) const
{
    // No conversion is tried: an int 80 read through getInt64 counts as a mismatch.
    if (!isEmpty() && type() == wanted) return (this->*get)();
    reportMismatch(_key, *this, wanted);
    if (!_fallback.isEmpty() && _fallback.type() == wanted) return (_fallback.*get)();
    return T();
}

bool SettingValue::getBool() const { return read(TYPE_BOOL, &VariantField::getBool); }
int SettingValue::getInt() const { return read(TYPE_INT, &VariantField::getInt); }
double SettingValue::getDouble() const { return read(TYPE_DOUBLE, &VariantField::getDouble); }
std::string SettingValue::getString() const { return read(TYPE_STRING, &VariantField::getString); }
long long SettingValue::getInt64() const { return read(TYPE_INT64, &VariantField::getInt64); }
unsigned long long SettingValue::getUInt64() const
{
    return read(TYPE_UINT64, &VariantField::getUInt64);
}
unsigned int SettingValue::getUInt32() const { return read(TYPE_UINT32, &VariantField::getUInt32); }

}  // namespace Misc
}  // namespace Orvane
