/*
 * Runs PatchMaker over a small folder tree and checks the packed files and the signed manifest it
 * writes. The result is read back through Manifest and also checked with md5sum, gunzip, cmp and
 * openssl, so an error shared by PatchMaker and Manifest would still show. SetUp() builds the
 * input tree and a template; each test then calls run() with input, output, template, version,
 * private key and signature index. An empty version stands for "not given".
 */
#include "orvane/runner/PatchMaker.h"

#include "orvane/runner/Manifest.h"

#include "RunnerTestSupport.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Orvane::Test;
using Orvane::Patch::PatchMaker;
using Orvane::Plugin::Manifest;

namespace {

/// The lower-case MD5 of a file as md5sum computes it.
std::string md5sum(const std::string& path) { return runTool("md5sum", {path}).out.substr(0, 32); }

/// True when `gz` decompresses (gunzip) to exactly the bytes of `original` (cmp).
bool gunzipsTo(const std::string& gz, const std::string& original)
{
    // The paths are passed as $1 and $2, with "sh" filling $0, so they need no escaping inside the
    // script. The exit code of the pipe is that of cmp, which is 0 only for identical bytes.
    return runTool("sh", {"-c", "gunzip -c \"$1\" | cmp -s - \"$2\"", "sh", gz, original})
               .exitCode == 0;
}

class PatchMakerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manifestKeys();
        // The tree: files at the top and two folders down, a hidden file, a manifest of its
        // own, an executable, an empty folder.
        Poco::File(dir.file("in/sub/dir")).createDirectories();
        Poco::File(dir.file("in/empty")).createDirectories();
        writeFile(dir.file("in/top.txt"), "top level\n");
        std::string binary;
        // The bytes run through the values 0 to 250 in a scattered order that repeats after 251
        // bytes: 0, 138, 25 and so on. Zero bytes and values above 127 are among them, so treating
        // the file as text would show. The largest product, about 792 million, still fits an int.
        for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 7919) % 251);
        writeFile(dir.file("in/sub/dir/deep.bin"), binary);
        writeFile(dir.file("in/.hidden"), "");
        // Packed as manifest.xml.gz, so it does not collide with the manifest written at the top
        // of the output folder.
        writeFile(dir.file("in/manifest.xml"), "not the package's manifest");
        writeFile(dir.file("in/sub/tool.sh"), "#!/bin/sh\n");
        chmod(dir.file("in/sub/tool.sh").c_str(), 0755);
        writeFile(dir.file("template.xml"),
                  manifestXml(metaXml("pack", "<BaseURL>http://updates.invalid/pack</BaseURL>"),
                              actionXml("post", "install", "unzip", "web.zip")));
    }
    TempDir dir;
};

// Kept in byte order of the paths, because the test joins the signed content in this order. A new
// input file has to be added here at its sorted place, or the openssl check fails.
const char* const kPackedFiles[] = {".hidden", "manifest.xml", "sub/dir/deep.bin", "sub/tool.sh",
                                    "top.txt"};

}  // namespace

TEST_F(PatchMakerTest, PacksEveryFileAndSignsTheList)
{
    PatchMaker maker;
    ASSERT_TRUE(maker.run(dir.file("in"), dir.file("out"), dir.file("template.xml"), "2.0.0.0",
                          manifestKeys().privateKey, "5"));
    // An empty folder is recreated in the output but gets no entry in the file list.
    EXPECT_TRUE(Poco::File(dir.file("out/empty")).isDirectory());

    Manifest manifest;
    ASSERT_TRUE(manifest.loadData(dir.file("out/manifest.xml"), true));
    EXPECT_EQ("2.0.0.0", manifest.getMetaData().Version);
    EXPECT_EQ("pack", manifest.getMetaData().Name);
    // The template's address has no closing slash; it comes back with one.
    EXPECT_EQ("http://updates.invalid/pack/", manifest.getMetaData().BaseURL);
    ASSERT_EQ(1u, manifest.getActionList().size());
    EXPECT_EQ("web.zip", manifest.getActionList()[0]->getOperand());
    EXPECT_EQ("5", manifest.getSignatureData().SignatureIndex);

    ASSERT_EQ(5u, manifest.getFileList().size());
    std::string content;  // what the file-list signature covers, from md5sum
    for (const char* path : kPackedFiles) {
        SCOPED_TRACE(path);
        const std::string input = dir.file(std::string("in/") + path);
        EXPECT_TRUE(gunzipsTo(dir.file(std::string("out/") + path + ".gz"), input));
        // The key is the path relative to the input folder, without ".gz". Asserting it first
        // keeps at() from throwing on a missing entry.
        ASSERT_EQ(1u, manifest.getFileList().count(path));
        const auto& entry = *manifest.getFileList().at(path);
        EXPECT_EQ(md5sum(input), entry.getCheckSum());
        // For "sub/tool.sh" the last slash is at 3 and the name starts at 4. For "top.txt" rfind
        // returns npos, and npos + 1 wraps to 0, which gives the whole name.
        EXPECT_EQ(std::string(path).substr(std::string(path).rfind('/') + 1), entry.getFileName());
        EXPECT_EQ(std::string(path) == "sub/tool.sh", entry.isExecutable());
        // Each file adds its path, the 32 digits of its MD5 and the executable flag, with no
        // separators: "sub/tool.sh", the digits, then "1".
        content += std::string(path) + md5sum(input) + (entry.isExecutable() ? "1" : "0");
    }

    // The signature checks out with openssl over the content built from md5sum.
    writeFile(dir.file("key.der"), fromHex(manifestKeys().publicKey));
    // The key is kept as hex of its DER form; it is turned into PEM for the verification below.
    ASSERT_EQ(0, runTool("openssl", {"pkey", "-pubin", "-inform", "DER", "-in", dir.file("key.der"),
                                     "-out", dir.file("key.pem")})
                     .exitCode);
    writeFile(dir.file("sig.bin"), fromHex(manifest.getSignatureData().SignatureValue));
    writeFile(dir.file("content"), content);
    EXPECT_EQ(0, runTool("openssl", {"dgst", "-sha1", "-verify", dir.file("key.pem"), "-signature",
                                     dir.file("sig.bin"), dir.file("content")})
                     .exitCode);
}

TEST_F(PatchMakerTest, AnInputFolderWithAClosingSeparatorGivesTheSamePaths)
{
    PatchMaker maker;
    ASSERT_TRUE(maker.run(dir.file("in/"), dir.file("out"), dir.file("template.xml"), "",
                          manifestKeys().privateKey, "5"));
    Manifest manifest;
    ASSERT_TRUE(manifest.loadData(dir.file("out/manifest.xml"), true));
    EXPECT_EQ("1.0.0.0", manifest.getMetaData().Version);  // the template's
    // A prefix measured wrongly because of the extra slash would cut off the first letter of the
    // path or leave a slash in front.
    EXPECT_EQ(1u, manifest.getFileList().count("sub/dir/deep.bin"));
    EXPECT_TRUE(Poco::File(dir.file("out/sub/dir/deep.bin.gz")).exists());
}

TEST_F(PatchMakerTest, WithoutTemplateOrVersionTheDefaultsAreUsed)
{
    Poco::File(dir.file("none")).createDirectories();
    LogSequence log({"BootPatcher"});
    PatchMaker maker;
    // A missing template is not an error: the run goes on with default values and still signs the
    // result.
    ASSERT_TRUE(maker.run(dir.file("none"), dir.file("out"), dir.file("absent.xml"), "",
                          manifestKeys().privateKey, "5"));
    EXPECT_TRUE(log.has("BootPatcher|Failed parsing manifest file!, creating manifest with "
                        "default values"));
    EXPECT_TRUE(log.has("BootPatcher|Setting Manifest Version to 0.0.0.0"));
    std::vector<std::string> names;
    Poco::File(dir.file("out")).list(names);
    EXPECT_EQ((std::vector<std::string>{"manifest.xml"}), names);
    const std::string text = readFile(dir.file("out/manifest.xml"));
    EXPECT_EQ("0.0.0.0", xmlText(text, "/OrvaneManifest/Meta/Version"));
    EXPECT_EQ("0", xmlText(text, "count(/OrvaneManifest/Files/*)"));
    // 512 hex digits are 256 bytes. Both lists carry a signature even though they are empty.
    EXPECT_EQ(512u, xmlText(text, "/OrvaneManifest/SignatureData/SignatureValue").size());
    EXPECT_EQ(512u, xmlText(text, "/OrvaneManifest/ActionSignatureData/SignatureValue").size());
}

TEST_F(PatchMakerTest, AnOutputFolderThatCannotBeMadeFailsWithoutAManifest)
{
    writeFile(dir.file("blocked"), "a file in the way");
    LogSequence log({"BootPatcher"});
    PatchMaker maker;
    // The output path is taken by a file, so no folder can be made there.
    EXPECT_FALSE(maker.run(dir.file("in"), dir.file("blocked"), dir.file("template.xml"), "",
                           manifestKeys().privateKey, "5"));
    EXPECT_TRUE(log.has("BootPatcher|Failed creating output directory!"));

    Poco::File(dir.file("out")).createDirectories();
    // Here the output folder itself is fine, and the failure comes later, when "sub" has to become
    // a folder.
    writeFile(dir.file("out/sub"), "in the way of a subfolder");
    EXPECT_FALSE(maker.run(dir.file("in"), dir.file("out"), dir.file("template.xml"), "",
                           manifestKeys().privateKey, "5"));
    // A manifest left here would list files that were never packed.
    EXPECT_FALSE(Poco::File(dir.file("out/manifest.xml")).exists());
}
