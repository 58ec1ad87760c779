#pragma once
// HTTP: the helpers with which a service fills its answer to a web request, and the XML
// result envelope of command replies.

#include "orvane/message/Message.h"
#include "orvane/message/RawData.h"

#include <string>

namespace Orvane {
namespace Util {

/// Static helpers for web replies. A reply is a message whose raw data is the HTTP body and
/// whose row "HTTPResponse" carries "Status" and "Content-Type". No state; every call works
/// on its own objects and may run on any thread.
class HTTP {
public:
    HTTP() = delete;

    /// The body of every reply for a file that cannot be delivered: the 26 bytes
    /// "Error: Cannot find file...".
    static const std::string FILE_NOT_FOUND_BODY;

    /// The content type for the lower-cased extension of the path's last component (both
    /// "/" and "\\" separate components); "application/octet-stream" for anything not in
    /// the table, no extension included.
    static std::string getHTTPContentType(const std::string& path);

    /// Fills the reply with the whole file at `path`: status 200 and the type of its
    /// extension. A file that is missing or cannot be read answers status 404, "text/html"
    /// and the body FILE_NOT_FOUND_BODY.
    static void loadFile(const Data::MessagePtr& reply, const std::string& path);

    /// Fills the reply with the member `member` of the zip archive at `archivePath`: status
    /// 200 and the type of the member's extension (an empty member leaves the body unset).
    /// A missing archive or member, or one the archive reader cannot load, answers 404,
    /// "text/html" and FILE_NOT_FOUND_BODY, and is logged on the root logger. A member whose
    /// content does not have its recorded size raises the archive reader's failure.
    static void loadVfsFile(const Data::MessagePtr& reply, const std::string& archivePath,
                            const std::string& member);

    /// Points `data` at a new buffer holding a copy of the member `member` of the zip
    /// archive at `archivePath`. A missing archive or member, or an empty member, leaves
    /// `data` as it was (failures of the archive reader are logged on the root logger).
    static void loadVfsFile(Data::RawDataPtr& data, const std::string& archivePath,
                            const std::string& member);

    /// Fills the reply with every byte of `data` (none when null): status 200 and
    /// `contentType`.
    static void loadRawData(const Data::MessagePtr& reply, const Data::RawDataPtr& data,
                            const std::string& contentType);

    /// The result envelope: "<commands><command><type>" type "</type><result>" result in
    /// decimal "</result><message>" message "</message></command></commands>", type and
    /// message escaped with EncodeString, no declaration and no whitespace.
    static std::string getXMLResult(const std::string& type, int result,
                                    const std::string& message);

    /// The result envelope with the result 1 for success and 0 for failure.
    static std::string getXMLResult(const std::string& type, bool success,
                                    const std::string& message);

    /// Reads an envelope. False, leaving every output untouched, unless `xml` is a
    /// well-formed document whose element "commands" holds an element "command". Then each
    /// output takes the decoded text of the first "type", "message" and "result" child of
    /// "command" (an element that is missing or holds no text leaves its output
    /// untouched); `success` is true exactly when the result text reads as 1 the way atoi
    /// reads it. Never throws.
    static bool parseXMLResult(const std::string& xml, std::string& type, bool& success,
                               std::string& message);
};

}  // namespace Util
}  // namespace Orvane
