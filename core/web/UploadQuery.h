#pragma once
// UploadQuery: the query of an upload URL.
#include <string>

namespace Orvane {
namespace Core {

/// The request's query as form fields ("appname", "expandzip", "filename").
struct UploadQuery {
    std::string appName = "zuzevorizo";
    bool expand = true;
    /// The name the file is stored under, in place of the part's own file name (which a
    /// multipart header cannot carry for every name); empty when the query gives none.
    std::string fileName;
};

/// Reads the raw query of an upload URL: "appname" (default "zuzevorizo"), "expandzip"
/// (unpack a stored zip archive unless it is a number other than 1) and "filename"
/// (percent-encoded, any bytes). A query the form reader refuses (bad percent-encoding, too
/// many fields) throws its Poco::Exception.
UploadQuery readQuery(const std::string& rawQuery);

}  // namespace Core
}  // namespace Orvane
