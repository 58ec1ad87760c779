/*
 * Checks a manifest document through its life: read from a template, given files, signed, written,
 * read back and compared with the machine and its local files. The document carries two RSA
 * signatures, one over the file list and one over the actions, and the second argument of loadData
 * decides whether the action signature is checked. One helper produces a signed document; the
 * tests then verify it with the openssl program or change its text and load it again. Expected
 * signed contents are spelled out as literal strings, so a change in what gets signed fails here.
 * Each fixture test works in its own temporary directory.
 */
#include "orvane/runner/Manifest.h"

#include "RunnerTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/Environment.h>
#include <Poco/RegularExpression.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace Orvane::Test;
using Orvane::Plugin::Manifest;

namespace {

// The members are in the order in which addFileData takes them.
struct FileEntry {
    std::string name, checksum, path;
    bool executable;
};

// "b/c.txt" stands before "a.txt", so output sorted by path can be told from output in the order
// of adding.
const std::vector<FileEntry> FILES = {
    {"c.txt", "0123456789abcdef0123456789abcdef", "b/c.txt", true},
    {"a.txt", "00112233445566778899aabbccddeeff", "a.txt", false},
};

// The "post" action comes first, and the signed text below keeps it first: actions stay in
// document order, unlike files.
const std::string ACTIONS = actionXml("post", "install", "unzip", "web.zip") +
                            actionXml("pre", "load", "log", "starting up");

/// What the file-list signature covers for FILES: per file in path order, path, checksum,
/// executable flag.
const std::string FILE_CONTENT =
    "a.txt00112233445566778899aabbccddeeff0b/c.txt0123456789abcdef0123456789abcdef1";
// Phase, event, operation and operand of each action, joined without separators: "post",
// "install", "unzip", "web.zip", then the same four parts of the second action.
const std::string ACTION_CONTENT = "postinstallunzipweb.zippreloadlogstarting up";

/// A manifest signed with the test key: the template's meta and actions (read without the
/// action check, as a builder does), the files added, written with the private key.
std::string writeSigned(const TempDir& dir, const std::string& meta, const std::string& actions,
                        const std::vector<FileEntry>& files, const std::string& name = "signed")
{
    // Only the template's text comes from the caller; the files enter through addFileData, since a
    // listed file without a signature would make the load fail.
    writeFile(dir.file(name + ".template"), manifestXml(meta, actions));
    Manifest manifest;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the helper carries on and the caller sees the consequences.
    EXPECT_TRUE(manifest.loadData(dir.file(name + ".template"), false));
    for (const FileEntry& f : files) manifest.addFileData(f.name, f.checksum, f.path, f.executable);
    // The last argument is written out as the SignatureIndex.
    EXPECT_TRUE(manifest.writeData(dir.file(name + ".xml"), manifestKeys().privateKey, "7"));
    return dir.file(name + ".xml");
}

/// True when openssl verifies the hex signature of `content` with the test public key.
bool opensslVerifies(const TempDir& dir, const std::string& content, const std::string& hexSig)
{
    // Keys and signatures are held as hex text, while openssl wants bytes. The helpers call
    // manifestKeys() separately and rely on getting the same pair each time.
    writeFile(dir.file("pub.der"), fromHex(manifestKeys().publicKey));
    writeFile(dir.file("sig.bin"), fromHex(hexSig));
    writeFile(dir.file("content.txt"), content);
    // The key is in DER form and is converted to PEM for the verification below.
    const ToolResult pem = runTool("openssl", {"pkey", "-pubin", "-inform", "DER", "-in",
                                               dir.file("pub.der"), "-out", dir.file("pub.pem")});
    // A failed conversion also gives false, so a false result proves a mismatch only next to a
    // true one with the same key.
    if (pem.exitCode != 0) return false;
    const ToolResult r =
        runTool("openssl", {"dgst", "-sha1", "-verify", dir.file("pub.pem"), "-signature",
                            dir.file("sig.bin"), dir.file("content.txt")});
    // Asks for both the exit code and the message, so a run that merely ends without an error does
    // not pass as verified.
    return r.exitCode == 0 && r.out.find("Verified OK") != std::string::npos;
}

// Replaces the first occurrence only. A missing text is a failure, because the unchanged document
// would otherwise be tested as if it had been altered. The assertion leaves this function, not the
// calling test.
void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const std::string::size_type at = text.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
}

// GoogleTest builds a new fixture for each test, so files of the same name in different tests do
// not meet.
class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override { manifestKeys(); }
    TempDir dir;
};

}  // namespace

TEST_F(ManifestTest, WritesTheDocumentAndReadsItBackUnchanged)
{
    // Fills in all fifteen meta fields in the order in which they are expected back. The vendor's
    // ampersand is escaped here and must be read as a plain "&".
    const std::string meta =
        "<Meta><Name>sync</Name><DisplayName>Sync</DisplayName>"
        "<BaseURL>http://updates.example/sync/</BaseURL><HomePageURL>http://h/</HomePageURL>"
        "<Version>1.2.3.4</Version><CompatibleVersion>^0\\.1</CompatibleVersion><OS>Linux</OS>"
        "<OSVersion>.*</OSVersion><Arch>x86_64</Arch><Vendor>Us &amp; Co</Vendor>"
        "<Description>Keeps folders alike</Description><Critical>true</Critical>"
        "<AppURL>/app/sync/</AppURL><Authentication>100</Authentication><Runtime>native</Runtime>"
        "</Meta>";
    std::vector<FileEntry> files = FILES;
    // An entry without a name: its path alone identifies it, and the empty name must survive the
    // round trip.
    files.push_back({"", "ffffffffffffffffffffffffffffffff", "noname", false});
    // An action with an empty operand, which must come back as empty and still be counted.
    const std::string actions = ACTIONS + actionXml("pre", "unload", "launch", "");
    std::string templateText = manifestXml(meta, actions);
    // The second child is not called SharedLibrary, yet its text is expected in the list: the
    // reader takes the children whatever their element name.
    replaceOnce(templateText, "<SharedLibraries/>",
                "<SharedLibraries><SharedLibrary>libone</SharedLibrary><Other>two</Other>"
                "</SharedLibraries>");
    writeFile(dir.file("template.xml"), templateText);
    Manifest written;
    ASSERT_TRUE(written.loadData(dir.file("template.xml"), false));
    for (const FileEntry& f : files) written.addFileData(f.name, f.checksum, f.path, f.executable);
    ASSERT_TRUE(written.writeData(dir.file("manifest.xml"), manifestKeys().privateKey, "7"));

    const std::string text = readFile(dir.file("manifest.xml"));
    // Fixes the exact beginning of the file, including the tabs and line breaks, which the XPath
    // checks below do not see.
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest>\n"
                            "\t<Meta>\n\t\t<Name>sync</Name>\n"));
    ASSERT_TRUE(xmlWellFormed(text));
    const char* const sections[] = {"Meta",    "Files",         "SharedLibraries",
                                    "Actions", "SignatureData", "ActionSignatureData"};
    EXPECT_EQ("6", xmlText(text, "count(/OrvaneManifest/*)"));
    // XPath counts positions from 1, hence the i + 1.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sections[i],
                  xmlText(text, "name(/OrvaneManifest/*[" + std::to_string(i + 1) + "])"));
    const char* const metaFields[] = {
        "Name",   "DisplayName",    "BaseURL", "HomePageURL", "Version",     "CompatibleVersion",
        "OS",     "OSVersion",      "Arch",    "Vendor",      "Description", "Critical",
        "AppURL", "Authentication", "Runtime"};
    EXPECT_EQ("15", xmlText(text, "count(/OrvaneManifest/Meta/*)"));
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(metaFields[i],
                  xmlText(text, "name(/OrvaneManifest/Meta/*[" + std::to_string(i + 1) + "])"));
    // Files in path order, whatever order they were added in.
    EXPECT_EQ("a.txt", xmlText(text, "/OrvaneManifest/Files/File[1]/@Path"));
    EXPECT_EQ("1", xmlText(text, "/OrvaneManifest/Files/File[2]/@Executable"));
    EXPECT_EQ("7", xmlText(text, "/OrvaneManifest/SignatureData/SignatureIndex"));
    const std::string signature = xmlText(text, "/OrvaneManifest/SignatureData/SignatureValue");
    // 512 hex digits are 256 bytes, the size of a signature made with a 2048-bit RSA key.
    EXPECT_EQ(512u, signature.size());
    // The writer uses upper-case digits. The cast is needed because isdigit is undefined for
    // negative char values.
    EXPECT_TRUE(std::all_of(signature.begin(), signature.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
    }));

    Manifest read;
    // Loaded with the action check on, so both signatures must hold for what was just written.
    ASSERT_TRUE(read.loadData(dir.file("manifest.xml"), true));
    const Manifest::ManifestData& m = read.getMetaData();
    EXPECT_EQ("sync", m.Name);
    EXPECT_EQ("Sync", m.DisplayName);
    EXPECT_EQ("http://updates.example/sync/", m.BaseURL);
    EXPECT_EQ("http://h/", m.HomePageURL);
    EXPECT_EQ("1.2.3.4", m.Version);
    EXPECT_EQ("^0\\.1", m.CompatibleVersion);
    EXPECT_EQ("Linux", m.OS);
    EXPECT_EQ(".*", m.OSVersion);
    EXPECT_EQ("x86_64", m.Arch);
    EXPECT_EQ("Us & Co", m.Vendor);
    EXPECT_EQ("Keeps folders alike", m.Description);
    EXPECT_TRUE(m.Critical);
    EXPECT_EQ("/app/sync/", m.AppURL);
    EXPECT_EQ("100", m.Authentication);
    EXPECT_EQ("native", m.Runtime);
    EXPECT_EQ((std::vector<std::string>{"libone", "two"}), read.getSharedLibraryList());
    ASSERT_EQ(3u, read.getFileList().size());
    for (const FileEntry& f : files) {
        SCOPED_TRACE(f.path);
        // Stops here if the path is missing, as at() would throw on the next line.
        ASSERT_EQ(1u, read.getFileList().count(f.path));
        const auto& entry = *read.getFileList().at(f.path);
        EXPECT_EQ(f.name, entry.getFileName());
        EXPECT_EQ(f.checksum, entry.getCheckSum());
        EXPECT_EQ(f.executable, entry.isExecutable());
    }
    // Index 0 is the "post" action and index 2 the one added last, so the document's order is
    // kept.
    ASSERT_EQ(3u, read.getActionList().size());
    EXPECT_EQ("unzip", read.getActionList()[0]->getOperation());
    EXPECT_EQ("web.zip", read.getActionList()[0]->getOperand());
    EXPECT_EQ("launch", read.getActionList()[2]->getOperation());
    EXPECT_EQ("", read.getActionList()[2]->getOperand());
    EXPECT_EQ("7", read.getSignatureData().SignatureIndex);
    // Holds here because the manifest has a base URL; see MetaDefaults for the case without one.
    EXPECT_TRUE(read.isValidForUpdate());
}

TEST_F(ManifestTest, SignaturesAreOpensslRsaSha1OverTheContentTexts)
{
    const std::string path = writeSigned(dir, metaXml("sync"), ACTIONS, FILES);
    const std::string text = readFile(path);
    // Verified by a separate program over the literal text, so an error shared by the signing and
    // the reading code cannot hide.
    EXPECT_TRUE(opensslVerifies(dir, FILE_CONTENT,
                                xmlText(text, "/OrvaneManifest/SignatureData/SignatureValue")));
    EXPECT_TRUE(opensslVerifies(
        dir, ACTION_CONTENT, xmlText(text, "/OrvaneManifest/ActionSignatureData/SignatureValue")));
    // One extra character must break the match, which shows that the helper does report failures.
    EXPECT_FALSE(opensslVerifies(dir, FILE_CONTENT + "x",
                                 xmlText(text, "/OrvaneManifest/SignatureData/SignatureValue")));
}

TEST_F(ManifestTest, TamperingShowsWhereTheSignaturesReach)
{
    const std::string signedText = readFile(writeSigned(dir, metaXml("sync"), ACTIONS, FILES));
    // Must equal the writer's output to the character, attribute order included, because the cases
    // below find it by plain text search.
    const std::string fileA =
        "<File Checksum=\"00112233445566778899aabbccddeeff\" Path=\"a.txt\" Executable=\"0\">"
        "a.txt</File>";
    const std::string fileC = "<File Checksum=\"0123456789abcdef0123456789abcdef\" "
                              "Path=\"b/c.txt\" Executable=\"1\">c.txt</File>";
    ASSERT_NE(std::string::npos, signedText.find(fileA));
    ASSERT_NE(std::string::npos, signedText.find(fileC));
    // The same path as fileA with another checksum, used both as a changed entry and as a
    // duplicate.
    const std::string bogusA =
        "<File Checksum=\"ffffffffffffffffffffffffffffffff\" Path=\"a.txt\" Executable=\"0\">"
        "a.txt</File>";
    const std::string signature =
        xmlText(signedText, "/OrvaneManifest/SignatureData/SignatureValue");
    std::string lower = signature;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });

    // The file signature is checked in both modes, so changes to a path, checksum or flag fail in
    // both columns. Action changes fail only with the action check on. File names and meta data
    // are outside both signatures and can change unnoticed. For "file added", bogusA is cut just
    // after the opening quote of its Path and continued with x, giving a new entry with Path "x"
    // and no Executable attribute. Reordering does no harm, as the signed content is built in path
    // order.
    const struct {
        const char* what;
        std::string from, to;
        bool loadsChecked, loadsUnchecked;  // with the action check on, off
    } cases[] = {
        {"untouched", "", "", true, true},
        {"checksum changed", fileA, bogusA, false, false},
        {"file name changed (not signed)", ">a.txt</File>", ">renamed</File>", true, true},
        {"executable flag changed", "Executable=\"1\"", "Executable=\"0\"", false, false},
        {"file added", fileA, fileA + bogusA.substr(0, bogusA.find("a.txt")) + "x\">x</File>",
         false, false},
        {"files reordered", fileA + "\n\t\t" + fileC, fileC + "\n\t\t" + fileA, true, true},
        {"duplicate path after the first", fileC, fileC + bogusA, true, true},
        {"duplicate path before the first", fileA, bogusA + fileA, false, false},
        {"action operand changed", ">starting up<", ">starting down<", false, true},
        {"action added", "</Actions>", actionXml("pre", "load", "log", "x") + "</Actions>", false,
         true},
        {"meta changed (not signed)", "<Name>sync</Name>", "<Name>other</Name>", true, true},
        {"signature in lower case", signature, lower, true, true},
        {"byte-order mark", "<?xml", "\xEF\xBB\xBF<?xml", true, true},
        {"leading blank line", "<?xml", "\n  <?xml", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = signedText;
        if (!c.from.empty()) replaceOnce(text, c.from, c.to);
        writeFile(dir.file("tampered.xml"), text);
        // Two objects, so that the result of the first load cannot influence the second.
        Manifest checked, unchecked;
        EXPECT_EQ(c.loadsChecked, checked.loadData(dir.file("tampered.xml"), true));
        EXPECT_EQ(c.loadsUnchecked, unchecked.loadData(dir.file("tampered.xml"), false));
    }

    // The first entry of a path counts, in the signed content too.
    std::string duplicated = signedText;
    // Two entries now have the path "a.txt"; the later one carries the checksum of all f digits.
    replaceOnce(duplicated, fileC, fileC + bogusA);
    writeFile(dir.file("duplicated.xml"), duplicated);
    Manifest read;
    ASSERT_TRUE(read.loadData(dir.file("duplicated.xml"), true));
    // This is the checksum of the first entry. The load above succeeded because the content to
    // verify was built from that entry too.
    EXPECT_EQ("00112233445566778899aabbccddeeff", read.getFileList().at("a.txt")->getCheckSum());
}

TEST_F(ManifestTest, WhiteSpaceInAnOperandDoesNotSurviveReading)
{
    // Signed over the operand as written; reading condenses its blanks.
    for (const std::string& operand : {std::string("two  blanks"), std::string(" leading")}) {
        SCOPED_TRACE(operand);
        std::string signature;
        // Signs phase, event and operation followed by the operand with its blanks intact. After
        // reading, "two  blanks" has lost a blank, so the content rebuilt from it no longer fits
        // the signature.
        Orvane::Util::SignatureVerifier::generateSignature("preloadlog" + operand,
                                                           manifestKeys().privateKey, signature);
        std::string text = manifestXml(metaXml("p"), actionXml("pre", "load", "log", operand));
        // Adds only the action signature; the document lists no files and so needs no file
        // signature.
        replaceOnce(text, "</OrvaneManifest>",
                    "<ActionSignatureData><SignatureValue>" + signature +
                        "</SignatureValue></ActionSignatureData></OrvaneManifest>");
        writeFile(dir.file("m.xml"), text);
        Manifest checked, unchecked;
        EXPECT_FALSE(checked.loadData(dir.file("m.xml"), true));
        // Without the action check the same document loads, which shows that the signature alone
        // caused the refusal.
        ASSERT_TRUE(unchecked.loadData(dir.file("m.xml"), false));
        EXPECT_NE(operand, unchecked.getActionList()[0]->getOperand());
    }
}

TEST_F(ManifestTest, MetaDefaults)
{
    // `extra` goes into the Meta element and `field` names the value to look at. Without a
    // DisplayName the name "photos" is shown as "Photos". A base URL gets a closing slash unless
    // it has one, and an absent one stays empty. Critical is true for "1" and for "true" in lower
    // case only. White space within a text shrinks to one blank and is dropped at the ends.
    const struct {
        const char* extra;
        const char* field;
        std::string expected;
    } cases[] = {
        {"", "DisplayName", "Photos"},
        {"<DisplayName>My photos</DisplayName>", "DisplayName", "My photos"},
        {"<BaseURL>http://u/p</BaseURL>", "BaseURL", "http://u/p/"},
        {"<BaseURL>http://u/p/</BaseURL>", "BaseURL", "http://u/p/"},
        {"", "BaseURL", ""},
        {"", "Critical", "false"},
        {"<Critical>1</Critical>", "Critical", "true"},
        {"<Critical>true</Critical>", "Critical", "true"},
        {"<Critical>TRUE</Critical>", "Critical", "false"},
        {"<Critical>0</Critical>", "Critical", "false"},
        {"", "Runtime", "native"},
        {"<Runtime>php</Runtime>", "Runtime", "php"},
        {"", "AppURL", ""},
        {"", "Authentication", ""},
        {"<Description>  spaced \n\t text  </Description>", "Description", "spaced text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.extra);
        writeFile(dir.file("m.xml"), manifestXml(metaXml("photos", c.extra)));
        Manifest manifest;
        ASSERT_TRUE(manifest.loadData(dir.file("m.xml"), true));
        const Manifest::ManifestData& m = manifest.getMetaData();
        // Copied into a string so that the comparisons below compare text and not pointers.
        const std::string field = c.field;
        // A field name not listed here falls through to Authentication, so a new field in the
        // table needs its own branch.
        const std::string actual = field == "DisplayName"   ? m.DisplayName
                                   : field == "BaseURL"     ? m.BaseURL
                                   : field == "Critical"    ? (m.Critical ? "true" : "false")
                                   : field == "Runtime"     ? m.Runtime
                                   : field == "AppURL"      ? m.AppURL
                                   : field == "Description" ? m.Description
                                                            : m.Authentication;
        EXPECT_EQ(c.expected, actual);
        // A manifest counts as valid for an update exactly when it has a base URL, whatever the
        // case's own field is.
        EXPECT_EQ(!m.BaseURL.empty(), manifest.isValidForUpdate());
    }
}

TEST_F(ManifestTest, DocumentsThatAreRejected)
{
    // The three incomplete Meta cases each leave out one of Name, OS and Version and keep the
    // other two, so each is shown to be required by itself.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not XML", "<OrvaneManifest><Meta>"},
        {"empty", ""},
        {"other root", "<?xml version=\"1.0\"?><Manifest>" + metaXml("p") + "</Manifest>"},
        {"no Meta", "<OrvaneManifest><Files/></OrvaneManifest>"},
        {"no Name", manifestXml("<Meta><Version>1</Version><OS>Linux</OS></Meta>")},
        {"no OS", manifestXml("<Meta><Name>p</Name><Version>1</Version></Meta>")},
        {"no Version", manifestXml("<Meta><Name>p</Name><OS>Linux</OS></Meta>")},
        {"files without signature",
         manifestXml(metaXml("p"), "", "<File Checksum=\"a\" Path=\"x\">x</File>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.file("m.xml"), c.text);
        Manifest manifest;
        // The action check is off, so none of these refusals can come from the action signature.
        EXPECT_FALSE(manifest.loadData(dir.file("m.xml"), false));
    }

    // Nesting deep enough to exhaust the XML reader's stack is refused before it reads.
    std::string deep;
    // The elements are never closed, so an XML parser would refuse the text as well; the log line
    // checked below tells the two refusals apart.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    writeFile(dir.file("deep.xml"), manifestXml(metaXml("p"), "", deep));
    LogSequence log({"Manifest"});
    Manifest manifest;
    EXPECT_FALSE(manifest.loadData(dir.file("deep.xml"), false));
    EXPECT_TRUE(log.has("Manifest|Manifest: elements nested too deeply; refused"));
    // Comments, CDATA and self-closed elements do not count as nesting.
    std::string flat;
    // Each round has "<a>" in a comment and in a CDATA section plus one element that closes
    // itself. Counting any of them as an opened level would reach a depth of 1000 or more.
    for (int i = 0; i < 1000; ++i) flat += "<!-- <a> --><![CDATA[<a>]]><a/>";
    writeFile(dir.file("flat.xml"), manifestXml(metaXml("p"), flat));
    // The object that refused the deep document loads this one, so a refusal does not spoil it for
    // later use.
    EXPECT_TRUE(manifest.loadData(dir.file("flat.xml"), false));
    // One action per "<a/>", whatever the element is called; the comments and CDATA sections add
    // none.
    EXPECT_EQ(1000u, manifest.getActionList().size());
    // An empty path, a missing file and a directory give false and not an exception.
    EXPECT_FALSE(manifest.loadData("", false));
    EXPECT_FALSE(manifest.loadData(dir.file("absent.xml"), false));
    EXPECT_FALSE(manifest.loadData(dir.path(), false));
}

TEST_F(ManifestTest, WithNothingListedNoSignatureIsNeeded)
{
    writeFile(dir.file("m.xml"), manifestXml(metaXml("p")));
    Manifest manifest;
    // Passes even with the action check on: a signature is required only where there is something
    // for it to cover.
    EXPECT_TRUE(manifest.loadData(dir.file("m.xml"), true));
    EXPECT_TRUE(manifest.getFileList().empty());
    EXPECT_TRUE(manifest.getActionList().empty());
}

TEST_F(ManifestTest, ListedFilesAreNotWrittenWithoutASignature)
{
    Manifest manifest;
    // The list is keyed by path, so the second call below, with another name, checksum and flag,
    // changes nothing.
    manifest.addFileData("a", "00112233445566778899aabbccddeeff", "a", false);
    // The same path again: kept out.
    manifest.addFileData("b", "ffffffffffffffffffffffffffffffff", "a", true);
    ASSERT_EQ(1u, manifest.getFileList().size());
    EXPECT_EQ("a", manifest.getFileList().at("a")->getFileName());
    // No key is given, so the listed file cannot be signed. The refusal must also leave no file
    // behind, as the next line checks.
    EXPECT_FALSE(manifest.writeData(dir.file("m.xml")));
    EXPECT_FALSE(Poco::File(dir.file("m.xml")).exists());
    // With the list empty there is nothing to sign, and the same call succeeds.
    manifest.clearFileData();
    EXPECT_TRUE(manifest.writeData(dir.file("m.xml")));
}

TEST_F(ManifestTest, RequirementsAreSearchedInTheMachinesNames)
{
    // Serves as the PHP program in the last part of the test, where its presence is enough.
    writeFile(dir.file("php-cgi"), "#!/bin/sh\n");
    const std::string arch = Poco::Environment::osArchitecture();
    const struct {
        const char* what;
        const char* os;
        const char* osVersion;
        std::string arch;
        const char* runtime;
        const char* compatible;
        bool withVersion;
        bool met;
        const char* logged;
    } cases[] = {
        {"our own", "Linux", "", "", "native", "", true, true, ""},
        {"partial match", "inu", "\\d", arch, "native", "^0\\.1\\.", true, true, ""},
        {"empty OS", "", "", "", "native", "", false, false, ""},
        {"other OS", "Windows", "", "", "native", "", false, false,
         "Manifest Meta Data OS Mismatch : Windows"},
        {"other OS version", "Linux", "^$", "", "native", "", false, false,
         "Manifest Meta Data OS Version Mismatch : ^$"},
        {"other architecture", "Linux", "", "^sparc$", "native", "", false, false,
         "Manifest Meta Data Arch Mismatch : ^sparc$"},
        {"other platform version", "Linux", "", "", "native", "^2\\.", true, false,
         "Manifest Meta Data Version Mismatch : ^2\\. current Orvane is 0.1.0.0"},
        {"platform version not asked", "Linux", "", "", "native", "^2\\.", false, true, ""},
        {"php without its program", "Linux", "", "", "php", "", false, false,
         "Manifest PHP Runtime missing : php"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Manifest::ManifestData meta;
        meta.OS = c.os;
        meta.OSVersion = c.osVersion;
        meta.Arch = c.arch;
        meta.Runtime = c.runtime;
        meta.CompatibleVersion = c.compatible;
        Manifest manifest(meta);
        // Names a file that was never created, so the "php" case fails; the "native" cases do not
        // depend on it.
        ScopedSetting php(Orvane::Plugin::PHP_CGI_PROGRAM_SETTING, dir.file("absent-php"), "");
        LogSequence log({"Manifest"});
        EXPECT_EQ(c.met, manifest.checkManifestRequirements(c.withVersion));
        // An empty `logged` means the log is not compared, as for the empty OS, which is refused
        // without a line being stated here.
        if (*c.logged) {
            EXPECT_EQ((std::vector<std::string>{std::string("Manifest|") + c.logged}), log.lines());
        }
    }

    Manifest::ManifestData php;
    php.OS = "Linux";
    php.Runtime = "php";
    // Now the setting names a file that exists, and the same runtime requirement is met.
    ScopedSetting program(Orvane::Plugin::PHP_CGI_PROGRAM_SETTING, dir.file("php-cgi"), "");
    EXPECT_TRUE(Manifest(php).checkManifestRequirements(false));

    Manifest::ManifestData malformed;
    // An unclosed group is not a valid expression. The error reaches the caller as an exception
    // and not as an unmet requirement.
    malformed.OS = "(";
    EXPECT_THROW(Manifest(malformed).checkManifestRequirements(false),
                 Poco::RegularExpressionException);
}

TEST_F(ManifestTest, FileEntriesCheckLocalFilesAndReplacements)
{
    Poco::File(dir.file("sub")).createDirectories();
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 4 + 1 + 4 = 9 bytes. The checksum must cover the bytes after it too.
    writeFile(dir.file("sub/x.bin"), std::string("data\0more", 9));
    // md5sum prints the 32 hex digits first and the file name after them.
    const std::string md5 = runTool("md5sum", {dir.file("sub/x.bin")}).out.substr(0, 32);
    std::string upper = md5;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    // The folder is passed with its closing slash, and the entry's path "sub/x.bin" is relative to
    // it.
    const std::string folder = dir.path() + "/";
    const Orvane::Plugin::ManifestFileData good("x.bin", md5, "sub/x.bin", false);
    const Orvane::Plugin::ManifestFileData caps("x.bin", upper, "sub/x.bin", false);
    const Orvane::Plugin::ManifestFileData absent("y.bin", md5, "sub/y.bin", false);
    EXPECT_TRUE(good.isLocalFileOk(folder));
    // The same digest in upper case is no match, so checksums in a manifest must be in lower case.
    EXPECT_FALSE(caps.isLocalFileOk(folder));
    // A missing file counts as not in order and raises no exception.
    EXPECT_FALSE(absent.isLocalFileOk(folder));

    // The replacement is looked for beside the file under the name with ".rep" added. The good
    // original does not stand in for it.
    EXPECT_FALSE(good.isLocalReplacementFileOk(folder));
    Poco::File(dir.file("sub/x.bin")).copyTo(dir.file("sub/x.bin.rep"));
    EXPECT_TRUE(good.isLocalReplacementFileOk(folder));
    EXPECT_TRUE(good.removeReplacement(folder));
    EXPECT_FALSE(Poco::File(dir.file("sub/x.bin.rep")).exists());
    // Nothing is left to remove, and that counts as success, so the call can be repeated.
    EXPECT_TRUE(good.removeReplacement(folder));
}

TEST(ManifestTextTest, AManifestCutInsideAUtf8SequenceIsRefused)
{
    Orvane::Test::TempDir dir;
    // C3 A9 is a complete two-byte sequence, so this document is valid and its name must come back
    // byte for byte.
    const std::string good = Orvane::Test::manifestXml(Orvane::Test::metaXml("caf\xC3\xA9"));
    Orvane::Test::writeFile(dir.file("good.xml"), good);
    // E5 opens a three-byte sequence, but the text ends there.
    Orvane::Test::writeFile(dir.file("cut.xml"), good + "<!-- \xE5");
    Orvane::Test::LogSequence log({"Manifest"});
    Orvane::Plugin::Manifest manifest;
    EXPECT_TRUE(manifest.loadData(dir.file("good.xml"), false));
    EXPECT_EQ("caf\xC3\xA9", manifest.getMetaData().Name);
    EXPECT_FALSE(manifest.loadData(dir.file("cut.xml"), false));
    // The comment in the cut document is never closed either, so the log line is what shows that
    // the encoding check made the refusal.
    EXPECT_TRUE(log.has("Manifest|Manifest: not well-formed UTF-8; refused"));
}
