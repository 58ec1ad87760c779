#pragma once
// UploadForm: reads the body of an upload request ("multipart/form-data") block by block.
#include "ArrivingBody.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/PartHandler.h>

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>

namespace Orvane {
namespace Core {

/// Limits of one upload form.
struct UploadFormLimits {
    int fields = 100;                     ///< query fields, and parts of the body; 0: no limit
    std::size_t valueLength = 64 * 1024;  ///< bytes of one field that is no file
};

/// Reads the form of an upload request: the fields of the URL's query (checked against the
/// limits, not kept), then, for a POST or PUT of "multipart/form-data", each part of `body`.
/// A part whose "Content-Disposition" names a "filename" goes to `handler` and is read to its
/// end afterwards; another part is a field, read within the length limit and dropped.
///
/// A part ends at a line break ("\r\n" or "\n") followed by "--", the boundary, and a line
/// break (another part follows) or "--" (the last part); the line break before belongs to the
/// delimiter (a part's content ending in a line break and "--" keeps every byte). The body is
/// read in blocks, and a part's bytes reach the handler's stream in blocks too. A body that
/// ends without a delimiter ends its part there (the handler has what came, and
/// isPartCutShort tells it that this is not the whole part) and the form is refused; an error
/// of the request stream reaches the part's stream as its bad state and refuses the form too.
/// Any other request goes to the HTTP library's own form reader.
///
/// Throws Poco::Exception for a form that cannot be read: no "boundary", no boundary line
/// before the first part, too many fields, a field too long, a bad part header, no closing
/// delimiter.
void readUploadForm(const Poco::Net::HTTPRequest& request, std::istream& body,
                    Poco::Net::PartHandler& handler, const UploadFormLimits& limits);

/// The parts of a "multipart/form-data" body with the given boundary, as readUploadForm reads
/// them (no query, no content type).
void readMultipartBody(std::istream& body, const std::string& boundary,
                       Poco::Net::PartHandler& handler, const UploadFormLimits& limits);

/// Whether `part`, the stream readUploadForm handed to a part handler, has ended with the body
/// instead of with its delimiter: the client cut the form short inside this part, so that its
/// bytes are not the whole part. False for any other stream, and while the part goes on.
bool isPartCutShort(const std::istream& part);

}  // namespace Core
}  // namespace Orvane
