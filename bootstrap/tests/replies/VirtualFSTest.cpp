/*
 * Checks VirtualFS, which opens a zip archive and reads its members by name, as stored or with an
 * extra gzip layer removed. Archives come from the real zip tool, or are damaged or crafted on
 * purpose, and what VirtualFS returns is compared with the source files. The order of use is
 * setArchive first, then listing or reading; a failed setArchive leaves the object with nothing
 * open. The tests also pin down which failures are logged, which exceptions they raise, and that
 * output sizes stay untouched when a read fails.
 */
#include "orvane/replies/VirtualFS.h"

#include "orvane/replies/Exceptions.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/TestSupport.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

using Orvane::Test::CapturedLog;
using Orvane::Test::runTool;
using Orvane::Util::VirtualFS;
using Names = std::vector<std::string>;

namespace {

// Runs a tool and fails the test when it does not succeed; returns its standard output.
std::string run(const std::string& program, const Names& args)
{
    auto r = runTool(program, args);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_EQ(0, r.exitCode) << program << ": " << r.err;
    return r.out;
}

// A folder of sample files packed twice by the zip tool: stored (-0) and deflated (-9).
class VirtualFSTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Built once and shared by the tests of this suite, so they must not change these
        // archives; those that need a modified archive work in a TempDir of their own. Being a
        // pointer, it is deleted at suite teardown instead of at program exit.
        dir = new Orvane::Test::TempDir;
        const std::string src = dir->file("src");
        Poco::File(src + "/folder/sub").createDirectories();
        std::string big;
        // Gives repeatable, varied digits, "0,919,838,757,...", and stops once at least 100000
        // bytes are reached. That gives one member far larger than the others.
        for (unsigned i = 0; big.size() < 100000; ++i) big += std::to_string(i * 7919 % 1000) + ",";
        files = {
            {"a.txt", "Hello, zip. Hello, zip. Hello, zip. Hello, zip.\n"},
            {"empty.txt", ""},
            {"big.bin", big},
            {".hidden.po", "msgid \"x\"\n"},
            {"folder/b.po", "msgid \"b\"\nmsgstr \"bee\"\n"},
            {"folder/sub/c.po", "msgid \"c\"\nmsgstr \"sea\"\n"},
        };
        for (const auto& f : files) Orvane::Test::writeFile(src + "/" + f.first, f.second);
        page = "<html><body>" + std::string(3000, 'p') + "</body></html>";
        // -n keeps name and time out of the gzip header, so the bytes are the same on each run.
        auto gz = runTool("gzip", {"-n", "-c"}, page);
        ASSERT_EQ(0, gz.exitCode);
        Orvane::Test::writeFile(src + "/page.html.gz", gz.out);
        // Recorded in compressed form: readFile must return these bytes as they are, while
        // readFileGZ must return the page.
        files["page.html.gz"] = gz.out;
        // The archives are written beside src, not inside it, so that packing "." cannot pick up
        // an archive.
        run("env", {"-C", src, "zip", "-q", "-r", "-X", "-0", "../stored.zip", "."});
        run("env", {"-C", src, "zip", "-q", "-r", "-X", "-9", "../deflated.zip", "."});
    }
    static void TearDownTestSuite() { delete dir; }

    static std::string archive(const std::string& name) { return dir->file(name); }

    static Orvane::Test::TempDir* dir;
    static std::map<std::string, std::string> files;
    static std::string page;
};

Orvane::Test::TempDir* VirtualFSTest::dir = nullptr;
std::map<std::string, std::string> VirtualFSTest::files;
std::string VirtualFSTest::page;

}  // namespace

TEST_F(VirtualFSTest, ReadsEveryMemberOfStoredAndDeflatedArchives)
{
    for (const char* kind : {"stored.zip", "deflated.zip"}) {
        SCOPED_TRACE(kind);
        const std::string path = archive(kind);
        // The fixture holds what it claims: every file deflated or every file stored.
        const std::string listing = run("unzip", {"-v", path});
        // One comparison covers both kinds: the stored archive must show no "Defl" at all, the
        // other at least one.
        EXPECT_EQ(std::string(kind) == "stored.zip", listing.find("Defl") == std::string::npos)
            << listing;

        VirtualFS vfs;
        vfs.setArchive(path);
        EXPECT_EQ(path, vfs.getArchive());
        Names members;
        vfs.getArchiveMembers(members, "");
        Names expected;
        std::istringstream unzipNames(run("unzip", {"-Z1", path}));
        for (std::string line; std::getline(unzipNames, line);) expected.push_back(line);
        // unzip lists members in archive order while getArchiveMembers sorts them, so the expected
        // list is sorted before the comparison.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, members);  // folder entries included, sorted by name
        EXPECT_NE(members.end(), std::find(members.begin(), members.end(), "folder/sub/"));

        for (const auto& f : files) {
            std::stringstream out;
            // A nonzero start value proves that the size is really written, even for empty.txt,
            // where it must become 0.
            Poco::UInt32 size = 12345;
            vfs.readFile(f.first, out, size);
            EXPECT_EQ(f.second, out.str()) << f.first;
            EXPECT_EQ(f.second.size(), size) << f.first;
        }
    }
}

TEST_F(VirtualFSTest, ReadFileGZInflatesMember)
{
    for (const char* kind : {"stored.zip", "deflated.zip"}) {
        VirtualFS vfs;
        vfs.setArchive(archive(kind));
        std::stringstream out;
        Poco::UInt32 size = 0;
        vfs.readFileGZ("page.html.gz", out, size);
        EXPECT_EQ(page, out.str()) << kind;
        // The reported size is that of the inflated page, not of the gzip member.
        EXPECT_EQ(page.size(), size) << kind;
    }
}

TEST_F(VirtualFSTest, ListsMembersMatchingGlob)
{
    VirtualFS vfs;
    vfs.setArchive(archive("deflated.zip"));
    const std::pair<std::string, Names> cases[] = {
        {"*.po", {".hidden.po", "folder/b.po", "folder/sub/c.po"}},
        {"folder/*", {"folder/", "folder/b.po", "folder/sub/", "folder/sub/c.po"}},
        {"?.txt", {"a.txt"}},
        {"[ab]*", {"a.txt", "big.bin"}},
        {"*.PO", {}},
        {"a.txt", {"a.txt"}},
    };
    for (const auto& c : cases) {
        Names members = {"kept"};
        vfs.getArchiveMembers(members, c.first);
        Names expected = {"kept"};  // the list is appended to, not cleared
        expected.insert(expected.end(), c.second.begin(), c.second.end());
        EXPECT_EQ(expected, members) << c.first;
    }
}

TEST_F(VirtualFSTest, UnknownMemberIsNotFound)
{
    CapturedLog log("VirtualFS");
    VirtualFS vfs;
    vfs.setArchive(archive("stored.zip"));
    // Names must match exactly: wrong case, a folder without its final slash, a leading slash and
    // an empty name all count as unknown.
    for (const char* name : {"A.txt", "missing.txt", "folder", "/a.txt", ""}) {
        std::stringstream out;
        Poco::UInt32 size = 7;
        try {
            vfs.readFile(name, out, size);
            ADD_FAILURE() << name;
        } catch (const Orvane::Util::VFSFileNotFound& e) {
            EXPECT_STREQ("VFS File Not Found", e.name());
            EXPECT_STREQ("", e.what());
        }
        EXPECT_THROW(vfs.readFileGZ(name, out, size), Orvane::Util::VFSFileNotFound);
        // The caller's size keeps its old value when a read fails.
        EXPECT_EQ(7u, size);
    }
    // An unknown member is reported by the exception alone and leaves no log line.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VirtualFSTest, FailedSetArchiveLeavesNothingOpen)
{
    CapturedLog log("VirtualFS");
    VirtualFS vfs;
    vfs.setArchive(archive("stored.zip"));
    // A path that does not exist, a folder and an empty path.
    for (const std::string& bad : {archive("missing.zip"), dir->file("src"), std::string()}) {
        // Opening a good archive before each bad one shows that a failure closes what was open
        // instead of falling back to it.
        vfs.setArchive(archive("stored.zip"));
        try {
            vfs.setArchive(bad);
            ADD_FAILURE() << bad;
        } catch (const Orvane::Util::VFSFileLoadFailed& e) {
            EXPECT_STREQ("VFS File Load Failed", e.name());
        }
        EXPECT_EQ("", vfs.getArchive());
    }
    // With nothing open, listing neither throws nor touches the caller's list, unlike the reads
    // below.
    Names members = {"kept"};
    vfs.getArchiveMembers(members, "");
    EXPECT_EQ(Names{"kept"}, members);

    std::stringstream out;
    Poco::UInt32 size = 0;
    try {
        vfs.readFile("a.txt", out, size);
        ADD_FAILURE();
    } catch (const Orvane::Util::VFSNotLoaded& e) {
        EXPECT_STREQ("VFS Not Loaded", e.name());
    }
    EXPECT_THROW(vfs.readFileGZ("page.html.gz", out, size), Orvane::Util::VFSNotLoaded);
    auto lines = log.lines();
    // These two lines come from the two reads. The three failed opens above log nothing, whereas
    // archives refused for their contents do log, as a later test shows.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[0].priority);
    EXPECT_EQ("Orvane::Util::VirtualFS::readFile: VFS is not loaded. Unable to read a.txt",
              lines[0].text);
    EXPECT_EQ("Orvane::Util::VirtualFS::readFileGZ: VFS is not loaded. Unable to read "
              "page.html.gz",
              lines[1].text);

    // A later good archive opens as usual.
    vfs.setArchive(archive("deflated.zip"));
    vfs.readFile("a.txt", out, size);
    // The same stream was passed to the failed reads, so an exact match also proves that they
    // wrote nothing into it.
    EXPECT_EQ(files["a.txt"], out.str());
}

TEST_F(VirtualFSTest, SamePathIsNotReadAgain)
{
    Orvane::Test::TempDir tmp;
    const std::string path = tmp.file("res.zip");
    // A private copy, because the file under this path is replaced below and the shared archive
    // must stay intact.
    Poco::File(archive("stored.zip")).copyTo(path);
    VirtualFS vfs;
    vfs.setArchive(path);

    // Replace the file by another archive (a new file under the same name).
    Orvane::Test::writeFile(tmp.file("one.txt"), "one");
    run("env", {"-C", tmp.path(), "zip", "-q", "-X", "other.zip", "one.txt"});
    Poco::File(tmp.file("other.zip")).renameTo(path);

    // Setting the path that is already open does nothing: the old members are still listed and
    // readable although the file on disk is now another one.
    vfs.setArchive(path);
    Names members;
    vfs.getArchiveMembers(members, "*.txt");
    EXPECT_EQ((Names{"a.txt", "empty.txt"}), members);
    std::stringstream out;
    Poco::UInt32 size = 0;
    vfs.readFile("a.txt", out, size);
    EXPECT_EQ(files["a.txt"], out.str());

    // A new object has no remembered path, so it opens the file that is there now.
    VirtualFS fresh;
    fresh.setArchive(path);
    members.clear();
    fresh.getArchiveMembers(members, "");
    EXPECT_EQ(Names{"one.txt"}, members);
}

TEST_F(VirtualFSTest, SizeMismatchIsLoggedAndAsserted)
{
    // Shrink the size recorded in a.txt's local header by three bytes.
    std::string zip = Orvane::Test::readFile(archive("stored.zip"));
    // Four times "Hello, zip." with three spaces and a line feed make 48 bytes, so the size
    // recorded below becomes 45.
    const std::string& content = files["a.txt"];
    std::size_t at = 0;
    // Walks from one local header signature to the next until the one named a.txt. The step of 4
    // moves past the signature just found, or the search would find it again for ever.
    for (;; at += 4) {
        at = zip.find("PK\x03\x04", at);
        ASSERT_NE(std::string::npos, at);
        // The name's length and the name follow the fixed part of the header.
        if (zip[at + 26] == 5 && zip[at + 27] == 0 && zip.compare(at + 30, 5, "a.txt") == 0) break;
    }
    const Poco::UInt32 recorded = static_cast<Poco::UInt32>(content.size() - 3);
    // The uncompressed size is a little-endian number 22 bytes into the header: 45 is written as
    // 2D 00 00 00.
    for (int i = 0; i < 4; ++i) zip[at + 22 + i] = static_cast<char>(recorded >> (8 * i));
    Orvane::Test::TempDir tmp;
    Orvane::Test::writeFile(tmp.file("bad.zip"), zip);

    CapturedLog log("VirtualFS");
    VirtualFS vfs;
    vfs.setArchive(tmp.file("bad.zip"));
    std::stringstream out;
    Poco::UInt32 size = 777;
    try {
        vfs.readFile("a.txt", out, size);
        ADD_FAILURE();
    } catch (const Poco::AssertionViolationException& e) {
        // The match includes the asserted expression as written in the reader's code, so renaming
        // a variable there breaks this check.
        EXPECT_NE(std::string::npos, e.message().find("it->second.getUncompressedSize() == size"))
            << e.message();
        EXPECT_NE(std::string::npos, e.message().find("VirtualFS")) << e.message();
    }
    EXPECT_EQ(777u, size);
    auto lines = log.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[0].priority);
    // One byte beyond the recorded size is read, never the whole member.
    EXPECT_EQ("File: a.txt size mismatch! Uncompressed :" + std::to_string(recorded) +
                  "StreamSize: " + std::to_string(recorded + 1),
              lines[0].text);

    // The failed read does not spoil the next one.
    std::stringstream next;
    // The damage is confined to one header, so another member of the same open archive must still
    // read correctly.
    vfs.readFile("folder/b.po", next, size);
    EXPECT_EQ(files["folder/b.po"], next.str());
}

TEST_F(VirtualFSTest, ParallelReadsThroughOneObject)
{
    VirtualFS vfs;
    vfs.setArchive(archive("deflated.zip"));
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread and read after the joins, so no lock
    // is needed.
    std::vector<int> bad(4, 0);
    // Each thread reads a different member over and over, so a file position shared without
    // protection would show up as mixed content.
    const Names names = {"a.txt", "big.bin", "folder/b.po", "folder/sub/c.po"};
    for (std::size_t t = 0; t < names.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::stringstream out;
                Poco::UInt32 size = 0;
                vfs.readFile(names[t], out, size);
                // at() does not insert, unlike operator[], so the threads do nothing but read the
                // shared map.
                if (out.str() != files.at(names[t])) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::vector<int>(4, 0), bad);
}

namespace {

// Archives whose records claim more than the file holds, each made by a few lines of Python:
// name, then the bytes. The zip reader would allocate or read what they claim.
const char* const kCraftBadArchives = R"(
import struct, sys, zlib, os
def local(name, data, method=0, flags=0, csize=None, usize=None, extra=b''):
    comp = data if method == 0 else zlib.compress(data)[2:-4]
    h = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, 0, 0x21, zlib.crc32(data),
                    len(comp) if csize is None else csize, len(data) if usize is None else usize,
                    len(name), len(extra))
    return h + name + extra, comp
def central(name, offset, data, comp, method=0, extra=b'', comment=b''):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0x21,
                       zlib.crc32(data), len(comp), len(data), len(name), len(extra),
                       len(comment), 0, 0, 0, offset) + name + extra + comment
def end(count, size, offset):
    return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, size, offset, 0)
def zip64end(length):
    return struct.pack('<IQHHIIQQQQ', 0x06064b50, length, 45, 45, 0, 0, 1, 1, 0, 0)
def archive(head=b'', tail=b'', name=b'a.txt', data=b'hello', **kw):
    h, comp = local(name, data, **kw)
    body = head + h + comp
    cd = central(name, len(head), data, comp, kw.get('method', 0))
    return body + cd + tail + end(1, len(cd), len(body))
out = sys.argv[1]
cases = {
  'zip64_end_claims_a_terabyte': archive(tail=zip64end(1 << 40)),
  'zip64_end_runs_past_the_end': archive(tail=zip64end(200)),
  'data_runs_past_the_end': archive(csize=1 << 20),
  'stored_member_claims_more': archive(usize=1 << 30),
  'deflated_member_claims_more': archive(method=8, data=b'x' * 100, usize=1 << 31),
  'zip64_field_runs_past_its_block':
      archive(usize=0xffffffff, extra=struct.pack('<HH', 1, 16) + b'12345678'),
  'central_name_runs_past_the_end':
      archive(tail=struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0, 0, 0, 0,
                               60000, 0, 0, 0, 0, 0, 0)),
  'descriptor_member_hides_a_zip64_end':
      local(b'a.txt', b'hello world', method=8, flags=8, csize=0, usize=0)[0]
      + zlib.compress(b'hello world')[2:-4] + b'PK\x07\x08'
      + struct.pack('<III', zlib.crc32(b'hello world'), len(zlib.compress(b'hello world')) - 6, 11)
      + zip64end(1 << 40),
  'unknown_bytes_before_a_zip64_end': b'JUNK' + b'PK\x05\x06' + b'\0' * 18 + zip64end(1 << 40),
}
for name, data in cases.items():
    with open(os.path.join(out, name + '.zip'), 'wb') as f:
        f.write(data)
)";

}  // namespace

TEST_F(VirtualFSTest, RefusesArchivesWhoseRecordsClaimMoreThanTheFile)
{
    Orvane::Test::TempDir tmp;
    // The script writes one archive per case. In data_runs_past_the_end, for example, five bytes
    // of data claim a compressed size of 1048576, and in zip64_field_runs_past_its_block an extra
    // field announces 16 bytes where 8 follow.
    run("python3", {"-c", kCraftBadArchives, tmp.path()});
    Names crafted;
    for (Poco::DirectoryIterator it(tmp.path()), end; it != end; ++it) crafted.push_back(it.name());
    // Guards against a script that silently wrote fewer archives; adding a case there means
    // raising this number.
    ASSERT_EQ(9u, crafted.size());
    CapturedLog log("VirtualFS");
    for (const std::string& name : crafted) {
        VirtualFS vfs;
        // Starts from an open archive, so the empty path checked below shows that a refusal also
        // closes the previous one.
        vfs.setArchive(archive("stored.zip"));
        try {
            vfs.setArchive(tmp.file(name));
            ADD_FAILURE() << name << " was opened";
        } catch (const Orvane::Util::VFSFileLoadFailed&) {
        } catch (const std::exception& e) {
            // Any other exception, such as a failed allocation of a claimed size, means the claim
            // was acted on before it was checked.
            ADD_FAILURE() << name << ": " << e.what();
        }
        EXPECT_EQ("", vfs.getArchive()) << name;
    }
    // One log line for each refused archive; opening the good one adds none.
    EXPECT_EQ(crafted.size(), log.lines().size());
}

TEST_F(VirtualFSTest, OpensStreamedAndZip64Archives)
{
    // Written to a pipe, zip puts each member's sizes in a descriptor after its data; with
    // -fz it writes zip64 fields and end records.
    Orvane::Test::TempDir tmp;
    const std::string src = dir->file("src");
    auto streamed = runTool("env", {"-C", src, "zip", "-q", "-r", "-X", "-", "."});
    // Fatal, since a partial archive would make the reads below fail for the wrong reason.
    ASSERT_EQ(0, streamed.exitCode) << streamed.err;
    Orvane::Test::writeFile(tmp.file("streamed.zip"), streamed.out);
    run("env", {"-C", src, "zip", "-q", "-r", "-X", "-fz", tmp.file("zip64.zip"), "."});
    // Makes sure the tool really wrote zip64 end records; without them the second half would
    // merely repeat the ordinary case.
    ASSERT_NE(std::string::npos, run("zipdetails", {tmp.file("zip64.zip")}).find("ZIP64 END"));
    for (const char* kind : {"streamed.zip", "zip64.zip"}) {
        VirtualFS vfs;
        vfs.setArchive(tmp.file(kind));
        // Sizes kept in descriptors or zip64 fields must lead to the same contents as the plain
        // archives, so the checks against oversized claims may not reject these forms.
        for (const auto& f : files) {
            std::stringstream out;
            Poco::UInt32 size = 0;
            vfs.readFile(f.first, out, size);
            EXPECT_EQ(f.second, out.str()) << kind << " " << f.first;
        }
    }
}

TEST_F(VirtualFSTest, ReadFileGZFailsPastTheInflateLimit)
{
    // Members of zeros: exactly the limit, and one byte more.
    const int limit = 1 << 20;
    Orvane::Test::TempDir tmp;
    // The sizes are 1048576 and 1048577 bytes, and each member is named after its inflated size.
    for (int size : {limit, limit + 1}) {
        auto gz = runTool("python3", {"-c",
                                      "import gzip, sys; sys.stdout.buffer.write("
                                      "gzip.compress(bytes(int(sys.argv[1])), 9))",
                                      std::to_string(size)});
        ASSERT_EQ(0, gz.exitCode) << gz.err;
        Orvane::Test::writeFile(tmp.file(std::to_string(size) + ".gz"), gz.out);
    }
    run("env", {"-C", tmp.path(), "zip", "-q", "-X", "bombs.zip", std::to_string(limit) + ".gz",
                std::to_string(limit + 1) + ".gz"});

    // The limit comes from the settings, which VirtualFS is not handed here, so the test changes
    // it there instead of passing it in.
    auto setLimit = [](const Orvane::Data::VariantField& value) {
        Orvane::Settings()->getConfigEx()->setValue("MaxGZipInflatedSize", value);
    };
    // Clears the setting when the test ends, also when an ASSERT returns early; otherwise the
    // small limit would still apply to tests that run later.
    struct Unset {
        std::function<void(const Orvane::Data::VariantField&)> set;
        ~Unset() { set(Orvane::Data::VariantField()); }
    } unset{setLimit};
    setLimit(limit);
    CapturedLog log("VirtualFS");
    VirtualFS vfs;
    vfs.setArchive(tmp.file("bombs.zip"));
    std::stringstream fits;
    Poco::UInt32 size = 0;
    vfs.readFileGZ(std::to_string(limit) + ".gz", fits, size);
    // The limit is inclusive: a member that inflates to exactly that many bytes is read whole.
    EXPECT_EQ(static_cast<Poco::UInt32>(limit), size);

    std::stringstream beyond;
    size = 7;
    EXPECT_THROW(vfs.readFileGZ(std::to_string(limit + 1) + ".gz", beyond, size),
                 Poco::DataFormatException);
    // As with other failed reads, the size is left alone.
    EXPECT_EQ(7u, size);
    // Part of the data may already be in the stream when the limit is hit, at most one byte more
    // than the limit, so after the exception a caller must not treat the stream as a complete
    // member.
    EXPECT_LE(beyond.str().size(), static_cast<std::size_t>(limit) + 1);
    // The read that fitted logged nothing; this single line belongs to the refused one.
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("Orvane::Util::VirtualFS::readFileGZ: " + std::to_string(limit + 1) +
                  ".gz inflates beyond " + std::to_string(limit) + " bytes",
              log.lines()[0].text);

    // Unset or of the wrong type: 256 MiB.
    setLimit(Orvane::Data::VariantField(std::string("small")));
    std::stringstream whole;
    // The member refused a moment ago now passes: a text value is not taken as a limit, and
    // 1048577 bytes lie far below the default.
    vfs.readFileGZ(std::to_string(limit + 1) + ".gz", whole, size);
    EXPECT_EQ(static_cast<Poco::UInt32>(limit + 1), size);
}
