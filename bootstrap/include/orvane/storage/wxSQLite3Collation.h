#pragma once
// A user collation (text ordering).

#include <string>

/// Subclassed and registered with `wxSQLite3Database::SetCollation`.
class wxSQLite3Collation {
public:
    virtual ~wxSQLite3Collation() = default;
    /// Less than 0, 0 or more than 0 as `text1` sorts before, with or after `text2`; the base
    /// compares the bytes.
    virtual int Compare(const std::string& text1, const std::string& text2)
    {
        return text1.compare(text2);
    }
};
