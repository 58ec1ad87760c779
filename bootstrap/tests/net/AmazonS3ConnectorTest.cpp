/*
 * Drives the S3 connector end to end against a fake service that runs as a child process and poses
 * as an HTTP proxy, so nothing leaves the machine. A call passes from the connector through the
 * proxy to the fake, which appends what it received to a log file; the tests then read that file
 * back as JSON and compare it with the calls they made, position by position. Results therefore
 * have two sides: the text or exception the caller gets, and the requests that really went out.
 * The clock, the loggers and the settings are shared by the whole process, so tests that change
 * them must put them back.
 */
#include "orvane/net/AmazonS3Connector.h"
#include "orvane/message/Clock.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"

#include "support/TestSupport.h"
#include "support/FakeServerSupport.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

using Orvane::Test::TempDir;
using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::writeFile;
using Orvane::Util::AmazonS3Connector;
using Orvane::Util::Clock;

namespace {

// Given to the fake and the connector alike. Bucket hosts are built by prefixing it, as in
// "johnsmith.s3.test"; the requests reach the fake through the proxy address, so the name need not
// exist.
const std::string kEndpoint = "s3.test";
const std::string kKeyId = "AKIDEXAMPLE";
const std::string kSecret = "s3ka0g/Iyd+UheLkeHwck";
// Base64 of the 16-byte MD5 digest of no data, 24 characters with the padding.
const std::string kEmptyMD5 = "1B2M2Y8AsgTpgAmY7PhCfg==";

// The fake S3 service of data/fake_s3.py, run as an HTTP proxy on 127.0.0.1 for one test.
class FakeS3 {
public:
    // The fake is started with the same key id and secret as the fixture's connector; the tests
    // rely on this to read its verdict on each signature from "sig_ok".
    explicit FakeS3(const std::string& logFile)
        : _logFile(logFile),
          _fake(
              Orvane::Test::supportData() + "/fake_s3.py",
              {"--endpoint", kEndpoint, "--key-id", kKeyId, "--secret", kSecret, "--log", logFile})
    {
    }

    /// Closes the fake's standard input and waits for it to end.
    void stop() { _fake.stop(); }

    // SetUp takes 0 as a fake that is not listening, and stops there.
    Poco::UInt16 port() const { return static_cast<Poco::UInt16>(_fake.port()); }

    // Carries the current port, so it is only useful once the fake has started.
    AmazonS3Connector::ProxyConfig proxy() const
    {
        AmazonS3Connector::ProxyConfig config;
        config.host = "127.0.0.1";
        config.port = port();
        return config;
    }

    /// Every request the fake received so far, in order.
    std::vector<Poco::JSON::Object::Ptr> requests() const
    {
        // Reads the whole log file again on each call: the result is a snapshot that also holds
        // the requests of earlier calls in the same test.
        return Orvane::Test::jsonLines(_logFile);
    }

private:
    std::string _logFile;
    Orvane::Test::FakeServerProcess _fake;
};

// Keeps every message logged on the connector's loggers.
class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override
    {
        // A channel may be called from several threads, and text() reads the same string, so both
        // take the lock.
        std::lock_guard<std::mutex> lock(_mutex);
        // One line per message, logger name first, which lets a test search for
        // "AmazonS3Connector::createBucket: " and know which operation logged it.
        _text += msg.getSource() + ": " + msg.getText() + "\n";
    }
    std::string text()
    {
        // The copy is made under the lock, so the caller searches a string that no longer changes.
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }

private:
    std::mutex _mutex;
    std::string _text;
};

// Appended to "AmazonS3Connector::" to form the logger names. A logger missing here is not
// captured, so the test that looks for the secret in the log would not see its messages.
const char* const kLoggers[] = {
    "listBuckets",  "createBucket",    "getBucketInfo", "deleteBucket",
    "listObjects",  "putObject",       "getObject",     "getObjectProperty",
    "deleteObject", "makeHTTPRequest", "getMD5"};

// Gives each test its own folder, fake and connector, so request indexes start at 0 in every test.
class AmazonS3ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 27 Mar 2007 19:36:42 GMT
        Clock::setSource([] { return Poco::Timestamp::fromEpochTime(1175024202); });
        // Poco keeps loggers by name for the whole process, hence the matching reset in TearDown.
        // Trace level lets even the most detailed messages reach the channel.
        for (const char* name : kLoggers) {
            Poco::Logger& logger = Poco::Logger::get(std::string("AmazonS3Connector::") + name);
            logger.setChannel(channel);
            logger.setLevel(Poco::Message::PRIO_TRACE);
        }
        // Must come before the connector, which is built with the port of the running fake.
        fake.reset(new FakeS3(dir.file("requests.log")));
        // A fatal failure here leaves SetUp before the connector exists; GoogleTest then skips the
        // test body but still runs TearDown.
        ASSERT_NE(0, fake->port());
        s3.reset(new AmazonS3Connector(kEndpoint, kKeyId, kSecret, fake->proxy()));
    }
    void TearDown() override
    {
        // Returns the clock to its normal source; otherwise later tests in the process would stay
        // in 2007.
        Clock::setSource(nullptr);
        for (const char* name : kLoggers) {
            Poco::Logger& logger = Poco::Logger::get(std::string("AmazonS3Connector::") + name);
            logger.setChannel(nullptr);
            logger.setLevel(Poco::Message::PRIO_INFORMATION);
        }
    }

    // Names in the folder, for spotting left-over temporary files.
    std::vector<std::string> filesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) names.push_back(it.name());
        // Directory iteration has no fixed order, and callers compare the result with a whole
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first and so destroyed last: the fake's request log lies in this folder and the
    // fake must end before it goes.
    TempDir dir;
    // Reference counted, because the loggers hold the channel as well as the fixture.
    Poco::AutoPtr<CaptureChannel> channel = new CaptureChannel;
    std::unique_ptr<FakeS3> fake;
    std::unique_ptr<AmazonS3Connector> s3;
};

}  // namespace

TEST(AmazonS3Signature, PublishedSignatureVersion2Example)
{
    // The signed text is verb, content MD5, content type, date and resource, one per line. The two
    // empty lines are the missing MD5 and type; they must stay, or the signature changes.
    EXPECT_EQ("bWq2s1WEIj+Ydj0vQ697zp+IXMU=",
              AmazonS3Connector::signature(
                  "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                  "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg"));
}

TEST(AmazonS3Signature, ContentMD5MatchesOpenssl)
{
    TempDir dir;
    writeFile(dir.file("empty"), "");
    EXPECT_EQ(kEmptyMD5, AmazonS3Connector::getMD5(dir.file("empty")));

    // Spans several 16,384-byte digest blocks and ends inside one.
    std::string data;
    // 40,000 bytes make two full blocks and 7,232 bytes more. The pattern repeats every 251 bytes,
    // which does not divide 16,384, so the blocks differ and one read twice or out of order would
    // change the digest.
    for (int i = 0; i < 40000; ++i) data += static_cast<char>((i * 7919) % 251);
    writeFile(dir.file("data"), data);
    // The raw digest goes through base64, not its hex text; -A keeps the output on one line
    // without a newline, so it compares directly.
    auto digest = runTool("openssl", {"dgst", "-md5", "-binary", dir.file("data")});
    auto encoded = runTool("openssl", {"base64", "-A"}, digest.out);
    ASSERT_EQ(0, encoded.exitCode);
    EXPECT_EQ(encoded.out, AmazonS3Connector::getMD5(dir.file("data")));

    // A path that cannot be read as a file gives an empty text, not the digest of no data, so
    // callers can tell the two apart.
    EXPECT_EQ("", AmazonS3Connector::getMD5(dir.file("missing")));
    EXPECT_EQ("", AmazonS3Connector::getMD5(dir.path()));
}

TEST_F(AmazonS3ConnectorTest, EveryOperationIsSignedAndAddressedAsTheServiceExpects)
{
    writeFile(dir.file("puppy.jpg"), std::string(20000, 'p'));
    writeFile(dir.file("odd"), "odd key");
    // Mixes characters that must be percent-encoded with those that stay as they are (slash, ~, _,
    // . and -), and ends in a two-byte UTF-8 character.
    const std::string oddKey = "photos/2024 trip/a+b?c#d%e&f=g;h:i@j~k_l.m-n!*'()$,[]/\xc3\xa9";

    // An empty text is the service's empty body, which here means success. Refused arguments give
    // the same text, so the request log is checked below as well.
    EXPECT_EQ("", s3->createBucket("johnsmith"));
    EXPECT_EQ("", s3->putObject("johnsmith", "photos/puppy.jpg", dir.file("puppy.jpg")));
    EXPECT_EQ("", s3->putObject("johnsmith", oddKey, dir.file("odd")));
    EXPECT_NE(std::string::npos, s3->listBuckets().find("<Name>johnsmith</Name>"));
    EXPECT_NE(std::string::npos, s3->getBucketInfo("johnsmith").find("<Key>photos/puppy.jpg"));
    const std::string listing = s3->listObjects("johnsmith", "photos/2024 trip/");
    EXPECT_EQ(std::string::npos, listing.find("puppy")) << listing;
    EXPECT_NE(std::string::npos, listing.find("<Key>photos/2024 trip/a+b")) << listing;
    EXPECT_EQ("", s3->getObjectProperty("johnsmith", "photos/puppy.jpg"));
    EXPECT_EQ("", s3->getObject("johnsmith", oddKey, dir.file("odd.back")));
    EXPECT_EQ("odd key", readFile(dir.file("odd.back")));
    EXPECT_EQ("", s3->deleteObject("johnsmith", "photos/puppy.jpg"));
    EXPECT_EQ("", s3->deleteObject("johnsmith", oddKey));
    // The bucket goes last because S3 deletes only empty buckets.
    EXPECT_EQ("", s3->deleteBucket("johnsmith"));
    EXPECT_EQ(std::string::npos, s3->listBuckets().find("johnsmith"));

    // A space becomes %20 and not +, slashes stay as separators, and hex digits are upper case.
    // The same form appears in the request target and in the signed resource, so both sides sign
    // the same bytes.
    const std::string encodedOdd =
        "/photos/2024%20trip/a%2Bb%3Fc%23d%25e%26f%3Dg%3Bh%3Ai%40j~k_l.m-n%21%2A%27%28%29%24%2C%"
        "5B%5D/%C3%A9";
    struct Expected {
        const char* method;
        std::string host, target, resource;
    };
    const std::string bucketHost = "johnsmith." + kEndpoint;
    // One row for each call above, in order; a call added or moved there needs the same change
    // here. Listing buckets goes to the bare endpoint, the rest to the bucket's host, while the
    // resource names the bucket in its path. The query of the object listing is sent but is not
    // part of the resource.
    const Expected expected[] = {
        {"PUT", bucketHost, "/", "/johnsmith/"},
        {"PUT", bucketHost, "/photos/puppy.jpg", "/johnsmith/photos/puppy.jpg"},
        {"PUT", bucketHost, encodedOdd, "/johnsmith" + encodedOdd},
        {"GET", kEndpoint, "/", "/"},
        {"GET", bucketHost, "/", "/johnsmith/"},
        {"GET", bucketHost, "/?delimiter=/&prefix=photos/2024%20trip/", "/johnsmith/"},
        {"HEAD", bucketHost, "/photos/puppy.jpg", "/johnsmith/photos/puppy.jpg"},
        {"GET", bucketHost, encodedOdd, "/johnsmith" + encodedOdd},
        {"DELETE", bucketHost, "/photos/puppy.jpg", "/johnsmith/photos/puppy.jpg"},
        {"DELETE", bucketHost, encodedOdd, "/johnsmith" + encodedOdd},
        {"DELETE", bucketHost, "/", "/johnsmith/"},
        {"GET", kEndpoint, "/", "/"},
    };
    const auto requests = fake->requests();
    // Fatal on a mismatch, since the loop indexes both lists together.
    ASSERT_EQ(std::size(expected), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].method, r->getValue<std::string>("method"));
        EXPECT_EQ(expected[i].host, r->getValue<std::string>("host"));
        EXPECT_EQ(expected[i].target, r->getValue<std::string>("target"));
        EXPECT_EQ(expected[i].resource, r->getValue<std::string>("resource"));
        EXPECT_TRUE(r->getValue<bool>("sig_ok"));
        EXPECT_EQ("Tue, 27 Mar 2007 19:36:42 GMT", r->getValue<std::string>("date"));
        EXPECT_EQ("application/x-www-form-urlencoded; charset=utf-8",
                  r->getValue<std::string>("content_type"));
        // Rows 1 and 2 are the putObject calls. Row 0 is a PUT too, but creates a bucket and
        // carries no content digest.
        const bool upload = i == 1 || i == 2;
        EXPECT_EQ(upload, !r->getValue<std::string>("content_md5").empty());
        if (upload) {
            EXPECT_TRUE(r->getValue<bool>("md5_ok"));
        }
    }
    EXPECT_EQ(20000, requests[1]->getValue<int>("body_length"));
}

TEST_F(AmazonS3ConnectorTest, EmptyUploadSendsTheDigestOfNoData)
{
    writeFile(dir.file("empty"), "");
    s3->createBucket("bkt");
    EXPECT_EQ("", s3->putObject("bkt", "empty", dir.file("empty")));
    const auto requests = fake->requests();
    // Request 0 creates the bucket, request 1 is the upload.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(kEmptyMD5, requests[1]->getValue<std::string>("content_md5"));
    EXPECT_EQ("0", requests[1]->getValue<std::string>("content_length"));
    EXPECT_TRUE(requests[1]->getValue<bool>("sig_ok"));
    EXPECT_TRUE(requests[1]->getValue<bool>("md5_ok"));
}

TEST_F(AmazonS3ConnectorTest, WrongSecretIsInvalidCredentials)
{
    AmazonS3Connector wrong(kEndpoint, kKeyId, "not the secret", fake->proxy());
    writeFile(dir.file("target"), "old");
    EXPECT_EQ("Error: Invalid Credentials", wrong.listBuckets());
    EXPECT_EQ("Error: Invalid Credentials", wrong.createBucket("bkt"));
    EXPECT_EQ("Error: Invalid Credentials", wrong.getObject("bkt", "k", dir.file("target")));
    EXPECT_EQ("old", readFile(dir.file("target")));
    // The fixture's own connector sends nothing in this test, so each logged request comes from
    // the wrong secret.
    for (const auto& r : fake->requests()) EXPECT_FALSE(r->getValue<bool>("sig_ok"));
}

TEST_F(AmazonS3ConnectorTest, ErrorAnswersGiveTheServiceDocument)
{
    // Without the bucket, the missing object below would be reported as a missing bucket.
    s3->createBucket("bkt");
    EXPECT_NE(std::string::npos, s3->getBucketInfo("nobucket").find("<Code>NoSuchBucket</Code>"));
    // A missing object neither creates nor touches the local file.
    EXPECT_NE(std::string::npos,
              s3->getObject("bkt", "missing", dir.file("target")).find("<Code>NoSuchKey</Code>"));
    EXPECT_FALSE(Poco::File(dir.file("target")).exists());
    // HEAD answers carry no body: a missing object gives an empty text too.
    EXPECT_EQ("", s3->getObjectProperty("bkt", "missing"));
}

TEST_F(AmazonS3ConnectorTest, DownloadReplacesTheFileOnlyWhenWhole)
{
    std::string content;
    // Covers all 256 byte values, so a text-mode conversion or a stop at NUL would show.
    for (int i = 0; i < 100000; ++i) content += static_cast<char>(i % 256);
    writeFile(dir.file("upload"), content);
    // A folder of its own, so that filesIn() sees the target and any temporary file beside it, but
    // not the request log or the upload.
    Poco::File(dir.file("out")).createDirectory();
    const std::string target = dir.file("out/target");
    writeFile(target, "previous content");
    s3->createBucket("bkt");
    s3->putObject("bkt", "big", dir.file("upload"));

    // A body cut short is a network error; the previous file stays as it was.
    EXPECT_THROW(s3->getObject("bkt", "truncated", target), Poco::Exception);
    EXPECT_EQ("previous content", readFile(target));
    EXPECT_EQ(std::vector<std::string>{"target"}, filesIn(dir.file("out")));

    EXPECT_EQ("", s3->getObject("bkt", "big", target));
    // Compared outside EXPECT_EQ so that a failure does not print 100,000 binary bytes.
    EXPECT_TRUE(content == readFile(target));
    EXPECT_EQ(std::vector<std::string>{"target"}, filesIn(dir.file("out")));

    // Local file trouble comes back as a text, unlike the network error above, which is thrown.
    EXPECT_EQ("Error: Unable to save downloaded file.",
              s3->getObject("bkt", "big", dir.file("no-such-folder/target")));
    // A folder in the way of the target.
    EXPECT_EQ("Error: Unable to save downloaded file.", s3->getObject("bkt", "big", dir.path()));
}

TEST_F(AmazonS3ConnectorTest, InvalidBucketNamesAndEmptyKeysSendNothing)
{
    writeFile(dir.file("f"), "x");
    const std::string names[] = {"", "Upper", "under_score", "a/b", "a b", "b\r\nX-Evil: 1", "b:80",
                                 // S3's own rules: length, labels, IP form, reserved names
                                 "..", "a..b", "-b", "b-", ".abc", "abc.", "abc.-d", "abc-.d", "ab",
                                 std::string(64, 'a'), "192.168.5.4", "xn--abc", "sthree-abc",
                                 "amzn-s3-demo-abc", "abc-s3alias", "abc--ol-s3", "abc.mrap",
                                 "abc--x-s3", "abc--table-s3"};
    for (const auto& bucket : names) {
        // Refusal and success both return an empty text here, so the proof is the empty request
        // log checked after the loop.
        SCOPED_TRACE(bucket);
        EXPECT_EQ("", s3->createBucket(bucket));
        EXPECT_EQ("", s3->getBucketInfo(bucket));
        EXPECT_EQ("", s3->deleteBucket(bucket));
        EXPECT_EQ("", s3->listObjects(bucket, ""));
        EXPECT_EQ("", s3->putObject(bucket, "k", dir.file("f")));
        EXPECT_EQ("", s3->getObject(bucket, "k", dir.file("g")));
        EXPECT_EQ("", s3->getObjectProperty(bucket, "k"));
        EXPECT_EQ("", s3->deleteObject(bucket, "k"));
    }
    // An empty key would address the bucket itself.
    EXPECT_EQ("", s3->putObject("bkt", "", dir.file("f")));
    EXPECT_EQ("", s3->getObject("bkt", "", dir.file("g")));
    EXPECT_EQ("", s3->getObjectProperty("bkt", ""));
    EXPECT_EQ("", s3->deleteObject("bkt", ""));
    // Must stay before the accepted names, whose requests do reach the fake.
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_FALSE(Poco::File(dir.file("g")).exists());
    const std::string accepted[] = {"ok-name.with.dots-0",
                                    "abc",
                                    std::string(63, 'a'),
                                    "1.2.3",
                                    "192.168.5.4a",
                                    "a-b.c-d",
                                    "xn-abc",
                                    "9.9.9.9.9"};
    for (const auto& bucket : accepted) EXPECT_EQ("", s3->createBucket(bucket)) << bucket;
    const auto requests = fake->requests();
    ASSERT_EQ(std::size(accepted), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(accepted[i] + "." + kEndpoint, requests[i]->getValue<std::string>("host"));
}

TEST_F(AmazonS3ConnectorTest, DotSegmentsOfKeysAreEncodedAndKeepTheirObject)
{
    writeFile(dir.file("f"), "dotted");
    s3->createBucket("bkt");
    // Only a whole segment of one or two dots is encoded, since URL handling could otherwise fold
    // it away and address another object. Thus "a/./b/." becomes "/a/%2E/b/%2E", while "...",
    // "b..c" and ".d" stay.
    const std::string keys[] = {"a/../b", "../x", "..", ".", "a/./b/.", "a/.../b..c/.d"};
    for (const auto& key : keys) {
        EXPECT_EQ("", s3->putObject("bkt", key, dir.file("f"))) << key;
        EXPECT_EQ("", s3->getObject("bkt", key, dir.file("back"))) << key;
        EXPECT_EQ("dotted", readFile(dir.file("back"))) << key;
    }
    const std::string targets[] = {"/a/%2E%2E/b", "/%2E%2E/x",    "/%2E%2E",
                                   "/%2E",        "/a/%2E/b/%2E", "/a/.../b..c/.d"};
    const auto requests = fake->requests();
    // One request for the bucket, then an upload and a download per key: 1 + 2 * 6 = 13. Key 2 has
    // requests 5 and 6, which must share one target.
    ASSERT_EQ(1 + 2 * std::size(keys), requests.size());
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        for (std::size_t r : {1 + 2 * i, 2 + 2 * i}) {
            EXPECT_EQ(targets[i], requests[r]->getValue<std::string>("target")) << keys[i];
            EXPECT_EQ("/bkt" + targets[i], requests[r]->getValue<std::string>("resource"));
            EXPECT_TRUE(requests[r]->getValue<bool>("sig_ok")) << keys[i];
        }
    }
}

TEST_F(AmazonS3ConnectorTest, RepliesLongerThanTheLimitAreFailedRequests)
{
    // Set after the fixture built its connector, and still applies to it.
    Orvane::Settings()->getConfigEx()->setValue("MaxS3ReplyBytes", 300);
    s3->createBucket("bkt");
    const std::string listing = s3->listBuckets();  // within the limit
    EXPECT_NE(std::string::npos, listing.find("<Name>bkt</Name>"));
    // Each name takes 23 characters with its Name tags, so twenty of them alone make 460, beyond
    // the limit of 300.
    for (int i = 0; i < 20; ++i) s3->createBucket("bucket-" + std::to_string(100 + i));
    // Announced by Content-Length, and without one (the body ends with the connection).
    EXPECT_THROW(s3->listBuckets(), Poco::Net::MessageException);
    // The error answer to a download is returned as text, so the limit applies to it although a
    // successful body is exempt.
    EXPECT_THROW(s3->getObject("bkt", "endless-error", dir.file("target")),
                 Poco::Net::MessageException);
    EXPECT_FALSE(Poco::File(dir.file("target")).exists());
    // HEAD replies announce the object's length but carry no body.
    writeFile(dir.file("big"), std::string(10000, 'x'));
    EXPECT_EQ("", s3->putObject("bkt", "big", dir.file("big")));
    EXPECT_EQ("", s3->getObjectProperty("bkt", "big"));
    // A download goes to its file, whatever its length.
    EXPECT_EQ("", s3->getObject("bkt", "big", dir.file("target")));
    EXPECT_EQ(10000u, readFile(dir.file("target")).size());
    // The setting outlives the fixture; 16 MiB gives later tests room again.
    Orvane::Settings()->getConfigEx()->setValue("MaxS3ReplyBytes", 16 * 1024 * 1024);
}

TEST_F(AmazonS3ConnectorTest, UnreadableUploadSendsNothing)
{
    // A missing file, a folder and an empty path are all found unreadable before anything is sent,
    // so the bucket need not exist.
    EXPECT_EQ("", s3->putObject("bkt", "k", dir.file("missing")));
    EXPECT_EQ("", s3->putObject("bkt", "k", dir.path()));
    EXPECT_EQ("", s3->putObject("bkt", "k", ""));
    EXPECT_TRUE(fake->requests().empty());
    // The return value is empty as on success; the log is where the failure shows.
    EXPECT_NE(std::string::npos, channel->text().find("AmazonS3 : Error reading file to upload"));
}

TEST_F(AmazonS3ConnectorTest, LogsResultsButNeverTheSecretOrAuthorization)
{
    writeFile(dir.file("f"), "x");
    s3->createBucket("bkt");
    s3->putObject("bkt", "k", dir.file("f"));
    s3->getObject("bkt", "k", dir.file("g"));
    // A second connector adds a rejected request, so the error path's messages are searched too.
    AmazonS3Connector(kEndpoint, kKeyId, "wrong", fake->proxy()).listBuckets();

    const std::string log = channel->text();
    EXPECT_NE(std::string::npos, log.find("AmazonS3Connector::createBucket: "));
    EXPECT_NE(std::string::npos,
              log.find("AmazonS3Connector::listBuckets: Error: Invalid Credentials"));
    // Looks for the secret itself, the header's name, and the start of its value, "AWS" followed
    // by the key id.
    EXPECT_EQ(std::string::npos, log.find(kSecret));
    EXPECT_EQ(std::string::npos, log.find("Authorization"));
    EXPECT_EQ(std::string::npos, log.find("AWS " + kKeyId));
}

TEST_F(AmazonS3ConnectorTest, NetworkErrorsReachTheCaller)
{
    // Taken while the fake still runs; afterwards the same port has no listener.
    const auto proxy = fake->proxy();
    fake->stop();
    AmazonS3Connector unreachable(kEndpoint, kKeyId, kSecret, proxy);
    // No answer at all is thrown, whereas a refusal by the service comes back as a text.
    EXPECT_THROW(unreachable.listBuckets(), Poco::Exception);
}
