// The invitation resend pass over 500 "PENDING" invitations, each carrying an 86 x 86 group
// picture, in the nodes harness. The first pass after a change reads the invitations from the
// database, makes the 500 "GROUPINVITATION"s, wraps them for the peer network and posts them;
// its counter "read_share" is the part of it spent reading the invitations. A repeated pass,
// with nothing changed since the last, posts what the last one made. Beside them, the same 500
// wrapped messages, made beforehand, posted to the dispatcher.

#include "TwoNodeHarness.h"
#include "orvane/image/Image.h"
#include "orvane/profile/InvitationManager.h"

#include <benchmark/benchmark.h>

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const int kInvitations = 500;
const int kPictureSide = 86;

void appendBigEndian(std::string& out, Poco::UInt32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void appendChunk(std::string& out, const std::string& type, const std::string& data)
{
    appendBigEndian(out, static_cast<Poco::UInt32>(data.size()));
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(type + data);
    out += type + data;
    appendBigEndian(out, crc.checksum());
}

// An 86 x 86 RGB picture of noise, as PNG: about as many bytes as a photo of that size.
Data::RawDataPtr noisePicture()
{
    std::mt19937 random(86);
    std::string rows;
    for (int y = 0; y < kPictureSide; ++y) {
        rows += '\0';  // no filter
        for (int x = 0; x < kPictureSide * 3; ++x) rows += static_cast<char>(random() & 0xff);
    }
    std::ostringstream compressed;
    {
        Poco::DeflatingOutputStream deflate(compressed, Poco::DeflatingStreamBuf::STREAM_ZLIB);
        deflate << rows;
        deflate.close();
    }
    std::string header;
    appendBigEndian(header, kPictureSide);
    appendBigEndian(header, kPictureSide);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed.str());
    appendChunk(png, "IEND", "");
    Data::RawDataPtr picture(new Data::RawData(png.size()));
    std::copy(png.begin(), png.end(), picture->getRawData());
    return picture;
}

// The inviter "north", on line, holding kInvitations "PENDING" invitations to "south".
struct InviteSetup {
    InviteSetup() : inviter(net.add("north")), invitee(net.add("south"))
    {
        Data::RawDataPtr picture = noisePicture();
        Data::Image decoded(Data::Image::PNG, picture);
        if (decoded.getImageWidth() != kPictureSide) throw std::runtime_error("bad picture");
        net.as(inviter, [&] {
            Data::GroupPtr group(
                new Data::Group("Team", "the team", picture, Data::Group::GROUP_PRIVATE));
            inviter.groups().groupAdd(group, Data::GroupManager::kOwnerStatus);
            for (int i = 0; i < kInvitations; ++i) {
                Data::InvitationPtr invitation(new Data::Invitation(
                    "2026-12-14 09:00:00", group, inviter.id, invitee.id, "",
                    Util::generateUUID().toString(), "", "join us", "PENDING", "SINGLEUSE"));
                inviter.service->getInvitationManager()->invitationAdd(invitation);
                last = invitation;
            }
        });
        net.goOnline(inviter);
        TwoNodeHarness::clear(inviter);
    }
    /// Hands what the inviter posted to the harness and forgets it; answers how many
    /// messages it posted.
    std::size_t settle()
    {
        net.as(inviter, [] {});
        const std::size_t posted = inviter.sent.size();
        net.dropAll();
        TwoNodeHarness::clear(inviter);
        return posted;
    }
    /// Changes the invitations as a status change does: the last one is removed and stored
    /// again.
    void touch()
    {
        net.as(inviter, [&] {
            Data::InvitationManager& invitations = *inviter.service->getInvitationManager();
            invitations.invitationRemove(last->getID().toString());
            invitations.invitationAdd(last);
        });
    }
    TwoNodeHarness net;
    Node& inviter;
    Node& invitee;
    Data::InvitationPtr last;
};

// The first pass after a change: the invitations are read and their messages made.
void BM_FirstResendPassOverPendingInvitations(benchmark::State& state)
{
    Poco::Logger::setLevel("UserManager", Poco::Message::PRIO_ERROR);
    InviteSetup setup;
    Data::InvitationManager& invitations = *setup.inviter.service->getInvitationManager();
    double pass = 0;
    double read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.touch();
        setup.net.makeCurrent(setup.inviter);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        invitations.onTimer();
        pass += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // The database read alone, as the pass makes it.
        const auto readStart = std::chrono::steady_clock::now();
        std::vector<Data::InvitationPtr> accepted;
        std::vector<Data::InvitationPtr> pending;
        invitations.invitationCollectionGet(accepted, "ACCEPTED");
        invitations.invitationCollectionGet(pending, "PENDING");
        read += std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
        if (setup.settle() != kInvitations || pending.size() != kInvitations)
            state.SkipWithError("the invitations are not all there");
        state.ResumeTiming();
    }
    state.counters["read_share"] = pass > 0 ? read / pass : 0;
}
BENCHMARK(BM_FirstResendPassOverPendingInvitations)->Unit(benchmark::kMillisecond)->Iterations(10);

// A repeated pass: nothing changed since the last one.
void BM_ResendPassOverPendingInvitations(benchmark::State& state)
{
    Poco::Logger::setLevel("UserManager", Poco::Message::PRIO_ERROR);
    InviteSetup setup;
    Data::InvitationManager& invitations = *setup.inviter.service->getInvitationManager();
    setup.net.as(setup.inviter, [&] { invitations.onTimer(); });
    setup.settle();
    for (auto _ : state) {
        setup.net.makeCurrent(setup.inviter);
        invitations.onTimer();
        state.PauseTiming();
        if (setup.settle() != kInvitations) state.SkipWithError("the pass did not send them all");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResendPassOverPendingInvitations)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same 500 wrapped messages, made beforehand, posted to the dispatcher.
void BM_PostingTheSameMessages(benchmark::State& state)
{
    Poco::Logger::setLevel("UserManager", Poco::Message::PRIO_ERROR);
    InviteSetup setup;
    Data::InvitationManager& invitations = *setup.inviter.service->getInvitationManager();
    setup.net.as(setup.inviter, [&] { invitations.onTimer(); });
    const std::vector<Data::MessagePtr> made = setup.inviter.sent;
    if (made.size() != kInvitations) state.SkipWithError("the pass did not send them all");
    setup.settle();
    for (auto _ : state) {
        for (const Data::MessagePtr& message : made) Orvane::Dispatcher()->postMessage(message);
        state.PauseTiming();
        setup.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PostingTheSameMessages)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
