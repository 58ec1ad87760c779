/*
 * Checks the rules for accepting a new profile without creating one. Each case changes one valid
 * request, runs checkCreation on it and compares the whole verdict: the name to keep, the text for
 * the log, the text for the user and the translation flag. What the check must ask the system
 * comes in through two callbacks, which the tests replace. The checks run in a fixed order and the
 * first failure decides, so the second test records which questions were asked at all.
 */
#include "profile/ProfileCreationCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Orvane::Data::CreationFacts;
using Orvane::Data::CreationRequest;
using Orvane::Data::CreationVerdict;
using Orvane::Data::checkCreation;

/// A request that passes every check.
CreationRequest validRequest()
{
    // The password, hint, question and answer all differ, because equal pairs are refused. The
    // capital in the name lets the table show whether lower-casing took place.
    CreationRequest r;
    r.name = "Harbour7";
    r.password = "correct horse";
    r.hint = "a horse";
    r.secretQn = "first pet";
    r.secretAns = "rex";
    return r;
}

struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each works on
    // the request alone.
    void (*change)(CreationRequest&);
    std::string name;  // the name the profile keeps
    // Kept apart from the user's text since the two may differ: for 21 letters the log says
    // "characters" and the message "Characters", and many refusals log nothing.
    std::string logText;
    std::string message;  // "" when not refused
    bool translated;
};

// The name column also shows how far the checks got. Refusals for being logged in or for length
// keep the spelling given, as in "ABC", while later ones carry the lower-case name, as in "ab_cd".
const Case kCases[] =
    {
        {"valid", [](CreationRequest&) {}, "harbour7", "", "", false},
        {"logged in", [](CreationRequest& r) { r.loggedIn = true; }, "Harbour7",
         "Cannot create profile when profile is logged in", "Profile Already Logged In", true},
        {"logged in before anything else",
         [](CreationRequest& r) {
    // The empty name would be refused by itself, so the message shows which of the two checks
    // comes first.
    r.loggedIn = true;
    r.name.clear();
         },
         "", "Cannot create profile when profile is logged in", "Profile Already Logged In", true},
        {"empty name", [](CreationRequest& r) { r.name.clear(); }, "", "Bad Profile Name",
         "Bad Profile Name", true},
        {"3 letters", [](CreationRequest& r) { r.name = "ABC"; }, "ABC",
         "Profile name is too small", "Profile name is too small", true},
        {"4 letters", [](CreationRequest& r) { r.name = "ABCD"; }, "abcd", "", "", false},
        {"20 letters", [](CreationRequest& r) { r.name = std::string(20, 'B'); },
         std::string(20, 'b'), "", "", false},
        {"21 letters", [](CreationRequest& r) { r.name = std::string(21, 'B'); },
         std::string(21, 'B'), "Profile Name exceeds 20 characters",
         "Profile Name exceeds 20 Characters", true},
        {"underscore", [](CreationRequest& r) { r.name = "Ab_cd"; }, "ab_cd", "",
         "Bad Profile Name", true},
        {"reserved in any case", [](CreationRequest& r) { r.name = "ADMIN"; }, "admin", "",
         "Bad Profile Name", true},
        {"7 characters", [](CreationRequest& r) { r.password = "1234567"; }, "harbour7",
         "Bad Profile Password", "Bad Password", false},
        {"name checked before password",
         [](CreationRequest& r) {
    // Seven characters pass the length check, so the blanks are what make the name bad. The
    // password is too short as well, but the name is reported.
    r.name = "a b c d";
    r.password = "short";
         },
         "a b c d", "", "Bad Profile Name", true},
           {"password = hint", [](CreationRequest& r) { r.hint = r.password; }, "harbour7", "",
            "Password and Hint cannot be the same", false},
           {"password = question", [](CreationRequest& r) { r.secretQn = r.password; }, "harbour7",
            "", "Password and Secret Question cannot be the same", false},
           {"password = answer", [](CreationRequest& r) { r.secretAns = r.password; }, "harbour7",
            "", "Password and Secret Answer cannot be the same", false},
           {"question = hint", [](CreationRequest& r) { r.secretQn = r.hint; }, "harbour7", "",
            "Secret Qn and Hint cannot be the same", false},
           {"no hint and no question",
            [](CreationRequest& r) {
    // Both are empty and therefore equal, yet the request passes: the rule against equal question
    // and hint does not apply to empty ones.
    r.hint.clear();
    r.secretQn.clear();
            },
            "harbour7", "", "", false},
    {"recovery without token", [](CreationRequest& r) { r.recover = true; }, "harbour7", "",
     "Missing Recovery Token for Profile Recovery", false},
    {"recovery with token",
     [](CreationRequest& r) {
    r.recover = true;
    r.recoveryToken = "t0ken";
     },
     "harbour7", "", "", false},
    {"picture refused", [](CreationRequest& r) { r.picture = "/etc/refused.png"; }, "harbour7", "",
     "Profile Image is invalid", false},
    {"picture taken", [](CreationRequest& r) { r.picture = "/home/ann/me.png"; }, "harbour7", "",
     "", false},
    };

TEST(ProfileCreationCheckTest, RefusesTheFirstFailingCheck)
{
    // The name callback knows only the lower-case "admin", so the "ADMIN" row passes only if the
    // name is lowered before the question is asked.
    const CreationFacts facts{[](const std::string& name) { return name == "admin"; },
                              [](const std::string& path) { return path == "/home/ann/me.png"; }};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CreationRequest request = validRequest();
        c.change(request);
        const CreationVerdict verdict = checkCreation(request, facts);
        EXPECT_EQ(c.name, verdict.name);
        // The table has no column for refusal: a row with a message counts as refused, one without
        // as accepted.
        EXPECT_EQ(!c.message.empty(), verdict.refused);
        EXPECT_EQ(c.logText, verdict.logText);
        EXPECT_EQ(c.message, verdict.message);
        EXPECT_EQ(c.translated, verdict.translated);
    }
}

TEST(ProfileCreationCheckTest, AsksTheSystemOnlyWhenItComesToIt)
{
    std::vector<std::string> asked;
    const CreationFacts facts{[&](const std::string& name) {
        asked.push_back("name " + name);
        return false;
                              },
                              [&](const std::string& path) {
        asked.push_back("picture " + path);
        return true;
    }};
    // The length check fails before either callback is due, so nothing is asked, although a
    // picture is set.
    CreationRequest shortName = validRequest();
    shortName.name = "abc";
    shortName.picture = "/p.png";
    checkCreation(shortName, facts);
    EXPECT_TRUE(asked.empty());

    // The password is checked between the two questions: the name has been asked about by then,
    // the picture not yet.
    CreationRequest badPassword = validRequest();
    badPassword.password = "short";
    badPassword.picture = "/p.png";
    checkCreation(badPassword, facts);
    EXPECT_EQ(std::vector<std::string>{"name harbour7"}, asked);

    // The callbacks append to one list, so it is emptied before the full run, which must ask about
    // the name first and the picture second.
    asked.clear();
    CreationRequest withPicture = validRequest();
    withPicture.picture = "/p.png";
    EXPECT_FALSE(checkCreation(withPicture, facts).refused);
    EXPECT_EQ((std::vector<std::string>{"name harbour7", "picture /p.png"}), asked);
}

}  // namespace
