#pragma once
// ExplorerForm: the form fields of an explorer command, read from its body or query text.

#include <Poco/Net/NameValueCollection.h>

#include <string>

namespace Orvane {
namespace Explorer {

/// The URL-encoded fields of a form text, read as the query of "GET /form?<text>": percent
/// escapes and plus signs decoded, names matched without regard to case. A text the reader
/// refuses (a bad escape, too many fields) raises its Poco::Exception.
Poco::Net::NameValueCollection readExplorerForm(const std::string& text);

}  // namespace Explorer
}  // namespace Orvane
