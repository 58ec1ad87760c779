/*
 * Splits a script's output into status, headers and body while it arrives in blocks of any size.
 * feed gathers a line until its CR LF and endLine interprets it; the first empty line switches
 * everything after it to the body.
 */
#include "CgiOutputParser.h"

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <cstdlib>

namespace Orvane {
namespace Core {

void CgiOutputParser::feed(const char* data, std::size_t size)
{
    if (size > 0) _any = true;
    std::size_t i = 0;
    for (; i < size && !_inBody; ++i) {
        const char c = data[i];
        // The flag outlives the call, so a CR at the end of one block still pairs with an LF at
        // the start of the next.
        if (_pendingCR) {
            _pendingCR = false;
            if (c == '\n') endLine();
            // A CR and the character after it, when that is not LF, are both dropped.
        } else if (c == '\r') {
            _pendingCR = true;
        } else {
            _line += c;
        }
    }
    if (i < size) _body.append(data + i, size - i);
}

void CgiOutputParser::endLine()
{
    if (_line.empty()) {
        _inBody = true;
        return;
    }
    const Poco::StringTokenizer parts(
        _line, ":", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    _line.clear();
    if (parts.count() < 2) return;
    const std::string name = parts[0];
    std::string value = parts[1];
    // "X-Time: 10:20" splits into three parts, and joining the last two restores "10:20".
    for (std::size_t i = 2; i < parts.count(); ++i) value += ":" + parts[i];

    if (name == "Status") {
        const Poco::StringTokenizer words(value, " ");
        _status = std::atoi(words[0].c_str());
        if (words.count() > 1) {
            _reason = words[1];
            for (std::size_t i = 2; i < words.count(); ++i) _reason += " " + words[i];
        }
        _statusSeen = true;
    }
    if (!_statusSeen) {
        _status = 200;
        _reason = "OK";
    }
    setHeader(name, value);
}

void CgiOutputParser::setHeader(const std::string& name, const std::string& value)
{
    for (auto& header : _headers) {
        if (Poco::icompare(header.first, name) == 0) {
            header.second = value;
            return;
        }
    }
    _headers.emplace_back(name, value);
}

}  // namespace Core
}  // namespace Orvane
