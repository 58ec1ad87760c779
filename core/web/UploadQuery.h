#pragma once
// UploadQuery: the query of an upload URL.
#include <string>

namespace Orvane {
namespace Core {

/// The request's query as form fields ("appname", "expandzip").
struct UploadQuery {
    std::string appName = "zuzevorizo";
    bool expand = true;
};

/// Reads the raw query of an upload URL: "appname" (default "zuzevorizo") and "expandzip"
/// (unpack a stored zip archive unless it is a number other than 1). A query the form reader
/// refuses (bad percent-encoding, too many fields) throws its Poco::Exception.
UploadQuery readQuery(const std::string& rawQuery);

}  // namespace Core
}  // namespace Orvane
