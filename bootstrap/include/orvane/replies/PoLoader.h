#pragma once

#include <Poco/Types.h>

#include <istream>
#include <map>
#include <string>

namespace Orvane {
namespace Util {

/// One translation catalogue: the entries of one gettext-style ".po" text, message id to
/// translated text. A loader is filled once by load() and only read afterwards; reads of a
/// loader that no thread is filling may run in parallel.
class PoLoader {
public:
    /// An empty catalogue: not valid, empty tag, no entries, count 0.
    PoLoader();

    /// Reads the ".po" text of the stream line by line (lines end at a line feed; at most
    /// 999 bytes are read of a line, a longer line ends the load there) and keeps every
    /// entry with a non-empty message id; the first translation of an id wins, an empty
    /// translation stands for the id itself. Texts are kept byte for byte, escapes
    /// included. Marks the catalogue valid and returns true; malformed input ends or skips
    /// entries but never fails the load.
    bool load(std::istream& in);

    /// The translation stored for exactly this message id; empty when there is none.
    std::string getTranslation(const std::string& msgid) const;

    /// "<translations>", then one "<translation><key><![CDATA[id]]></key><value><![CDATA[
    /// text]]></value></translation>" per entry in id order, then "</translations>".
    /// Texts are inserted as they stand, except that a "]]>" inside one is split over two
    /// CDATA sections, so the document stays well-formed.
    std::string getTranslationXML() const;

    /// True once a load has run through (also for an empty text).
    bool isValid() const { return _valid; }
    /// The text domain this catalogue serves ("core" for the master catalogue).
    const std::string& getTag() const { return _tag; }
    /// Sets the text domain.
    void setTag(const std::string& tag) { _tag = tag; }
    /// Number of entries read, a repeated message id counted again.
    Poco::UInt32 getNumStrings() const { return _numStrings; }

private:
    bool _valid;
    std::string _tag;
    std::map<std::string, std::string> _translations;
    Poco::UInt32 _numStrings;
};

}  // namespace Util
}  // namespace Orvane
