// The running program's translations, language list, documents and branding, reached with
// curl and no profile logged in: what the browser reads before anyone logs in.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;

namespace {

class LanguageEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server.reset(new OrvaneServer()); }
    static void TearDownTestSuite() { server.reset(); }

    /// A member of the program's resources.zip, as unzip reads it.
    static std::string resource(const std::string& member)
    {
        return runTool("unzip", {"-p", server->programFolder() + "/resources.zip", member}).out;
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> LanguageEndToEnd::server;

}  // namespace

// The program loads the "core" catalogue from translations.zip in its folder at start-up.
TEST_F(LanguageEndToEnd, TheCoreCatalogueAndTheLanguages)
{
    const HttpReply core = server->curl("/core/getuitranslations");
    ASSERT_EQ(200, core.status) << core.error;
    EXPECT_EQ("text/xml; charset=utf-8", core.header("Content-Type"));
    ASSERT_TRUE(xmlWellFormed(core.body)) << core.body;
    for (const char* text : {"Bad Source", "Bad Role", "No Profile Available for Operation"})
        EXPECT_EQ(text, xmlText(core.body, std::string("/translations/translation[key='") + text +
                                               "']/value"));
    EXPECT_EQ(core.body, server->curl("/core/getuitranslations?tag=core").body);

    EXPECT_EQ("<languages><language><name>english</name><current>1</current></language>"
              "</languages>",
              server->curl("/core/getlanguagelist").body);
    EXPECT_EQ("<changelanguagefail></changelanguagefail>",
              server->curl("/core/changelanguage?code=nl").body);
    EXPECT_EQ("<changelanguageok></changelanguageok>",
              server->curl("/core/changelanguage?code=en").body);
}

TEST_F(LanguageEndToEnd, TermsOfUseAndBranding)
{
    const HttpReply terms = server->curl("/core/gettos");
    ASSERT_EQ(200, terms.status) << terms.error;
    EXPECT_EQ("text/plain", terms.header("Content-Type"));
    EXPECT_EQ(resource("docs/tos.txt"), terms.body);

    const HttpReply logo = server->curl("/core/getcustomimage?type=main");
    ASSERT_EQ(200, logo.status) << logo.error;
    EXPECT_EQ("image/png", logo.header("Content-Type"));
    EXPECT_EQ(resource("standard/orvane.png"), logo.body);

    const HttpReply branding = server->curl("/core/getcustomizationdata");
    EXPECT_EQ("<customizations><customdata><enabled>0</enabled></customdata></customizations>",
              branding.body);
}
