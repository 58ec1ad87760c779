// The process-wide local command service: one instance, the same for a loaded library.

#include "orvane/profile/ManagerOwner.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>

namespace {

// First in the suite: when the whole binary runs in one process, the two threads make the
// first call (each test also runs alone, in a process of its own, under ctest).
TEST(UserManagerAccessor, TwoThreadsRacingTheFirstCallGetOneInstance)
{
    std::atomic<int> ready{0};
    Orvane::System::UserManager* seen[2] = {nullptr, nullptr};
    auto call = [&](int i) {
        ++ready;
        while (ready < 2) {
        }
        seen[i] = Orvane::UserManager();
    };
    std::thread first(call, 0);
    std::thread second(call, 1);
    first.join();
    second.join();
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], Orvane::UserManager());
    EXPECT_EQ(static_cast<Orvane::Data::ManagerOwner*>(seen[0]), Orvane::Data::ManagerOwner::get());
}

TEST(UserManagerAccessor, ALoadedLibrarySeesTheProgramsInstances)
{
    void* library =
        ::dlopen(Orvane::Test::buildPath("ORVANE_ACCESSOR_PROBE").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << ::dlerror();
    typedef void* (*Probe)();
    Probe settings = reinterpret_cast<Probe>(::dlsym(library, "probeSettings"));
    Probe userManager = reinterpret_cast<Probe>(::dlsym(library, "probeUserManager"));
    ASSERT_NE(nullptr, settings);
    ASSERT_NE(nullptr, userManager);
    EXPECT_EQ(static_cast<void*>(Orvane::Settings()), settings());
    EXPECT_EQ(static_cast<void*>(Orvane::UserManager()), userManager());
    ::dlclose(library);
}

}  // namespace
