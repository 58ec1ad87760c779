#pragma once
// Base64Text: reading Base64 text that a peer sends, such as "Authorization" credentials.

#include <string>

namespace Orvane {
namespace Util {

/// The bytes that `text` decodes to (standard alphabet, white space skipped) into `out`
/// (replacing it); false, leaving `out` as it was, when `text` holds a character outside the
/// alphabet. What it decodes is never longer than `text`.
bool decodeBase64(const std::string& text, std::string& out);

}  // namespace Util
}  // namespace Orvane
