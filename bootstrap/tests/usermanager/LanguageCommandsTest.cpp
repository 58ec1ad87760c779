// The interface's translations, the choice of language, the documents and the branding,
// through the real dispatcher and sync proxy, with the built resources.zip in the working
// folder and catalogue archives made here.

#include "usermanager/FileCommandSupport.h"

#include "orvane/context/CustomizationManager.h"
#include "orvane/context/CustomizationManagerAccessor.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/ScopedWorkingDir.h"
#include "usermanager/CustomizationReply.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

/// A zip archive at `archive` holding each (name, content) at its root.
void makeArchive(const std::string& archive,
                 const std::vector<std::pair<std::string, std::string>>& members)
{
    TempDir staging;
    std::vector<std::string> args = {"-q", "-j", archive};
    for (const auto& member : members) {
        writeFile(staging.file(member.first), member.second);
        args.push_back(staging.file(member.first));
    }
    const ToolResult made = runTool("zip", args);
    ASSERT_EQ(0, made.exitCode) << made.err;
}

/// The catalogue archives of these tests, made once: the master "core" archive with the
/// shipped English catalogue and two small ones, and a plug-in's catalogue under "portico".
/// The folder lives as long as the process: the master's members make the process's language
/// list, which stays once registered.
struct CatalogueArchives {
    CatalogueArchives()
    {
        const std::string english = readFile(buildPath("ORVANE_SOURCE_DIR") +
                                             "/bootstrap/resources/translations/english.po");
        makeArchive(master(), {{"english.po", english},
                               {"dutch.po", "msgid \"Bad Source\"\nmsgstr \"Verkeerde bron\"\n"},
                               {"bulgarian.po", "msgid \"Bad Source\"\nmsgstr \"Bad Source\"\n"}});
        makeArchive(portico(), {{"english.po", "msgid \"Share\"\nmsgstr \"Share a folder\"\n"}});
        registered = Orvane::PoManager()->addMasterPoVfs(master(), "core");
    }
    std::string master() const { return folder.file("master.zip"); }
    std::string portico() const { return folder.file("portico.zip"); }
    TempDir folder;
    bool registered = false;
};

/// The catalogues above, added to the process's for as long as the object lives; afterwards
/// the process has none of them and the language is English again, so that the suites after
/// these look their texts up as before.
class AddedCatalogues {
public:
    AddedCatalogues()
    {
        static const CatalogueArchives made;  // adds the master's catalogue the first time
        _archives = &made;
        registered = made.registered;
        Orvane::PoManager()->addPoVfs(made.master(), "core");
        Orvane::PoManager()->addPoVfs(made.portico(), "portico");
    }
    ~AddedCatalogues()
    {
        Orvane::PoManager()->removePoVfs(_archives->master());
        Orvane::PoManager()->removePoVfs(_archives->portico());
        Orvane::PoManager()->setLanguage("english");
    }
    AddedCatalogues(const AddedCatalogues&) = delete;
    AddedCatalogues& operator=(const AddedCatalogues&) = delete;

    bool registered = false;

private:
    const CatalogueArchives* _archives;
};

/// The body of a reply.
std::string body(const Data::MessagePtr& reply)
{
    if (!reply) return std::string();
    return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                       static_cast<std::size_t>(reply->getRawDataLen()));
}

/// Status and content type of a reply.
std::string headerOf(const Data::MessagePtr& reply)
{
    if (!reply) return "no reply";
    Data::VariantRow& response = (*reply)["HTTPResponse"];
    return std::to_string(response["Status"].getInt()) + " " + response["Content-Type"].getString();
}

/// A member of the built resources.zip, as unzip reads it.
std::string resource(const std::string& member)
{
    const ToolResult read = runTool("unzip", {"-p", buildPath("ORVANE_RESOURCES_ZIP"), member});
    EXPECT_EQ(0, read.exitCode) << member;
    return read.out;
}

/// The service in a program folder of its own (a copy of the built resources.zip, branding
/// files as the test puts them), with the catalogues above and the language English.
class LanguageCommandsTest : public FileCommandTest {
protected:
    LanguageCommandsTest() : inProgram(program.path())
    {
        Poco::File(buildPath("ORVANE_RESOURCES_ZIP")).copyTo(program.file("resources.zip"));
        EXPECT_TRUE(catalogues.registered);
        Orvane::PoManager()->setLanguage("english");
        start();
    }

    Data::MessagePtr reply(const std::string& operation, const std::string& query = "",
                           int source = 70, int role = 100)
    {
        return askReply(webCommand(operation, "", query, source, role));
    }
    std::string answer(const std::string& operation, const std::string& query = "", int source = 70,
                       int role = 100)
    {
        return body(reply(operation, query, source, role));
    }

    AddedCatalogues catalogues;
    TempDir program;
    ScopedWorkingDir inProgram;
};

// Who may ask: six commands test the source alone and answer without a profile or a role;
// the acknowledgements and contributions pass the whole gate; the branding data asks nothing.
TEST_F(LanguageCommandsTest, ChecksOfEachCommand)
{
    const char* const sourceOnly[][2] = {
        {"getuitranslations", "onGetUITranslations"}, {"changelanguage", "onChangeLanguage"},
        {"getlanguagelist", "onGetLanguageList"},     {"gettos", "onGetTOS"},
        {"getcustomimage", "onGetCustomImage"},
    };
    for (const auto& command : sourceOnly) {
        SCOPED_TRACE(command[0]);
        factory.profiles->loggedIn = true;
        LogTap root("");
        const Envelope refused = envelopeOf(answer(command[0], "", 50, 100));
        EXPECT_EQ("AuthenticationFailed", refused.type);
        EXPECT_EQ("0", refused.result);
        EXPECT_EQ("Bad Source", refused.message);
        EXPECT_TRUE(hasLine(root.lines(), std::string("Authentication Error: "
                                                      "Orvane::System::UserManager::") +
                                              command[1]));
        // No profile, no role: still answered by the command itself.
        factory.profiles->loggedIn = false;
        EXPECT_EQ(std::string::npos, answer(command[0], "", 70, 0).find("<commands>"));
    }

    struct Case {
        int source;
        int role;
        bool profile;
        const char* type;  // "" when served
        const char* message;
    };
    const Case full[] = {
        {50, 100, true, "AuthenticationFailed", "Bad Source"},
        {70, 30, true, "AuthenticationFailed", "Bad Role"},
        {70, 100, false, "Profile Unavailable", "No Profile Available for Operation"},
        {70, 100, true, "", ""},
    };
    for (const char* operation : {"getack", "getcontributions"}) {
        for (const Case& c : full) {
            SCOPED_TRACE(std::string(operation) + " " + c.message);
            factory.profiles->loggedIn = c.profile;
            Data::MessagePtr got = reply(operation, "", c.source, c.role);
            if (std::string(c.type).empty()) {
                EXPECT_EQ("200 text/plain", headerOf(got));
                continue;
            }
            const Envelope refused = envelopeOf(body(got));
            EXPECT_EQ(c.type, refused.type);
            EXPECT_EQ(c.message, refused.message);
        }
    }

    factory.profiles->loggedIn = false;
    const std::string branding = answer("getcustomizationdata", "", 0, 0);
    ASSERT_TRUE(xmlWellFormed(branding)) << branding;
    EXPECT_EQ(Orvane::CustomizationManager()->customizationsEnabled() ? "1" : "0",
              xmlText(branding, "/customizations/customdata/enabled"));
}

// Without a tag the "core" catalogue, which holds the gate's three refusals; a plug-in's by its
// tag; nothing for a tag no catalogue has.
TEST_F(LanguageCommandsTest, UITranslationsByTag)
{
    const std::string core = answer("getuitranslations");
    ASSERT_TRUE(xmlWellFormed(core)) << core;
    for (const char* text : {"Bad Source", "Bad Role", "No Profile Available for Operation"})
        EXPECT_EQ(text, xmlText(core, std::string("/translations/translation[key='") + text +
                                          "']/value"));
    EXPECT_EQ(core, answer("getuitranslations", "tag=core"));

    const std::string portico = answer("getuitranslations", "tag=portico");
    ASSERT_TRUE(xmlWellFormed(portico)) << portico;
    EXPECT_EQ("1", xmlText(portico, "count(/translations/translation)"));
    EXPECT_EQ("Share a folder", xmlText(portico, "/translations/translation[key='Share']/value"));

    for (const char* query : {"tag=nosuch", "tag=", "tag=..%2Fcore", "tag=%zz"})
        EXPECT_EQ("<translations></translations>", answer("getuitranslations", query)) << query;
}

// "lang" before "code"; a code from the table or a name of the offered languages changes the
// language at once and stores it; anything else fails and changes nothing.
TEST_F(LanguageCommandsTest, ChangeLanguage)
{
    struct Case {
        const char* query;
        const char* language;  // "" when the change fails
    };
    const Case cases[] = {
        {"code=nl", "dutch"},
        {"code=bg", "bulgarian"},
        {"code=en", "english"},
        {"lang=dutch", "dutch"},
        {"lang=bulgarian&code=nl", "bulgarian"},
        {"code=pt", ""},                 // not in the table
        {"code=fr", ""},                 // in the table, but no catalogue offers it
        {"code=NL", ""},                 // codes are exact
        {"lang=klingon", ""},            // not offered
        {"lang=&code=nl", ""},           // an empty name is not tried as a code
        {"lang=%3Cb%3E%3C%2Fb%3E", ""},  // nothing left once the tags are gone
        {"lang=%3Cb%3Edutch%3C%2Fb%3E", "dutch"},
        {"", ""},
        {"lang=%zz", ""},  // not a form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Orvane::PoManager()->setLanguage("english");
        Orvane::Settings()->getIniConfigManager()->setConfigValue("Settings", "Language", "before");
        const bool changes = std::string(c.language).size() > 0;
        EXPECT_EQ(changes ? "<changelanguageok></changelanguageok>"
                          : "<changelanguagefail></changelanguagefail>",
                  answer("changelanguage", c.query, 70, 0));
        EXPECT_EQ(changes ? c.language : "english", Orvane::PoManager()->getLanguage());
        EXPECT_EQ(changes ? c.language : "before", root.ini("Settings", "Language"));
    }

    // Every later text is in the new language, refusals included.
    ASSERT_EQ("<changelanguageok></changelanguageok>", answer("changelanguage", "code=nl"));
    EXPECT_EQ("Verkeerde bron", envelopeOf(answer("getlanguagelist", "", 50)).message);
}

TEST_F(LanguageCommandsTest, LanguageList)
{
    const std::string kBoth = "<languages>"
                              "<language><name>bulgarian</name><current>0</current></language>"
                              "<language><name>dutch</name><current>%d</current></language>"
                              "<language><name>english</name><current>%e</current></language>"
                              "</languages>";
    auto expected = [&kBoth](const char* dutch, const char* english) {
        std::string text = kBoth;
        text.replace(text.find("%d"), 2, dutch);
        text.replace(text.find("%e"), 2, english);
        return text;
    };
    EXPECT_EQ(expected("0", "1"), answer("getlanguagelist", "", 70, 0));
    Orvane::PoManager()->setLanguage("dutch");
    EXPECT_EQ(expected("1", "0"), answer("getlanguagelist"));
    // A current language that no catalogue offers is marked nowhere.
    Orvane::PoManager()->setLanguage("klingon");
    EXPECT_EQ(expected("0", "0"), answer("getlanguagelist"));
}

// The three documents are the archive's members, byte for byte, as plain text; without the
// archive, or with one that cannot be read, the request is still answered.
TEST_F(LanguageCommandsTest, Documents)
{
    const char* const documents[][2] = {
        {"gettos", "docs/tos.txt"},
        {"getack", "docs/ack.txt"},
        {"getcontributions", "docs/contributions.txt"},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document[0]);
        Data::MessagePtr got = reply(document[0]);
        EXPECT_EQ("200 text/plain", headerOf(got));
        const std::string text = resource(document[1]);
        EXPECT_NE(std::string::npos, text.find("Orvane"));
        EXPECT_EQ(text, body(got));
    }

    const std::string notFound = "404 text/html";
    for (const char* archive : {"", "not a zip archive"}) {
        SCOPED_TRACE(archive[0] ? "damaged archive" : "no archive");
        Poco::File archiveFile(program.file("resources.zip"));
        if (archiveFile.exists()) archiveFile.remove();
        if (archive[0]) writeFile(archiveFile.path(), archive);
        for (const auto& document : documents) {
            Data::MessagePtr got = reply(document[0]);
            EXPECT_EQ(notFound, headerOf(got)) << document[0];
            EXPECT_EQ(Util::HTTP::FILE_NOT_FOUND_BODY, body(got));
        }
    }
}

// Each type names one fixed file of the program folder, served when present, else the default
// logo; no type gives the picture of a profile without one. Nothing else is ever opened.
TEST_F(LanguageCommandsTest, CustomImages)
{
    const std::string logo = resource("standard/orvane.png");
    const std::string noType = resource("standard/profile.png");
    ASSERT_EQ("\x89PNG", logo.substr(0, 4));
    ASSERT_NE(logo, noType);

    struct Case {
        const char* query;
        const char* file;  // the branding file of the type, "" for none
    };
    const Case cases[] = {
        {"type=main", "main.png"},
        {"type=login", "login.png"},
        {"type=portico", "portico.png"},
        {"type=other", ""},
        {"type=", ""},
        {"type=MAIN", ""},
        {"type=main.png", ""},
        {"type=..%2Fmain.png", ""},
        {"type=%2Fetc%2Fpasswd", ""},
    };
    for (bool present : {false, true}) {
        for (const char* file : {"main.png", "login.png", "portico.png", "other.png"}) {
            if (present)
                writeFile(program.file(file), std::string("\x89PNG file ") + file);
            else if (Poco::File(program.file(file)).exists())
                Poco::File(program.file(file)).remove();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.query) + (present ? " with files" : " without files"));
            Data::MessagePtr got = reply("getcustomimage", c.query, 70, 0);
            EXPECT_EQ("200 image/png", headerOf(got));
            const bool own = present && c.file[0];
            EXPECT_EQ(own ? readFile(program.file(c.file)) : logo, body(got));
        }
    }
    Data::MessagePtr got = reply("getcustomimage");
    EXPECT_EQ("200 image/png", headerOf(got));
    EXPECT_EQ(noType, body(got));
}

struct Entry {
    const char* name;
    const char* type;
    const char* value;
};

std::string variantRow(const std::vector<Entry>& entries)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<variantrow>\n";
    for (const Entry& e : entries)
        xml += std::string("<rowentry><name>") + e.name + "</name><type>" + e.type +
               "</type><value>" + e.value + "</value></rowentry>\n";
    return xml + "</variantrow>\n";
}

// The branding data of an installation without and with customisation values.
TEST_F(LanguageCommandsTest, CustomizationData)
{
    {
        Misc::CustomizationManager none;
        ASSERT_FALSE(none.customizationsEnabled());
        EXPECT_EQ("<customizations><customdata><enabled>0</enabled></customdata></customizations>",
                  System::customizationReply(none));
    }
    writeFile(root.path() + "/swcustomize.xml", variantRow({{"Signature", "string", "c2lnbmVk"},
                                                            {"PRODUCT_NAME", "string", "A &amp; B"},
                                                            {"ShowLogo", "bool", "1"}}));
    Misc::CustomizationManager some;
    ASSERT_TRUE(some.customizationsEnabled());
    const std::string reply = System::customizationReply(some);
    EXPECT_EQ("<customizations><customdata><enabled>1</enabled>"
              "<PRODUCT_NAME>A &amp; B</PRODUCT_NAME><ShowLogo>1</ShowLogo>"
              "<loginlogo>/core/getcustomimage?type=login</loginlogo>\n"
              "<mainlogo>/core/getcustomimage?type=main</mainlogo>\n"
              "</customdata></customizations>",
              reply);
    ASSERT_TRUE(xmlWellFormed(reply));
    EXPECT_EQ("A & B", xmlText(reply, "/customizations/customdata/PRODUCT_NAME"));
}

}  // namespace

// The program's "core" catalogues: translations.zip holds exactly the catalogues of the source
// folder, English among them, each one that gettext's own checker accepts.
TEST(ShippedCatalogues, AreWellFormedAndPacked)
{
    const std::string folder = buildPath("ORVANE_SOURCE_DIR") + "/bootstrap/resources/translations";
    std::set<std::string> sources;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        if (Poco::Path(it.name()).getExtension() == "po") sources.insert(it.name());
    EXPECT_EQ(1u, sources.count("english.po"));

    const ToolResult members = runTool("unzip", {"-Z1", buildPath("ORVANE_TRANSLATIONS_ZIP")});
    ASSERT_EQ(0, members.exitCode) << members.err;
    std::set<std::string> packed;
    std::istringstream lines(members.out);
    for (std::string line; std::getline(lines, line);) packed.insert(line);
    EXPECT_EQ(sources, packed);

    for (const std::string& catalogue : sources) {
        SCOPED_TRACE(catalogue);
        EXPECT_EQ(readFile(folder + "/" + catalogue),
                  runTool("unzip", {"-p", buildPath("ORVANE_TRANSLATIONS_ZIP"), catalogue}).out);
        const ToolResult checked = runTool("msgfmt", {"--check-format", "--check-domain", "-o",
                                                      "/dev/null", folder + "/" + catalogue});
        EXPECT_EQ(0, checked.exitCode) << checked.err;
        EXPECT_EQ("", checked.err);
    }
}
