// The tray program's stored values and its log-on entry, in a configuration folder of the
// test's own.

#include "orvane/platform/Registry.h"

#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Test;

namespace {

// Gives each test a configuration folder of its own by pointing XDG_CONFIG_HOME at it, so whatever
// CRegistry stores can be checked as plain files below that folder.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() { env.set("XDG_CONFIG_HOME", config.path()); }

    // The folder is declared before the environment because members are built in this order and
    // destroyed in reverse: the path exists when the constructor body sets the variable, and env
    // goes before the folder does.
    TempDir config;
    ScopedEnv env;
};

}  // namespace

TEST_F(RegistryTest, TheMakersKeyIsCreatedAndKeepsItsValuesAcrossOpenings)
{
    CRegistry key;
    // Opening is enough to create the product's folder, before any value is written. The third
    // argument does not choose the storage: the second opening below passes an empty one and finds
    // the same values.
    key.Open(CRegistry::MAKER, "Orvane", "Kestrova");
    ASSERT_TRUE(key.valid());
    EXPECT_TRUE(Poco::File(config.file("Orvane")).isDirectory());
    std::string value;
    // A missing name gives false and puts the caller's default in the output.
    EXPECT_FALSE(key.Read("HomePageURL", value, "default"));
    EXPECT_EQ("default", value);
    // Holds separators, a backslash, a line break followed by a comment sign, UTF-8 bytes and a
    // ${...} reference, each of which a properties file could read as syntax. The value must come
    // back byte for byte, with the reference not expanded.
    const std::string odd = "a=b: c\\d\n#e \xC3\xA9 ${HOME}";
    key.Write("HomePageURL", "http://127.0.0.1:10001");
    key.Write("Location", odd);
    key.Write("ShareApp", "portico");
    key.Delete("ShareApp");
    key.Write("Blanks", "  inside kept, around not  ");
    key.Close();
    // Once closed, the object no longer answers, although the value is stored, as the second
    // object then shows.
    EXPECT_FALSE(key.Read("Location", value, ""));

    CRegistry again;
    again.Open(CRegistry::MAKER, "Orvane", "");
    EXPECT_TRUE(again.Read("HomePageURL", value, ""));
    EXPECT_EQ("http://127.0.0.1:10001", value);
    EXPECT_TRUE(again.Read("Location", value, ""));
    EXPECT_EQ(odd, value);
    EXPECT_TRUE(again.Read("Blanks", value, ""));
    EXPECT_EQ("inside kept, around not", value);
    EXPECT_FALSE(again.Read("ShareApp", value, "x"));
    EXPECT_EQ("x", value);
}

TEST_F(RegistryTest, KeysThatCannotBeOpenedReadNothingAndWriteNothing)
{
    // A regular file takes the place of the product's folder, so the last case below fails on the
    // file system and not on its arguments.
    writeFile(config.file("Blocked"), "a file where the folder would be");
    struct Case {
        int mode;
        std::string product;
    };
    // Opening must fail for an empty product, for both machine-wide modes and for a product whose
    // folder cannot be made.
    const Case cases[] = {
        {CRegistry::MAKER, ""},
        {CRegistry::MAKER_MACHINE, "Orvane"},
        {CRegistry::RUN_MACHINE, "Orvane"},
        {CRegistry::MAKER, "Blocked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CRegistry key;
        key.Open(c.mode, c.product, "Kestrova");
        EXPECT_FALSE(key.valid());
        // Writing to a key that is not valid has to do nothing; the reads below and the unchanged
        // "Blocked" file show it.
        key.Write("Name", "value");
        std::string value;
        EXPECT_FALSE(key.Read("Name", value, "default"));
        EXPECT_EQ("default", value);
    }
    EXPECT_EQ("a file where the folder would be", readFile(config.file("Blocked")));
}

TEST_F(RegistryTest, AStoredFileBeyondItsBoundReadsAsEmpty)
{
    ASSERT_TRUE(Poco::File(config.file("Orvane")).createDirectory());
    // The padding alone fills the bound and the other text adds 21 bytes, so the file is just too
    // long. ShareApp stands in its first line and still must not be found: the file is ignored as
    // a whole, not cut at the bound.
    writeFile(config.file("Orvane/registry.properties"),
              "ShareApp: portico\n# " + std::string(CRegistry::MAX_FILE_BYTES, 'x') + "\n");
    CRegistry key;
    key.Open(CRegistry::MAKER, "Orvane", "Kestrova");
    std::string value;
    EXPECT_FALSE(key.Read("ShareApp", value, ""));
    // A damaged file is read for what it holds.
    writeFile(config.file("Orvane/registry.properties"), "ShareApp= none\n\\\n\x01\x02=\nLo");
    // Opening the same object again, with no Close between, reads the file afresh. The blank
    // before "none" is dropped, and the malformed lines after it do not cost the good one.
    key.Open(CRegistry::MAKER, "Orvane", "Kestrova");
    EXPECT_TRUE(key.Read("ShareApp", value, ""));
    EXPECT_EQ("none", value);
}

TEST_F(RegistryTest, TheRunValueIsAnAutostartEntryPresentWhileItsFileExists)
{
    CRegistry key;
    key.Open(CRegistry::RUN, "Orvane", "Kestrova");
    std::string value;
    EXPECT_FALSE(key.Read("Orvane", value, "__no_result_found"));
    // In RUN mode the value becomes the Exec line of a desktop entry. The file name is in lower
    // case while Name keeps its capital, and the command goes in with its quotes as given.
    key.Write("Orvane", "\"/opt/x/launcher\" /nobrowser");
    EXPECT_EQ("[Desktop Entry]\nType=Application\nName=Orvane\n"
              "Exec=\"/opt/x/launcher\" /nobrowser\n",
              readFile(config.file("autostart/orvane.desktop")));
    EXPECT_TRUE(key.Read("Orvane", value, ""));
    EXPECT_EQ("\"/opt/x/launcher\" /nobrowser", value);
    // An entry another program left, without "Exec", still counts as present.
    writeFile(config.file("autostart/orvane.desktop"), "[Desktop Entry]\nName=Orvane\n");
    EXPECT_TRUE(key.Read("Orvane", value, "default"));
    // Presence depends on the file and not on Exec, so the default is not used and the value is
    // empty.
    EXPECT_EQ("", value);
    key.Delete("Orvane");
    EXPECT_FALSE(Poco::File(config.file("autostart/orvane.desktop")).exists());
    EXPECT_FALSE(key.Read("Orvane", value, ""));
}

// Follows the arguments there and back: each is quoted, all are joined with blanks, the entry text
// is built, Exec is read out of it and split again.
TEST(DesktopEntryTest, ExecArgumentsSurviveQuotingEscapingAndReadingBack)
{
    const std::vector<std::string> arguments = {"/plain/launcher",
                                                "/with blank/launcher",
                                                "a\"quote",
                                                "back\\slash",
                                                "$HOME and `cmd`",
                                                "100%",
                                                "%f",
                                                "tab\there",
                                                "",
                                                " leading blank",
                                                "caf\xC3\xA9"};
    std::string exec;
    // The blank goes before every argument but the first. The empty argument survives only because
    // its quoted form is not empty.
    for (const std::string& argument : arguments)
        exec += (exec.empty() ? "" : " ") + CRegistry::quoteExecArgument(argument);
    std::string read;
    ASSERT_TRUE(CRegistry::entryExec(CRegistry::desktopEntry("Orvane", exec), read));
    EXPECT_EQ(exec, read);
    std::vector<std::string> back;
    ASSERT_TRUE(CRegistry::splitExec(read, back));
    EXPECT_EQ(arguments, back);
    EXPECT_EQ("\"/a b/launcher\"", CRegistry::quoteExecArgument("/a b/launcher"));
    // A percent sign starts a field code in an Exec line, so a literal one is doubled: 50% becomes
    // 50%% within the quotes.
    EXPECT_EQ("\"50%%\"", CRegistry::quoteExecArgument("50%"));

    struct Case {
        std::string entry;
        bool found;
        std::string exec;
    };
    // Exec counts only inside [Desktop Entry], which ends at the next header. Longer or localized
    // names such as Execute and Exec[de] do not match, blanks around the equals sign and a
    // trailing carriage return are dropped, and two backslashes in the file are read as one.
    const Case entries[] = {
        {"[Other]\nExec=no\n[Desktop Entry]\nExec = yes \\\\x\n", true, "yes \\x"},
        {"[Desktop Entry]\nExecute=no\nExec[de]=nein\n", false, ""},
        {"[Desktop Entry]\n[Desktop Action x]\nExec=no\n", false, ""},
        {"Exec=outside\n", false, ""},
        {"[Desktop Entry]\r\nExec=crlf\r\n", true, "crlf"},
    };
    for (const Case& c : entries) {
        SCOPED_TRACE(c.entry);
        std::string found;
        EXPECT_EQ(c.found, CRegistry::entryExec(c.entry, found));
        EXPECT_EQ(c.exec, found);
    }
    // A quote that is never closed makes the whole split fail.
    EXPECT_FALSE(CRegistry::splitExec("\"open", back));
}
