/*
 * Judges a requested profile by a fixed chain of tests and returns at the first one that fails.
 * The verdict is built up as the chain runs: it holds the typed name, later the lower-case one,
 * and a refusal adds the error texts to it. The two questions that need the outside system are
 * callbacks handed in by the caller.
 */
#include "ProfileCreationCheck.h"

#include "ProfileManagerSupport.h"
#include "orvane/util/Validation.h"

namespace Orvane {
namespace Data {

namespace {

CreationVerdict refusal(CreationVerdict verdict, const char* logText, const char* message,
                        bool translated)
{
    verdict.refused = true;
    verdict.logText = logText;
    verdict.message = message;
    verdict.translated = translated;
    return verdict;
}

}  // namespace

CreationVerdict checkCreation(const CreationRequest& request, const CreationFacts& facts)
{
    CreationVerdict verdict;
    verdict.name = request.name;
    if (request.loggedIn)
        return refusal(verdict, "Cannot create profile when profile is logged in",
                       "Profile Already Logged In", true);
    if (request.name.empty()) return refusal(verdict, "Bad Profile Name", "Bad Profile Name", true);
    // Length is counted in bytes of the std::string, and both ends are allowed: 4 and 20 pass, 3
    // and 21 are refused.
    if (request.name.size() < 4)
        return refusal(verdict, "Profile name is too small", "Profile name is too small", true);
    if (request.name.size() > 20)
        return refusal(verdict, "Profile Name exceeds 20 characters",
                       "Profile Name exceeds 20 Characters", true);
    verdict.name = ProfileManagerSupport::lowerCase(request.name);
    if (!Util::isAlphaNumeric(verdict.name) || facts.isReservedName(verdict.name))
        return refusal(verdict, "", "Bad Profile Name", true);

    const std::string& password = request.password;
    if (password.size() < 8) return refusal(verdict, "Bad Profile Password", "Bad Password", false);
    // An empty hint, question or answer cannot match in these three tests, because the password
    // has at least 8 characters by this point.
    if (password == request.hint)
        return refusal(verdict, "", "Password and Hint cannot be the same", false);
    if (password == request.secretQn)
        return refusal(verdict, "", "Password and Secret Question cannot be the same", false);
    if (password == request.secretAns)
        return refusal(verdict, "", "Password and Secret Answer cannot be the same", false);
    // Two empty strings are equal, so without the emptiness tests a request giving neither would
    // be refused.
    if (!request.hint.empty() && !request.secretQn.empty() && request.hint == request.secretQn)
        return refusal(verdict, "", "Secret Qn and Hint cannot be the same", false);
    if (request.recover && request.recoveryToken.empty())
        return refusal(verdict, "", "Missing Recovery Token for Profile Recovery", false);
    if (!request.picture.empty() && !facts.isOfferablePicture(request.picture))
        return refusal(verdict, "", "Profile Image is invalid", false);
    return verdict;
}

}  // namespace Data
}  // namespace Orvane
