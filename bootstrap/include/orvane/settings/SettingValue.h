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

    /// The stored bool; the fallback when the value is of another type.
    bool getBool() const;
    /// The stored int; the fallback when the value is of another type.
    int getInt() const;
    /// The stored double; the fallback when the value is of another type.
    double getDouble() const;
    /// The stored text; the fallback when the value is of another type.
    std::string getString() const;
    /// The stored int64; the fallback when the value is of another type.
    long long getInt64() const;
    /// The stored uint64; the fallback when the value is of another type.
    unsigned long long getUInt64() const;
    /// The stored uint32; the fallback when the value is of another type.
    unsigned int getUInt32() const;

private:
    template <typename T>
    T read(Type wanted, T (Data::VariantField::*get)() const) const;

    std::string _key;
    Data::VariantField _fallback;
};

}  // namespace Misc
}  // namespace Orvane
