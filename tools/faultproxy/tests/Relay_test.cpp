#include "Relay.h"
#include "orvo/UniqueFd.h"

#include <gtest/gtest.h>

#include <future>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace faultproxy
{
namespace
{
struct SocketPair
{
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0)
        {
            relaySide.reset(fds[0]);
            peerSide.reset(fds[1]);
        }
    }
    orvo::UniqueFd relaySide;
    orvo::UniqueFd peerSide;
};

// Everything `fd` has to give within a generous bound, until `count` bytes came.
std::vector<uint8_t> readUpTo(int fd, size_t count)
{
    std::vector<uint8_t> bytes;
    while (bytes.size() < count)
    {
        struct pollfd wait = {fd, POLLIN, 0};
        // The 5 seconds bound each wait, not the whole call. On a time-out, a closed peer or a
        // read error the bytes so far are returned, and the caller's comparison fails on the
        // missing ones.
        if (::poll(&wait, 1, 5000) <= 0)
        {
            break;
        }
        uint8_t chunk[64];
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got <= 0)
        {
            break;
        }
        // A read may bring more than `count` asked for; the surplus is kept, so unexpected extra
        // bytes that have already arrived also fail the comparison.
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

bool writeAll(int fd, const std::vector<uint8_t> &bytes)
{
    // A short write counts as failure and is not continued, which is enough for the few bytes sent
    // here.
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

class RelayRig : public ::testing::Test
{
protected:
    void start(const FaultSettings &settings)
    {
        ASSERT_TRUE(host.relaySide.valid() && target.relaySide.valid() && stop.relaySide.valid());
        plan = std::make_unique<FaultPlan>(settings);
        log = std::make_unique<ChangeLog>(text);
        toTarget = std::make_unique<Lane>(Direction::ToTarget, *plan, *log);
        toHost = std::make_unique<Lane>(Direction::ToHost, *plan, *log);
        // The relay gets plain descriptors; the SocketPair members go on owning them and must
        // outlive it.
        relay = std::make_unique<Relay>(host.relaySide.get(), target.relaySide.get(), stop.relaySide.get(),
                                        *toTarget, *toHost);
        running = std::async(std::launch::async, [this] { relay->run(); });
    }

    // Asks the relay to stop and waits (with a bound) until it has.
    bool stopAndWait()
    {
        const uint8_t byte = 1;
        if (::write(stop.peerSide.get(), &byte, 1) != 1)
        {
            return false;
        }
        return running.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    SocketPair host;
    SocketPair target;
    SocketPair stop;
    std::ostringstream text;
    std::unique_ptr<FaultPlan> plan;
    std::unique_ptr<ChangeLog> log;
    std::unique_ptr<Lane> toTarget;
    std::unique_ptr<Lane> toHost;
    std::unique_ptr<Relay> relay;
    // Must stay the last member. Members are destroyed in reverse order, and the destructor of a
    // future from std::async waits for its task, so run() has returned before the relay, the lanes
    // and the sockets go away.
    std::future<void> running;
};

TEST_F(RelayRig, CarriesBothDirectionsAndChangesOnlyThePlannedOne)
{
    FaultSettings settings;
    settings.kind = FaultKind::Drop;
    // Both directions have a byte at offset 1. The ping's 0xA6 must arrive, while the answer loses
    // its 0xA7.
    settings.offsets = {1};
    settings.toTarget = false;
    start(settings);
    const std::vector<uint8_t> ping = {0x5A, 0xA6};
    const std::vector<uint8_t> answer = {0x5A, 0xA7, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00, 0x12, 0x34};
    ASSERT_TRUE(writeAll(host.peerSide.get(), ping));
    EXPECT_EQ(readUpTo(target.peerSide.get(), ping.size()), ping);
    ASSERT_TRUE(writeAll(target.peerSide.get(), answer));
    std::vector<uint8_t> expected = answer;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(readUpTo(host.peerSide.get(), expected.size()), expected);
    // The relay's thread writes the log, so `text` may be read only once run() has returned.
    ASSERT_TRUE(stopAndWait());
    EXPECT_NE(text.str().find("change dir=to-host offset=1 kind=drop"), std::string::npos) << text.str();
}

TEST_F(RelayRig, AfterTheStopItStillDeliversWhatIsInFlightAndDelayed)
{
    FaultSettings settings;
    settings.kind = FaultKind::Delay;
    settings.offsets = {0};
    settings.delayMs = 200;
    start(settings);
    // The host's last Ack, written just before the host exits and the relay is told to stop.
    const std::vector<uint8_t> ack = {0x5A, 0xA1};
    ASSERT_TRUE(writeAll(host.peerSide.get(), ack));
    // The stop arrives while the Ack is still held for its 200 ms. The relay has ended by the time
    // of the read below, so the bytes must already lie in the target's socket.
    ASSERT_TRUE(stopAndWait());
    EXPECT_EQ(readUpTo(target.peerSide.get(), ack.size()), ack);
}
} // namespace
} // namespace faultproxy
