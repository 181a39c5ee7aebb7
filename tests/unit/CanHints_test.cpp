#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <linux/can.h>
#include <string>

#include "orvo/CanSocket.h"
#include "orvo/can_driver.h"

namespace
{
TEST(CanInterfaceHint, SaysHowToListOrBringUpTheInterface)
{
    struct Case
    {
        // The last flag goes with the bring-up command: true for can0 adds the type and bit rate,
        // false for vcan9 leaves them out.
        can_failure_info_t failure;
        std::string hint;
    };
    const Case cases[] = {
        {{kCanFailure_NoSuchInterface, "can3", false},
         "no CAN interface named can3; list them with: ip -details link show type can"},
        {{kCanFailure_InterfaceDown, "can0", true},
         "the CAN interface can0 is down; bring it up with: sudo ip link set can0 up type can bitrate 500000 (or "
         "your bus's bit rate)"},
        {{kCanFailure_InterfaceDown, "vcan9", false},
         "the CAN interface vcan9 is down; bring it up with: sudo ip link set vcan9 up"},
        // "-p can" designates no interface at all.
        {{kCanFailure_NoSuchInterface, "", false}, ""},
        // Nothing the interface could be blamed for: no hint of this kind.
        {{kCanFailure_NoCanSockets, "can0", false}, ""},
        {{kCanFailure_None, "", false}, ""},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.hint, can_interface_hint(c.failure)) << c.failure.interfaceName;
    }
}

bool kernelHasCanSockets()
{
    const int probe = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (probe >= 0)
    {
        close(probe);
        return true;
    }
    return false;
}

TEST(CanLastFailure, AKernelWithoutCanSocketsIsToldApartFromAMissingInterface)
{
    if (kernelHasCanSockets())
    {
        GTEST_SKIP() << "this kernel has CAN sockets; the CAN tier tests the interfaces";
    }
    ASSERT_EQ(EAFNOSUPPORT, errno);

    can_failure_info_t failure = {kCanFailure_InterfaceDown, "stale", true};
    testing::internal::CaptureStderr();
    CanHandle *handle = canOpen_driver("0", "1M", 5, orvo::Clock::system(), &failure);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ("Socket creation failed: Address family not supported by protocol\n", err);
    EXPECT_EQ(kCanFailure_NoCanSockets, failure.reason);
    EXPECT_EQ("can0", failure.interfaceName);

    // A refusal before any socket is tried blames nothing, and forgets the last failure.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, canOpen_driver("vcan0abcdefghijk", "1M", 5, orvo::Clock::system(), &failure));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kCanFailure_None, failure.reason);
}

// The socket is gone with the connection when the run ends; the system opener
// keeps why it failed for the hint.
TEST(CanLastFailure, TheSystemOpenerKeepsWhyItsLastOpenFailed)
{
    if (kernelHasCanSockets())
    {
        GTEST_SKIP() << "this kernel has CAN sockets; the CAN tier tests the interfaces";
    }
    orvo::CanSocketOpener &opener = orvo::CanSocketOpener::system();
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, opener.open("0", "1M", 5, orvo::Clock::system()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kCanFailure_NoCanSockets, can_last_failure().reason);
    EXPECT_EQ("can0", can_last_failure().interfaceName);

    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, opener.open("vcan0abcdefghijk", "1M", 5, orvo::Clock::system()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kCanFailure_None, can_last_failure().reason);
}
} // namespace
