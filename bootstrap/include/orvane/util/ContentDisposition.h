#pragma once
// ContentDisposition: the one builder of "Content-Disposition" header values.

#include <string>

namespace Orvane {
namespace Util {

/// The header value `type`; filename="..."; filename*=UTF-8''... for a file name that may
/// come from anywhere (RFC 6266). Control characters (CR and LF among them), double quotes
/// and backslashes are removed from the name, and from the type; the quoted fallback keeps
/// printable ASCII and writes each other (UTF-8) character as "_"; the `filename*` form
/// carries the cleaned name's bytes, percent-encoding (upper-case hexadecimal) every byte
/// that is not a letter, a digit or one of !#$&+-.^_`|~. The result never holds a CR, LF or
/// a quote outside the fallback's own pair. Any thread.
std::string contentDisposition(const std::string& type, const std::string& fileName);

}  // namespace Util
}  // namespace Orvane
