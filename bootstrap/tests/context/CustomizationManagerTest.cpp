/*
 * Checks how customisation values are read from an XML file of name, type and value rows, looked
 * up first in the data root and then in the installation folder. The fixture gives each test two
 * empty folders, points the settings at one and makes the other the current folder. A test writes
 * its files first and builds its own manager afterwards, so the manager finds them. The accessor
 * tests use the one instance shared by the whole process instead, which is why one of them needs a
 * process of its own.
 */
#include "orvane/context/CustomizationManager.h"

#include "orvane/settings/Config.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/context/CustomizationManagerAccessor.h"
#include "orvane/context/HostUtil.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using Orvane::Misc::CustomizationManager;
using Orvane::Test::TempDir;
using Orvane::Test::writeFile;

namespace {

struct Entry {
    std::string name, type, value;
};

// Texts are inserted as they stand, so a value with special characters must be passed already
// escaped. Leaving it raw would make the file unreadable and test something else.
std::string variantRow(const std::vector<Entry>& entries)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<variantrow>\n";
    for (const Entry& e : entries)
        xml += "\t<rowentry>\n\t\t<name>" + e.name + "</name>\n\t\t<type>" + e.type +
               "</type>\n\t\t<value>" + e.value + "</value>\n\t</rowentry>\n";
    return xml + "</variantrow>\n";
}

/// A data root and an installation folder (the working folder), each with or without its
/// customisation file; the process settings' AppRoot points at the data root.
class CustomizationTest : public ::testing::Test {
protected:
    CustomizationTest() : cwd(install.path())
    {
        Orvane::Settings()->getConfig()->init(dataRoot.path());
    }

    void dataRootFile(const std::string& xml) { writeFile(dataRoot.file("swcustomize.xml"), xml); }
    void installFile(const std::string& xml) { writeFile(install.file("relcustomize.xml"), xml); }

    // A missing key gives a marker text, so a failed comparison shows it instead of dereferencing
    // null.
    static std::string text(const CustomizationManager& m, const std::string& key)
    {
        const Orvane::Data::VariantField* value = m.getCustomizationValue(key);
        return value ? value->getString() : "<missing>";
    }

    // cwd has to stay last: it is built from install.path(), and it is destroyed first, before the
    // folder it refers to.
    TempDir dataRoot, install;
    Orvane::Test::ScopedWorkingDir cwd;
};

}  // namespace

TEST_F(CustomizationTest, TheDataRootFileWinsAndIsNotMerged)
{
    dataRootFile(variantRow({{"PRODUCT_NAME", "string", "Data Root Cloud"}}));
    // OEMTag is only in this file, so finding it through the manager would mean that the two files
    // had been merged.
    installFile(variantRow({{"PRODUCT_NAME", "string", "Installed"}, {"OEMTag", "string", "x"}}));
    CustomizationManager m;
    EXPECT_TRUE(m.customizationsEnabled());
    EXPECT_EQ("Data Root Cloud", text(m, "PRODUCT_NAME"));
    EXPECT_EQ(nullptr, m.getCustomizationValue("OEMTag"));
    EXPECT_EQ(dataRoot.file("swcustomize.xml"), m.getDataRootFile());
}

TEST_F(CustomizationTest, OnlyTheInstallationFile)
{
    installFile(variantRow({{"OEMTag", "string", "partner-7"}}));
    CustomizationManager m;
    EXPECT_TRUE(m.customizationsEnabled());
    EXPECT_EQ("partner-7", text(m, "OEMTag"));
}

TEST_F(CustomizationTest, AnUnreadableDataRootFileFallsBackToTheInstallationFile)
{
    // The text ends with elements still open, so it is not well-formed XML. Such a file counts as
    // absent and does not switch customisation off.
    dataRootFile("<variantrow><rowentry><name>PRODUCT_NAME</name>");
    installFile(variantRow({{"PRODUCT_NAME", "string", "Installed"}}));
    CustomizationManager m;
    EXPECT_TRUE(m.customizationsEnabled());
    EXPECT_EQ("Installed", text(m, "PRODUCT_NAME"));
}

TEST_F(CustomizationTest, NeitherFile)
{
    CustomizationManager m;
    EXPECT_FALSE(m.customizationsEnabled());
    // With no file the manager is still usable: it answers with empty text and null and does not
    // throw.
    EXPECT_EQ("", m.toUIXML());
    EXPECT_EQ(nullptr, m.getCustomizationValue("CustomURL"));
}

TEST_F(CustomizationTest, UIXMLSkipsTheSignatureKeepsKeyOrderAndEscapesValues)
{
    // The rows are deliberately not in key order: PRODUCT_NAME stands before CustomURL here and
    // after it in the output.
    dataRootFile(variantRow({{"Signature", "string", "c2lnbmVk"},
                             {"PRODUCT_NAME", "string", "A &amp; B &lt;Cloud&gt;"},
                             {"CustomURL", "string", "https://cloud.example/?a=1&amp;b=2"},
                             {"ShowLogo", "bool", "1"},
                             {"Width", "int", "120"}}));
    CustomizationManager m;
    const std::string xml = m.toUIXML();
    // The values were unescaped on reading and are escaped again on writing, so the ampersand in
    // the address appears once in escaped form and not doubly escaped.
    EXPECT_EQ("<CustomURL>https://cloud.example/?a=1&amp;b=2</CustomURL>"
              "<PRODUCT_NAME>A &amp; B &lt;Cloud&gt;</PRODUCT_NAME>"
              "<ShowLogo>1</ShowLogo><Width>120</Width>",
              xml);
    // The result is a run of sibling elements without a common parent, so it needs a root element
    // before a parser accepts it.
    const std::string document = "<ui>" + xml + "</ui>";
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(document));
    EXPECT_EQ("A & B <Cloud>", Orvane::Test::xmlText(document, "/ui/PRODUCT_NAME"));
    EXPECT_EQ("0", Orvane::Test::xmlText(document, "count(/ui/Signature)"));
}

TEST(CustomizationAccessorTest, EveryThreadGetsTheSameInstance)
{
    // The vector has its full size before the threads start, so each one writes to its own element
    // and none of the references can be invalidated.
    std::vector<CustomizationManager*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = Orvane::CustomizationManager(); });
    for (auto& t : threads) t.join();
    EXPECT_NE(nullptr, seen[0]);
    // A set drops duplicates, so size 1 means that all eight pointers are equal.
    EXPECT_EQ(1u, std::set<CustomizationManager*>(seen.begin(), seen.end()).size());
    EXPECT_EQ(seen[0], Orvane::CustomizationManager());
}

// The process-wide instance loads once, at its first use: this runs in a fresh process.
TEST(CustomizationAccessorDeathTest, CustomURLOverridesThePublicAddress)
{
    // This style runs the test program anew for the child. A plain fork would inherit an instance
    // that an earlier test had already loaded without this file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit() does not destroy local objects, so the temporary folder lives in an inner block
    // and is removed before the exit. The result travels in the exit code, because a failed
    // expectation in the child would not reach the parent.
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                TempDir root;
                writeFile(root.file("swcustomize.xml"),
                          variantRow({{"CustomURL", "string", "https://my.cloud.example"}}));
                Orvane::Settings()->getConfig()->init(root.path());
                ok = Orvane::Util::getPublicBaseURL() == "https://my.cloud.example" &&
                     Orvane::CustomizationManager()->customizationsEnabled();
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
