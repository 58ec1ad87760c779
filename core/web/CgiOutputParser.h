#pragma once
// CgiOutputParser: the answer a CGI/1.1 script writes, read as it arrives.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Core {

/// Reads a script's output: header lines up to the first empty line, then the body. A header
/// line ends with CR LF; a CR followed by anything else is dropped together with that
/// character; every other byte, a lone LF included, belongs to the line. A line is split at
/// ":" into trimmed, non-empty parts; one with fewer than two parts is ignored, else the name
/// is the first part and the value the others joined with ":". "Status" sets the status
/// ("404" alone keeps the reason, "404 Not Found" sets both); any accepted line before the
/// first "Status" sets the status to 200 "OK". Every accepted line, "Status" included, is a
/// header of the answer, replacing an earlier one of that name (names compared without regard
/// to case). Holds no more than it was given.
class CgiOutputParser {
public:
    /// Takes the next `size` bytes of the output.
    void feed(const char* data, std::size_t size);

    /// True once any byte was given.
    bool anyOutput() const { return _any; }
    /// True once the empty line that ends the header section was read.
    bool inBody() const { return _inBody; }
    /// The status code (200 until a line sets it).
    int status() const { return _status; }
    /// The reason phrase ("OK" until a "Status" line of several parts sets it).
    const std::string& reason() const { return _reason; }
    /// The headers in the order their names first appeared, each with its last value.
    const std::vector<std::pair<std::string, std::string>>& headers() const { return _headers; }
    /// The body read so far.
    const std::string& body() const { return _body; }

private:
    void endLine();
    void setHeader(const std::string& name, const std::string& value);

    bool _any = false;
    bool _inBody = false;
    bool _pendingCR = false;
    bool _statusSeen = false;
    int _status = 200;
    std::string _reason = "OK";
    std::string _line;
    std::vector<std::pair<std::string, std::string>> _headers;
    std::string _body;
};

}  // namespace Core
}  // namespace Orvane
