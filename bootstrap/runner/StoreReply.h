#pragma once
// StoreReply: what the application store's credential check answers.

#include <string>

namespace Orvane {
namespace Plugin {

/// Reads the store's replies. Pure functions over text.
class StoreReply {
public:
    StoreReply() = delete;

    /// True when `body` is an XML document whose root "result" holds a "code" of exactly
    /// "1" and a non-empty "pass"; `pass` is then set to the pass text (else unchanged).
    /// False for text that is not well-formed UTF-8, nests too deeply or is not XML.
    static bool accepted(const std::string& body, std::string& pass);

    /// `body` with the text of every "pass" element removed, for the log: the pass value
    /// stands for the account's password.
    static std::string withoutPass(const std::string& body);
};

}  // namespace Plugin
}  // namespace Orvane
