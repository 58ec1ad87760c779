#include "orvane/util/SecureRandom.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace U = Orvane::Util;

// Pooled UUIDs are version 4 and never repeat, within one thread's blocks (more than one block
// is drawn) and across threads.
TEST(SecureRandomTest, PooledUUIDsAreVersionFourAndNeverRepeat)
{
    std::vector<std::vector<Poco::UUID>> made(4);
    std::vector<std::thread> threads;
    for (auto& list : made)
        threads.emplace_back([&list] {
            for (int i = 0; i < 300; ++i) list.push_back(U::pooledSecureRandomUUID());
        });
    for (auto& t : threads) t.join();
    std::set<Poco::UUID> all;
    for (const auto& list : made) {
        for (const Poco::UUID& uuid : list) {
            EXPECT_EQ(Poco::UUID::UUID_RANDOM, uuid.version());
            EXPECT_EQ(2, uuid.variant());  // RFC 4122
        }
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(1200u, all.size());
}

// A child made by fork() does not hand out what its parent holds but has not yet handed out.
TEST(SecureRandomTest, AForkedChildDrawsOtherUUIDsThanItsParent)
{
    U::pooledSecureRandomUUID();  // this thread now holds a block with UUIDs left in it
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char bytes[16];
        U::pooledSecureRandomUUID().copyTo(bytes);
        const bool written = ::write(pipeEnds[1], bytes, sizeof bytes) == sizeof bytes;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    char bytes[16];
    const bool read = ::read(pipeEnds[0], bytes, sizeof bytes) == sizeof bytes;
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(read);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Poco::UUID childs;
    childs.copyFrom(bytes);
    EXPECT_NE(U::pooledSecureRandomUUID(), childs);
}
