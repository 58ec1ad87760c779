#pragma once
// The checks a new profile passes before anything of it is written.

#include <functional>
#include <string>

namespace Orvane {
namespace Data {

/// What a creation asks for, as the checks see it.
struct CreationRequest {
    std::string name;  ///< as typed
    std::string password;
    std::string hint;
    std::string secretQn;
    std::string secretAns;
    std::string recoveryToken;
    std::string picture;    ///< the path of the offered picture; "" for none
    bool recover = false;   ///< a recovery, which needs the token
    bool loggedIn = false;  ///< whether a profile is logged in now
};

/// What the checks ask of the system, each only when they come to it.
struct CreationFacts {
    /// Whether the (lower-case) name is one of the reserved names.
    std::function<bool(const std::string&)> isReservedName;
    /// Whether the profile may take the picture at that path.
    std::function<bool(const std::string&)> isOfferablePicture;
};

/// The outcome of the checks.
struct CreationVerdict {
    /// The name the profile keeps: in lower case once its length has passed.
    std::string name;
    bool refused = false;
    /// The error line of a refusal ("" for none).
    std::string logText;
    /// The answer of a refusal, in English.
    std::string message;
    /// Whether the answer is given in the current language.
    bool translated = false;
};

/// The first refusal of the request, in this order: a profile logged in; the name empty,
/// shorter than 4 or longer than 20 characters, not letters and digits alone, or reserved;
/// the password shorter than 8 characters or the same as the hint, the secret question or
/// the secret answer; the question the same as the hint (both given); a recovery without a
/// token; a picture the profile may not take. Not refused when it passes them all.
CreationVerdict checkCreation(const CreationRequest& request, const CreationFacts& facts);

}  // namespace Data
}  // namespace Orvane
