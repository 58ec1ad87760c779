// The mail-polling service against the stand-in mail endpoint (HTTPS, scripted answers) with
// a logged-in profile: the greeting, fetch and acknowledgement loop, the waits, the saved
// attachments, the events and activities, the reply limit and "checkorvanemail".

#include "CoreOrvaneMailService.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/APIActivityManager.h"
#include "orvane/usermanager/APIConfigManager.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "support/CapturedLog.h"
#include "orvane/dispatch/TimerService.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualTimerClock.h"
#include "support/ProfileSupport.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"
#include "support/TlsTestSupport.h"

#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

using namespace Orvane::Test;
using Orvane::Core::CoreOrvaneMailService;
using Orvane::Data::MessagePtr;

namespace {

// Registered during static initialisation, so it is set up before the first test runs. GoogleTest
// takes ownership of the object; the pointer exists just to have the registration run.
[[maybe_unused]] ::testing::Environment* const kMailTls =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// Used twice, to lay out the profile and to log in to it; the two must agree or the log-in fails.
const std::string kMailKey = keyOf("mail password");
// Stored as the LOOKUP/AUTHTOKEN setting. Requests carry it hashed, never in the clear, and the
// log must not show it.
const char* const kLookupToken = "lookup-secret-4711";

/// One request the endpoint logged: its path, query fields and status.
struct LoggedMailRequest {
    std::string path;
    // A field name that occurs twice in a query keeps its last value.
    std::map<std::string, std::string> fields;
    int status;
};

class MailServiceTest : public ::testing::Test {
protected:
    // Brings the service to the point where it is logged in and waiting for its first poll. The
    // order matters: the profile and the endpoint settings come first, then the timer side, then
    // the service, and last the log-in event that makes the service start its work.
    void SetUp() override
    {
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"mia", kMailKey, "Mia", "hint", "mia@x.org"});
        std::string message;
        ASSERT_TRUE(Orvane::UserManager()->getProfileManager()->loginProfile(
            "mia", kMailKey, root.path(), false, message))
            << message;
        Orvane::API::ConfigManager::setConfigValue("LOOKUP", "AUTHTOKEN", kLookupToken);
        const auto settings = Orvane::Settings()->getConfigEx();
        settings->setValue("PeerMailScheme", "https");
        settings->setValue("PeerMailHost", "127.0.0.1");
        settings->setValue("PeerMailPort", services.port());
        // Asked for after the log-in, because the folder belongs to the profile that is logged in.
        uploads = Orvane::API::ProfileManager::getProfileUserDataDir() + "/uploads";

        // One of the two stands in the timer service's place, and it has to be there before the
        // service asks for its first timer. The recording one notes timer starts without firing
        // them, so no check runs until a test triggers it.
        if (driven())
            drivenTimers.startup(Orvane::Dispatcher());
        else
            timers.startup(Orvane::Dispatcher());
        service.startup(Orvane::Dispatcher());
        // The event is handed straight to the service instead of being posted, under the internal
        // key.
        MessagePtr login =
            Orvane::Util::MessageUtil::createNewMessage(service.name(), "BOOT_EVENT_NOTIFICATION");
        (*login)["EVENT"]["EVENT_NAME"] = "BOOT_PROFILE_LOGIN_EVENT";
        login->setAuthKey(Orvane::Util::MessageUtil::internalKey());
        service.onMessage(Orvane::Dispatcher(), login);
        if (!driven()) {
            // This first timer takes place 0 in the recorder, so the ones armed by polls count
            // from 1.
            ASSERT_TRUE(timers.waitCount(1));  // the first timer, 30 s
            EXPECT_EQ(30000u,
                      (*timers.received()[0].message)["TimerService"]["Interval"].getUInt64());
        }
        // The log-in is taken on the service's thread.
        const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
        // The uploads folder appearing is the visible sign that the service has handled the
        // log-in. Without this wait a test could write into the folder before it exists or poll a
        // service that isn't logged in yet.
        while (!Poco::File(uploads).exists() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(Poco::File(uploads).exists());
    }
    void TearDown() override
    {
        // The service stops first, while its timers and the logged-in profile are still there for
        // work in progress.
        service.shutdown();
        if (driven())
            drivenTimers.shutdown();
        else
            timers.shutdown();
        Orvane::UserManager()->getProfileManager()->logoutProfile();
        // These settings belong to the process, not to the fixture, and would otherwise point
        // later tests at this endpoint.
        const auto settings = Orvane::Settings()->getConfigEx();
        settings->setValue("PeerMailScheme", "");
        settings->setValue("PeerMailHost", "");
        settings->setValue("PeerMailPort", 0);
    }

    /// Scripts the answer to the `nth` request to `name` ("default": every other one).
    void script(const std::string& name, const std::string& nth, const std::string& text)
    {
        // One folder per page name and one file per request number, so an answer can be scripted
        // before or between requests. The text starts with the status, then header lines, an empty
        // line and the body.
        const std::string folder = services.dataFolder() + "/mail/" + name;
        Poco::File(folder).createDirectories();
        writeFile(folder + "/" + nth, text);
    }

    /// Fires the poll timer and waits (at most `wait`) until the check has armed the next one;
    /// the interval of that timer, ms.
    Poco::UInt64 pollOnce(std::chrono::seconds wait = SAFETY_WAIT)
    {
        // Taken before the message goes out. The service arms the next timer on its own thread,
        // and a count taken later might already include it.
        const std::size_t before = timers.received().size();
        // Looks like the message a fired timer sends; the tag is the same one the service gives
        // the timers it arms.
        MessagePtr timer = Orvane::Util::MessageUtil::createNewMessage(service.name(), "TIMER");
        (*timer)["TimerService"]["Tag"] = "ORVANEMAILTIMER";
        service.onMessage(Orvane::Dispatcher(), timer);
        // The 0 returned here matches none of the intervals the tests expect, so the caller's
        // comparison fails as well.
        if (!timers.waitCount(before + 1, wait)) {
            ADD_FAILURE() << "the timer was not armed again";
            return 0;
        }
        // The wait reached before + 1 entries, so the entry at this index exists and is the first
        // one added by this poll.
        const MessagePtr start = timers.received()[before].message;
        EXPECT_EQ("ORVANEMAILTIMER", (*start)["TimerService"]["Tag"].getString());
        // The timer is one-shot: each check arms the next, which lets every wait have its own
        // length.
        EXPECT_EQ(1, (*start)["TimerService"]["NumRepeats"].getInt());
        return (*start)["TimerService"]["Interval"].getUInt64();
    }

    /// The requests the endpoint has logged so far.
    std::vector<LoggedMailRequest> requests() const
    {
        std::vector<LoggedMailRequest> all;
        // The log is read from the start on every call, so results grow over a test and callers
        // that want only the new requests must skip the old ones.
        std::istringstream lines(readFileIfAny(services.dataFolder() + "/mail/requests.log"));
        for (std::string line; std::getline(lines, line);) {
            // A line is the request's URI, a blank and the status. The last blank is the divider,
            // so the status is whatever follows it.
            const std::string::size_type blank = line.rfind(' ');
            const Poco::URI uri(line.substr(0, blank));
            LoggedMailRequest r;
            r.path = uri.getPath();
            for (const auto& field : uri.getQueryParameters()) r.fields[field.first] = field.second;
            r.status = std::atoi(line.c_str() + blank + 1);
            all.push_back(r);
        }
        return all;
    }
    static std::string readFileIfAny(const std::string& path)
    {
        // A log that doesn't exist yet counts as empty, so the requests can be asked for before
        // the first one was made.
        return Poco::File(path).exists() ? readFile(path) : std::string();
    }
    std::vector<std::string> paths() const
    {
        std::vector<std::string> all;
        for (const LoggedMailRequest& r : requests()) all.push_back(r.path);
        return all;
    }

    /// True for a fixture whose timers are the timer service on a driven clock.
    virtual bool driven() const { return false; }

    DataRoot root;
    // One endpoint process serves all tests. They count requests from 0, so what fresh() hands out
    // must start with an empty request log.
    ServicesProcess& services = SharedServices::fresh();
    // Answers to the real timer service's name, so the timer requests of the service under test
    // land here.
    RecordingService timers{"TimerService"};
    // Declared before drivenTimers, whose initialiser takes this pointer. Both hold the same
    // clock, so advancing it here moves the time those timers see.
    std::shared_ptr<ManualTimerClock> clock = std::make_shared<ManualTimerClock>();
    Orvane::System::TimerService drivenTimers{clock};
    Recorder events{"EventNotifierService"};
    // Declared after the recorders and timers, so it is destroyed before them.
    CoreOrvaneMailService service;
    std::string uploads;
};

/// A multipart mail: a text part and attachments named as given (each body "data of" + name).
std::string multipartMail(const std::string& to, const std::vector<std::string>& dispositions)
{
    std::string mail = "From: Ann <ann@example.org>\r\n";
    // An empty recipient leaves the header out altogether instead of writing an empty one.
    if (!to.empty()) mail += "To: " + to + "\r\n";
    // The text part has a Content-Disposition too, but an inline one with no name. Were it treated
    // as an attachment, attachmentFileName() would throw on it, as it does for "attachment;
    // filename".
    mail += "Subject: Holiday pictures\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n\r\n"
            "--BOUNDARY\r\nContent-Type: text/plain\r\nContent-Disposition: inline; "
            "text/plain\r\n\r\nHello there\r\n";
    int n = 0;
    for (const std::string& disposition : dispositions) {
        // Bodies are numbered by position from 1, so the first attachment holds "data 1" whatever
        // its name. The number shows which attachment ended up in a file.
        mail += "--BOUNDARY\r\nContent-Type: application/octet-stream\r\n"
                "Content-Disposition: " +
                disposition + "\r\n\r\ndata " + std::to_string(++n) + "\r\n";
    }
    // The closing boundary ends the mail; a multipart body without it isn't read normally.
    return mail + "--BOUNDARY--\r\n";
}

TEST_F(MailServiceTest, TheWaitComesFromTheRetryHeaderAndDefaultsToAnHour)
{
    struct Case {
        const char* what;
        std::string greeting;
        Poco::UInt64 interval;
    };
    // The header gives minutes and the timer takes milliseconds: 5 * 60000 = 300000. Zero, a
    // negative number and a missing header all fall back to one hour, 3600000. Reading stops at
    // the first character that is no digit, so 12abc is 12 minutes. The last case needs 64 bits
    // throughout: its product is about 6.0e18, which still fits.
    const std::vector<Case> cases = {
        {"a greeting without token, retry 5", "200\nOrvaneMailRetry: 5\n\n", 300000},
        {"retry 0", "200\nOrvaneMailRetry: 0\n\n", 3600000},
        {"no retry", "200\n\n", 3600000},
        {"a refusal with a negative retry", "503\nOrvaneMailRetry: -3\n\n", 3600000},
        {"a retry of digits and more", "200\nOrvaneMailRetry: 12abc\n\n", 720000},
        {"a retry beyond 32 bits", "200\nOrvaneMailRetry: 99999999999999\n\n",
         99999999999999ULL * 60000ULL},
    };
    // The endpoint's log runs on through all cases; this marks where the current case's requests
    // begin.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrites the previous case's answer, which the endpoint then gives to the next
        // greeting.
        script("mailhelo", "default", c.greeting);
        EXPECT_EQ(c.interval, pollOnce());
        // Without a server token the check ends with the greeting.
        const std::vector<std::string> all = paths();
        EXPECT_EQ(
            std::vector<std::string>{"/mailhelo.php"},
            std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()));
        seen = all.size();
    }
}

TEST_F(MailServiceTest, EachMailIsFetchedSavedAnnouncedAndAcknowledged)
{
    // Already in the folder when a mail brings an attachment of the same name; its content must
    // survive.
    writeFile(uploads + "/kept.txt", "mine");
    // The server token in the greeting is what makes the check go on to fetch mails.
    script("mailhelo", "default", "200\nOrvaneMailServerToken: server-token-1\n\n");
    // Of the six attachments one may be saved. kept.txt exists already, three names contain a
    // slash or backslash, and profile.db is refused although it has no path in it.
    script("getmail", "1",
           "200\nOrvaneMailID: 42\n\n" +
               multipartMail("Mia <mia@x.org>, Bob <bob@x.org>",
                             {"attachment; filename=\"my report.pdf\"",
                              "attachment; filename=kept.txt", "attachment; filename=\"../x\"",
                              "attachment; filename=/etc/x", "attachment; filename=\"a\\b\"",
                              "attachment; filename=profile.db"}));
    // The count in each acknowledgement steers the loop: 2 and 1 lead to another fetch, 0 ends it.
    script("mailok", "1", "200\nOrvaneMailCount: 2\n\n");
    // A failed fetch that still names its mail; the loop has to go on past it.
    script("getmail", "2", "404\nOrvaneMailID: 7\n\n");
    script("mailok", "2", "200\nOrvaneMailCount: 1\n\n");
    // Neither multipart nor addressed: the whole body is the text, and there is no recipient to
    // report.
    script("getmail", "3",
           "200\nOrvaneMailID: 9\n\nFrom: carl@example.org\r\nSubject: Note\r\n\r\nJust text");
    // Answers the third acknowledgement. Its retry of 15 minutes sets the next wait, 15 * 60000 =
    // 900000, as the greeting gave none.
    script("mailok", "default", "200\nOrvaneMailCount: 0\nOrvaneMailRetry: 15\n\n");
    CapturedLog log("CoreOrvaneMailService");

    EXPECT_EQ(900000u, pollOnce());

    const std::vector<LoggedMailRequest> sent = requests();
    std::vector<std::string> expectedPaths;
    for (int i = 0; i < 3; ++i)
        expectedPaths.insert(expectedPaths.end(), {"/mailhelo.php", "/getmail.php", "/mailok.php"});
    // Stops the test on a mismatch, because the indexes up to 8 below need all nine requests.
    ASSERT_EQ(expectedPaths, paths());
    // The server's token comes first and the lookup token second. The per-request token below is
    // built the other way, with the lookup token first and the salt after it; the endpoint's side
    // has to use the same orders.
    const std::string serverHash =
        Orvane::Util::getSHA1Hash(std::string("server-token-1") + kLookupToken);
    std::set<std::string> salts;
    for (const LoggedMailRequest& r : sent) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(Orvane::API::ProfileManager::getPeerID().toString(), r.fields.at("id"));
        salts.insert(r.fields.at("salt"));
        EXPECT_EQ(36u, r.fields.at("salt").size());
        EXPECT_EQ(Orvane::Util::getSHA1Hash(kLookupToken + r.fields.at("salt")),
                  r.fields.at("token"));
        // The greeting is left out because its answer is what brings the server token; before it
        // there is nothing to hash.
        if (r.path != "/mailhelo.php") {
            EXPECT_EQ(serverHash, r.fields.at("serverhash"));
        }
    }
    EXPECT_EQ(sent.size(), salts.size());  // a fresh salt for every request
    // The 404 fetch named mail 7: it is acknowledged all the same.
    EXPECT_EQ("42", sent[2].fields.at("mailid"));
    // Requests come in threes, so indexes 2, 5 and 8 are the acknowledgements.
    EXPECT_EQ("7", sent[5].fields.at("mailid"));
    EXPECT_EQ("9", sent[8].fields.at("mailid"));

    EXPECT_EQ("data 1", readFile(uploads + "/my report.pdf"));
    EXPECT_EQ("mine", readFile(uploads + "/kept.txt"));
    // The second path resolves to the folder above uploads, where a name used without a check
    // would have put the file.
    for (const char* outside : {"/x", "/../x", "/a\\b", "/profile.db"})
        EXPECT_FALSE(Poco::File(uploads + outside).exists()) << outside;
    EXPECT_FALSE(Poco::File(Orvane::API::ProfileManager::getProfileUserDataDir() + "/x").exists());

    std::vector<Orvane::Data::ActivityPtr> activities;
    ASSERT_TRUE(Orvane::API::ActivityManager::activityCollectionGet(activities));
    std::vector<std::string> saved;
    for (const auto& a : activities) {
        // Activities from other parts of the program, such as the log-in, may be in the same list
        // and are skipped.
        if (a->getMessage().find("OrvaneMail") == std::string::npos) continue;
        saved.push_back(a->getMessage());
        // Compared as plain numbers, so a change in the order of either enumeration shows up here.
        EXPECT_EQ(2, static_cast<int>(a->getLevel()));
        EXPECT_EQ(6, static_cast<int>(a->getSource()));
    }
    // Exactly one entry: an attachment that wasn't saved leaves no activity claiming it was.
    EXPECT_EQ(std::vector<std::string>{uploads + "/my report.pdf uploaded via OrvaneMail"}, saved);

    const std::vector<MessagePtr> mails = eventsNamed(events, "ORVANEMAIL_RECVD");
    // Three fetches but two events, because the 404 fetch has no mail to announce. Stops here if
    // the count is off, since both entries are used below.
    ASSERT_EQ(2u, mails.size());
    Orvane::Data::VariantRow& first = (*mails[0])["ORVANEMAIL"];
    EXPECT_EQ("Ann <ann@example.org>", first["S_FROM"].getString());
    // The sender is passed on as written in the header, while the recipient is cut down to the
    // first address, as firstAddress() does it.
    EXPECT_EQ("mia@x.org", first["S_TO"].getString());
    EXPECT_EQ("Holiday pictures", first["S_SUBJECT"].getString());
    // The event's raw data is the text part alone, without attachments or the line break before
    // the boundary.
    EXPECT_EQ("Hello there", std::string(reinterpret_cast<const char*>(mails[0]->getRawData()),
                                         mails[0]->getRawDataLen()));
    Orvane::Data::VariantRow& second = (*mails[1])["ORVANEMAIL"];
    EXPECT_EQ("carl@example.org", second["S_FROM"].getString());
    // Without a To header the field is absent rather than empty, so a receiver has to ask
    // hasField() first.
    EXPECT_FALSE(second.hasField("S_TO"));
    EXPECT_EQ("Just text", std::string(reinterpret_cast<const char*>(mails[1]->getRawData()),
                                       mails[1]->getRawDataLen()));

    // No line shows a secret of the exchange.
    for (const CapturedLog::Line& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.text.find(kLookupToken)) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find(serverHash)) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("server-token-1")) << line.text;
        // Catches a logged request URL, whose hashed token differs every time and so can't be
        // searched for by value.
        EXPECT_EQ(std::string::npos, line.text.find("token=")) << line.text;
    }
    EXPECT_TRUE(hasLine(log.lines(), "====> Save File :  " + uploads + "/my report.pdf"));
}

TEST_F(MailServiceTest, AReplyAboveTheLimitFailsItsFetchAndTheMailIsStillAcknowledged)
{
    script("mailhelo", "default", "200\nOrvaneMailServerToken: t\n\n");
    // The body alone is one byte above the limit, so the fetch must fail whatever the header lines
    // add.
    script("getmail", "default",
           "200\nOrvaneMailID: 5\n\n" +
               std::string(CoreOrvaneMailService::MAX_REPLY_BYTES + 1, 'x'));
    // A count of 0 ends the loop after this one mail, and with no retry header anywhere the next
    // wait is the default hour.
    script("mailok", "default", "200\nOrvaneMailCount: 0\n\n");
    CapturedLog log("CoreOrvaneMailService");
    // The stand-in reads and sends a reply of 64 MiB: slow under the thread sanitizer.
    EXPECT_EQ(3600000u, pollOnce(std::chrono::seconds(120)));
    EXPECT_TRUE(hasLine(log.lines(), "Failed to getMail "));
    const std::vector<LoggedMailRequest> sent = requests();
    ASSERT_EQ(3u, sent.size());
    // The mail's number stands in the reply's header lines, so it has to be kept even though the
    // body is given up.
    EXPECT_EQ("5", sent[2].fields.at("mailid"));
    // A mail that couldn't be read whole is not announced in part.
    EXPECT_TRUE(eventsNamed(events, "ORVANEMAIL_RECVD").empty());
}

TEST_F(MailServiceTest, CheckOrvaneMailAnswersTheOwnerAndRefusesOthers)
{
    // No server token, so an accepted check makes exactly one request and the greetings can be
    // counted.
    script("mailhelo", "default", "200\n\n");
    CapturedLog log("CoreOrvaneMailService");
    struct Case {
        const char* what;
        Orvane::Data::AuthKey key;
        bool success;
        std::size_t greetings;
    };
    using Orvane::Data::AuthKey;
    // The greetings are running totals, so the order counts: the owner's check makes the first
    // request, and the guest's must leave the total at 1.
    const std::vector<Case> cases = {
        {"the owner's browser",
         AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER, AuthKey::AUTH_LOCATION_REMOTE),
         true, 1},
        {"a guest",
         AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_GUEST, AuthKey::AUTH_LOCATION_LOCAL,
                 "bob"),
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessagePtr m =
            Orvane::Util::MessageUtil::createNewMessage(service.name(), "checkorvanemail");
        m->setAuthKey(c.key);
        Orvane::System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<MessagePtr> replies = collectReplies(*token);
        ASSERT_EQ(1u, replies.size());
        std::string type, message;
        // Preset to the wrong answer, so the comparison can't pass unless the parser has set it.
        bool success = !c.success;
        ASSERT_TRUE(Orvane::Util::HTTP::parseXMLResult(
            std::string(reinterpret_cast<const char*>(replies[0]->getRawData()),
                        replies[0]->getRawDataLen()),
            type, success, message));
        EXPECT_EQ("checkorvanemail", type);
        EXPECT_EQ(c.success, success);
        // Read as soon as the reply is there, so the owner's check must have reached the endpoint
        // before it is answered.
        EXPECT_EQ(c.greetings, paths().size());
    }
    EXPECT_TRUE(hasLine(log.lines(),
                        "CoreOrvaneMailService: Failed Authentication for Event Notification"));
    // Checks outside the timer arm nothing.
    EXPECT_EQ(1u, timers.received().size());
}

/// The same service with the timer service on a driven clock.
class MailServiceDrivenTimerTest : public MailServiceTest {
protected:
    // The base SetUp() already sees this override, because GoogleTest calls it on the finished
    // object. The recorder named timers isn't started here, so pollOnce() can't be used in these
    // tests.
    bool driven() const override { return true; }
    void SetUp() override
    {
        // The base goes first, since it starts the timer service that the fence relies on;
        // TearDown() undoes the two in reverse.
        MailServiceTest::SetUp();
        fence.startup(Orvane::Dispatcher());
    }
    void TearDown() override
    {
        fence.shutdown();
        MailServiceTest::TearDown();
    }

    /// Makes the timer thread look at the clock.
    void poke()
    {
        // The stop names a service and a tag for which these tests start no timer, so it takes
        // none away. Its arrival alone makes the timer thread run and compare its timers with the
        // moved clock.
        Orvane::Dispatcher()->postMessage(
            Orvane::Util::MessageUtil::createNewTimerStopMessage("MailServiceTest.Nobody", "poke"));
    }
    /// Returns once every timer started so far is armed: a one-shot timer of 1 ms started now
    /// fires after them. The milliseconds the clock moved meanwhile.
    Poco::UInt64 fenceTimers()
    {
        const std::size_t before = fence.received().size();
        // Posted after the starts it is meant to follow, so the timer service has taken those by
        // the time it arms this one.
        Orvane::Dispatcher()->postMessage(
            Orvane::Util::MessageUtil::createNewTimerStartMessage(fence.name(), "fence", 1, 1));
        Poco::UInt64 moved = 0;
        const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
        // The clock moves in steps of 1 ms because the fence counts from whenever it is armed: a
        // single step made before that moment would not make it fire. The steps also bring the
        // other timers nearer, which is why they are counted and returned.
        while (fence.received().size() == before && std::chrono::steady_clock::now() < end) {
            clock->advance(1);
            ++moved;
            poke();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GT(fence.received().size(), before) << "the fence never fired";
        return moved;
    }
    /// Waits until the endpoint has logged `count` requests; false after SAFETY_WAIT.
    bool waitRequests(std::size_t count)
    {
        // Limited by real time, not by the driven clock, so a check that never comes ends in false
        // instead of a hang.
        const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
        while (paths().size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return paths().size() >= count;
    }
    /// Moves the clock to `ms` after the fence (less what the fence moved) and looks whether
    /// the endpoint logged more than `count` requests within a moment.
    bool firesBy(Poco::UInt64 ms, std::size_t count)
    {
        // The callers pass their target less what the fence moved. That difference is unsigned, so
        // the fence must have moved less than the target.
        clock->advance(ms);
        poke();
        // Real time for the service to send a request if the timer did fire. A "no" from this
        // function is worth only as much as this pause: a check slower than it would be missed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return paths().size() > count;
    }

    // Has a name of its own, so the timer started in fenceTimers() is delivered here and not to
    // the service under test.
    RecordingService fence{"MailServiceTest.Fence"};
};

TEST_F(MailServiceDrivenTimerTest, TheFirstCheckComesAfter30SecondsTheNextAfterTheWait)
{
    // No server token, so each check is one request, and the count of requests is the count of
    // checks.
    script("mailhelo", "default", "200\nOrvaneMailRetry: 2\n\n");
    CapturedLog log("CoreOrvaneMailService");
    // The first timer (30 s) was started at startup.
    Poco::UInt64 moved = fenceTimers();
    // If the fence moved the clock 3 ms, this adds 28997, which makes 29000 since the timer was
    // armed and leaves it short of 30000. The next 1000 bring it to the full 30 s.
    EXPECT_FALSE(firesBy(29000 - moved, 0));
    clock->advance(1000);
    poke();
    ASSERT_TRUE(waitRequests(1));

    // The check re-arms with the wait, 2 minutes.
    const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
    // The endpoint logs the request before the service has read the answer and armed its next
    // timer. A fence started that early could fire ahead of the new timer and fence nothing, so
    // the service's own line is awaited first.
    while (!hasLine(log.lines(), "CoreOrvaneMailService: Restarting Wait Timer. Wait Time: 2") &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    moved = fenceTimers();
    // 2 minutes are 120000 ms, so 119000 must not be enough. One request is already logged, hence
    // the count of 1, and the last 1000 ms must bring the second.
    EXPECT_FALSE(firesBy(119000 - moved, 1));
    clock->advance(1000);
    poke();
    EXPECT_TRUE(waitRequests(2));
}

}  // namespace
