#pragma once
// DataShareUtil: the descriptor of one chunk of a file that peers ask each other for.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace DataShare {

/// File name, byte offset and length, with the one-line text form
/// "<file name>#<offset>#<length>" ("a/b.txt#1048576#4096"). A file name holding "#" does
/// not survive the text form.
class DataShareUtil {
public:
    DataShareUtil(const std::string& fileName, Poco::Int64 offset, Poco::Int64 length);
    /// Parses a descriptor text split at every "#": the file name, then offset and length in
    /// decimal; further parts are ignored. Fewer than three parts, or an offset or length
    /// that is not a decimal number, throws `boost::bad_lexical_cast`.
    explicit DataShareUtil(const std::string& descriptor);

    std::string filename() const { return _fileName; }
    Poco::Int64 offset() const { return _offset; }
    Poco::Int64 length() const { return _length; }
    /// The descriptor text.
    std::string toString() const;

    /// False for a name holding "Thumbs.db", "/" or "\", and for the empty name.
    static bool isValidName(const std::string& name);

private:
    std::string _fileName;
    Poco::Int64 _offset;
    Poco::Int64 _length;
};

}  // namespace DataShare
}  // namespace Orvane
