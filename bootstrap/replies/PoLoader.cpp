#include "orvane/replies/PoLoader.h"

namespace Orvane {
namespace Util {

namespace {

// Longest line part a single read takes; a longer line fails the stream.
const std::streamsize kLineBuffer = 1000;

// Reads one line (up to, not including, the line feed). A line of more than
// kLineBuffer - 1 bytes leaves the stream failed with the bytes read so far.
std::string readLine(std::istream& in)
{
    char buf[kLineBuffer];
    in.getline(buf, kLineBuffer);
    std::streamsize stored = in.gcount();
    if (in.good() && stored > 0) --stored;  // the line feed was extracted, not stored
    return std::string(buf, static_cast<std::size_t>(stored));
}

bool startsWith(const std::string& line, const char* keyword)
{
    return line.compare(0, std::char_traits<char>::length(keyword), keyword) == 0;
}

// The line from byte `from` on, without its last byte; empty for shorter lines.
std::string cut(const std::string& line, std::size_t from)
{
    if (line.size() <= from) return std::string();
    return line.substr(from, line.size() - from - 1);
}

// Appends a text inside a CDATA section; a "]]>" in it is split across two sections so
// that the section cannot end early.
void appendCData(std::string& xml, const std::string& text)
{
    xml += "<![CDATA[";
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("]]>", from)) != std::string::npos; from = at + 2) {
        xml.append(text, from, at + 2 - from);
        xml += "]]><![CDATA[";
    }
    xml.append(text, from, std::string::npos);
    xml += "]]>";
}

// Length of a keyword line that holds only the keyword, a blank and an empty quoted text.
const std::size_t kEmptyMsgid = 8;   // msgid ""
const std::size_t kEmptyMsgstr = 9;  // msgstr ""

}  // namespace

PoLoader::PoLoader() : _valid(false), _numStrings(0) {}

bool PoLoader::load(std::istream& in)
{
    while (in.good()) {
        std::string line = readLine(in);
        if (in.fail()) break;  // nothing left, or a line too long to read
        if (line.empty() || line[0] == '#') continue;

        std::string msgid;
        std::string msgstr;
        if (startsWith(line, "msgid")) {
            if (line.size() == kEmptyMsgid) {
                // The id continues on the quoted lines up to the "msgstr" line.
                for (;;) {
                    line = readLine(in);
                    if (!in.good()) {  // ends inside the id: the entry is dropped
                        _valid = true;
                        return true;
                    }
                    if (startsWith(line, "msgstr")) break;
                    if (line[0] != '"') continue;
                    msgid += cut(line, 1);
                }
            } else {
                msgid = cut(line, 7);
                line = readLine(in);
            }
        }
        if (startsWith(line, "msgstr")) {
            if (line.size() == kEmptyMsgstr) {
                // The translation continues up to an empty line or the end of the input.
                for (;;) {
                    std::string next = readLine(in);
                    if (!in.good() || next.empty()) break;
                    msgstr += cut(next, 1);
                }
            } else {
                msgstr = cut(line, 8);
            }
        }
        if (!msgid.empty()) {
            if (msgstr.empty()) msgstr = msgid;
            _translations.emplace(msgid, msgstr);  // the first entry of an id stays
            ++_numStrings;
        }
    }
    _valid = true;
    return true;
}

std::string PoLoader::getTranslation(const std::string& msgid) const
{
    auto it = _translations.find(msgid);
    return it == _translations.end() ? std::string() : it->second;
}

std::string PoLoader::getTranslationXML() const
{
    std::string xml = "<translations>";
    for (const auto& entry : _translations) {
        xml += "<translation><key>";
        appendCData(xml, entry.first);
        xml += "</key><value>";
        appendCData(xml, entry.second);
        xml += "</value></translation>";
    }
    xml += "</translations>";
    return xml;
}

}  // namespace Util
}  // namespace Orvane
