#pragma once
// SettingValue: a setting as a lookup found it, read without surprises.

#include "orvane/message/VariantField.h"

#include <string>

namespace Orvane {
namespace Misc {

/// The value a settings lookup found for a key. Its typed getters never raise: a value of
/// another type than the one asked for (say "EnableErrorLog" stored as a string) reads as
/// the fallback, which is the key's default when the settings know one of that type, else
/// the type's empty value (false, 0, ""); the first such read of a key logs one warning on
/// "Settings". A value of the asked type reads as stored.
class SettingValue : public Data::VariantField {
public:
    /// The value of `key`; the fallback is the key's fixed default, when it has one.
    SettingValue(const std::string& key, const Data::VariantField& value);
    /// The value of `key` with the given fallback.
    SettingValue(const std::string& key, const Data::VariantField& value,
                 const Data::VariantField& fallback);

    /// The key the value was found under.
    const std::string& key() const { return _key; }

    bool getBool() const;
    int getInt() const;
    double getDouble() const;
    std::string getString() const;
    long long getInt64() const;
    unsigned long long getUInt64() const;
    unsigned int getUInt32() const;

private:
    template <typename T>
    T read(Type wanted, T (Data::VariantField::*get)() const) const;

    std::string _key;
    Data::VariantField _fallback;
};

}  // namespace Misc
}  // namespace Orvane
