// Which services and operations a web request may reach.
#include "FakeWebEnvironment.h"
#include "WebExposure.h"

#include "support/DispatchTestSupport.h"

#include "orvane/dispatch/Accessors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {
namespace {

using Core::WebExposure;

TEST(WebExposureTest, CoreOperationsWithAnUpperCaseLetterAreNotPosted)
{
    const struct {
        const char* operation;
        bool posted;
    } cases[] = {
        {"getsystemstatus", true}, {"a/b", true},         {"downloadfile", true}, {"TIMER", false},
        {"PEERHELLO", false},      {"CANCELSYNC", false}, {"getStatus", false},   {"a/B", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.posted, Core::isWebCoreOperation(c.operation)) << c.operation;
}

namespace {

/// A plug-in's service that takes the operations it names.
class TakingService : public RecordingService {
public:
    TakingService(const std::string& name, std::set<std::string> operations)
        : RecordingService(name), _operations(std::move(operations))
    {
    }
    bool takesOperation(const std::string& operation) const override
    {
        return _operations.count(operation) != 0;
    }

private:
    const std::set<std::string> _operations;
};

}  // namespace

TEST(WebExposureTest, AppRoadReachesApplicationServicesAndListedOperationsOnly)
{
    FakeWebEnvironment env;
    env.applicationServices = {"sync", "zuzevorizo", "portico", "SyncProxyService", "unstarted"};
    ScopedWebEnvironment installed(env);
    RecordingService stats("bootstatsservice");
    stats.attach(Orvane::Dispatcher());
    // The plug-ins' services as they declare what they take; "zuzevorizo" declares nothing,
    // as an outside plug-in written without the question, so every name is posted to it;
    // "unstarted" is loaded but not registered.
    TakingService sync("sync", {"lock", "profileinfo", "FINISH_UPLOAD"});
    TakingService portico("portico", {"getstatus", "imageprecache"});
    RecordingService zuzevorizo("zuzevorizo");
    for (RecordingService* s : std::vector<RecordingService*>{&sync, &portico, &zuzevorizo})
        s->attach(Orvane::Dispatcher());

    const struct {
        const char* service;
        const char* operation;
        WebExposure expected;
    } cases[] = {
        {"sync", "lock", WebExposure::Post},
        // Nobody would answer what the service does not take.
        {"sync", "", WebExposure::Refused},
        {"sync", "nosuchop", WebExposure::Refused},
        {"sync", "lock/x", WebExposure::Refused},
        {"portico", "nosuchop", WebExposure::Refused},
        {"unstarted", "op", WebExposure::Refused},
        {"zuzevorizo", "share/Holiday/IMG.JPG", WebExposure::Post},
        {"zuzevorizo", "GETFILE", WebExposure::Refused},
        {"sync", "FINISH_UPLOAD", WebExposure::Refused},
        {"sync", "TIMER/x", WebExposure::Refused},
        // Lower-case notices get no reply either: refused before anything waits for one.
        {"sync", "profileinfo", WebExposure::Refused},
        {"sync", "profileinfo/x", WebExposure::Refused},
        {"portico", "imageprecache", WebExposure::Refused},
        {"portico", "getstatus", WebExposure::Post},
        {"zuzevorizo", "profileinfo", WebExposure::Post},
        {"bootstatsservice", "getxml", WebExposure::Post},
        {"bootstatsservice", "getxmlbygroup", WebExposure::Post},
        {"bootstatsservice", "STATS", WebExposure::Refused},
        {"CoreFTS", "transferdata", WebExposure::NotStarted},
        {"CoreFTS", "FILE_TX_REQ", WebExposure::Refused},
        {"CoreNetworkService", "connectiondata", WebExposure::NotStarted},
        {"CoreNetworkService", "activecachedata", WebExposure::NotStarted},
        {"CoreNetworkService", "p2pmessage", WebExposure::Refused},
        {"machineinfo", "getinfo", WebExposure::NotStarted},
        {"SyncProxyService", "SYNC", WebExposure::Refused},
        {"SyncProxyService", "sync", WebExposure::Refused},
        {"corehttpservice", "MO_SET_ENV", WebExposure::Refused},
        {"UserManager", "getsystemstatus", WebExposure::Refused},
        {"TimerService", "START", WebExposure::Refused},
        {"explorer", "createfolder", WebExposure::Refused},  // not loaded
        {"", "x", WebExposure::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(c.expected),
                  static_cast<int>(Core::appExposure(c.service, c.operation)))
            << c.service << "/" << c.operation;
    stats.detach(Orvane::Dispatcher());
    EXPECT_EQ(static_cast<int>(WebExposure::NotStarted),
              static_cast<int>(Core::appExposure("bootstatsservice", "getxml")));
    // An upload asks only a service that takes it, or that does not say what it takes.
    EXPECT_TRUE(Core::isUploadService("zuzevorizo"));
    EXPECT_FALSE(Core::isUploadService("sync"));
    for (RecordingService* s : std::vector<RecordingService*>{&sync, &portico, &zuzevorizo})
        s->detach(Orvane::Dispatcher());
    // Once a service has left, nothing of it is posted.
    EXPECT_EQ(static_cast<int>(WebExposure::Refused),
              static_cast<int>(Core::appExposure("zuzevorizo", "share/x")));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
