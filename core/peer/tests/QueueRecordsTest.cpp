// The records the network service, the encryption thread and the lookup service pass between
// them: what each keeps of what it is given.

#include "ConnectionStateNotification.h"
#include "LookupPeerInfo.h"

#include <gtest/gtest.h>

using namespace Orvane;
using Core::SessionKeyInfo;
using Core::SessionKeyInfoPtr;

TEST(QueueRecords, AConnectionChangeKeepsASnapshotOfTheKeyMaterial)
{
    SessionKeyInfoPtr key(new SessionKeyInfo("HAID-1"));
    key->setKey(CryptoPP::SecByteBlock(
        reinterpret_cast<const CryptoPP::byte*>("0123456789abcdef0123456789abcdef"), 32));
    Core::ConnectionStateNotification change(true, Data::MessagePtr(), key);
    ASSERT_TRUE(change.m_keyInfo != nullptr);
    EXPECT_NE(key.get(), change.m_keyInfo.get());
    EXPECT_EQ(key->getKeyText(), change.m_keyInfo->getKeyText());
    EXPECT_EQ("HAID-1", change.m_keyInfo->getSessionID());
    // A later change of the connection's own material does not reach the snapshot.
    key->setKey(CryptoPP::SecByteBlock(
        reinterpret_cast<const CryptoPP::byte*>("ffffffffffffffffffffffffffffffff"), 32));
    EXPECT_NE(key->getKeyText(), change.m_keyInfo->getKeyText());
}

TEST(QueueRecords, ACacheEntryStartsInStateZeroAndCopiesShareTheKeyMaterial)
{
    const Poco::Timestamp before;
    Core::LookupPeerInfo entry("http://127.0.0.1:10001", "127.0.0.1", 1, 10001);
    EXPECT_EQ(0, entry.m_state);
    EXPECT_GE(entry.m_lastSent, before);
    EXPECT_TRUE(entry.m_keyInfo == nullptr);
    entry.m_keyInfo.reset(new SessionKeyInfo("HAID-2"));
    const Core::LookupPeerInfo copy(entry);
    EXPECT_EQ(entry.m_keyInfo.get(), copy.m_keyInfo.get());
    EXPECT_EQ("http://127.0.0.1:10001", copy.m_url);
    EXPECT_EQ(1, copy.m_ssl);
    EXPECT_EQ(10001u, copy.m_port);
}
