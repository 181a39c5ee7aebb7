/*
 * Tests a layer of serial functions and the transport class built on it, with a pseudo-terminal in
 * place of hardware. The fixture makes a new terminal pair and log capture for each test; bytes go
 * in at the master end and are read through the slave, or the other way round. Tests of the serial
 * layer use bare descriptors on the slave, tests of the transport use an owned object whose port
 * is locked, so it must be closed before the same path is opened again. Destroying the pair hangs
 * the line up. The latency timer tests point the serial layer at a temporary folder and put the
 * default root back afterwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Process.h"
#include "Pty.h"
#include "orvo/UartPeripheral.h"
#include "orvo/UniqueFd.h"
#include "orvo/serial.h"

using orvo::kStatus_Fail;
using orvo::kStatus_Success;
using orvo::kStatus_Timeout;
using orvo::UartPeripheral;
using testsupport::LogCapture;
using testsupport::PtyPair;

namespace
{
using Bytes = std::vector<uint8_t>;

// Generous bound for bytes to cross the pseudo-terminal.
const int kArrivalBoundMs = 5000;

// Gives the tests the descriptor the transport opened.
class OpenUart : public UartPeripheral
{
public:
    using UartPeripheral::UartPeripheral;
    // The descriptor stays the transport's own: tests look at the line through it but leave the
    // closing to the object, and the number is of use only while that object lives.
    int descriptor() const { return m_fileDescriptor; }
};

struct termios settingsOf(int fd)
{
    struct termios settings;
    // A fatal ASSERT cannot be used here, because it returns without a value and so compiles only
    // in functions returning void.
    EXPECT_EQ(0, tcgetattr(fd, &settings));
    return settings;
}

// GoogleTest builds a new fixture object for each test, so line settings, locks and captured log
// text do not carry over from one test to the next. Within a test they do, which is why the loops
// below reopen the line or clear the log.
class UartPeripheralTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pty.reset(new PtyPair);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a pair
        // that did not open.
        ASSERT_TRUE(m_pty->ok());
    }
    void TearDown() override
    {
        // The transport goes before the terminal pair, so it is closed while its line still
        // exists. Resetting an empty pointer does nothing, so this also suits tests that already
        // called closeUart() or hangUp().
        m_uart.reset();
        m_pty.reset();
    }

    // The reference points into m_uart, so the next open() or closeUart() leaves it dangling.
    // Loops therefore take a new reference in each round.
    OpenUart &open(long speed = 115200)
    {
        // The port is held exclusively, so the line opened before is closed first.
        m_uart.reset();
        // The separate reset above is needed: in this line alone the new object would be
        // constructed before the old one is deleted, and its open would meet the lock the old one
        // still holds.
        m_uart.reset(new OpenUart(m_pty->slavePath().c_str(), speed));
        return *m_uart;
    }

    PtyPair &pty() { return *m_pty; }
    // Destroying the pair closes the master end. After this pty() has nothing to refer to, so a
    // test that needs the slave's path must copy it first.
    void hangUp() { m_pty.reset(); }
    void closeUart() { m_uart.reset(); }
    OpenUart &uart() { return *m_uart; }
    LogCapture &logger() { return m_logger; }

    // A serial-layer descriptor on the slave, closed at the end of the test.
    int openSlave()
    {
        int fd = serial_open(m_pty->slavePath().c_str());
        EXPECT_GE(fd, 0);
        // From here the UniqueFd owns the descriptor; the returned number is only borrowed, and a
        // test must not close it as well.
        m_fds.emplace_back(fd);
        return fd;
    }

private:
    // At this level warnings are captured and byte traces are not, so an expected empty log means
    // that no warning was given. It is declared first and thus outlives the other members on
    // destruction.
    LogCapture m_logger{ Logger::kInfo };
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<OpenUart> m_uart;
    // Closed as serial_close closes them: the descriptor alone.
    std::vector<orvo::UniqueFd> m_fds;
};

// Checks what all raw lines here have in common. The rate and VTIME differ from test to test, so
// callers check those themselves.
void expectRaw8N1(const struct termios &settings)
{
    // CSIZE masks a field of several bits, so the size has to be compared as a value after
    // masking; testing single bits could take another size for CS8.
    EXPECT_EQ(static_cast<tcflag_t>(CS8), settings.c_cflag & CSIZE);
    EXPECT_TRUE(settings.c_cflag & CREAD);
    EXPECT_TRUE(settings.c_cflag & CLOCAL);
    EXPECT_FALSE(settings.c_cflag & PARENB);
    EXPECT_FALSE(settings.c_cflag & CSTOPB);
    EXPECT_FALSE(settings.c_cflag & CRTSCTS);
    // Each of these flags would change or swallow binary data: ICRNL turns 0x0D into 0x0A, ISTRIP
    // clears the top bit, and IXON takes 0x11 and 0x13 as flow control.
    EXPECT_EQ(0u, settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK));
    EXPECT_EQ(0u, settings.c_oflag);
    // No local flags means no echo and no line editing, so bytes are handed over without waiting
    // for a newline.
    EXPECT_EQ(0u, settings.c_lflag);
    // With VMIN at 0 a read may return without a byte, which lets VTIME act as a limit on the
    // whole wait.
    EXPECT_EQ(0, settings.c_cc[VMIN]);
}

// --- the serial layer

TEST_F(UartPeripheralTest, SetupMakesARaw8N1LineWithoutReadWait)
{
    const int fd = openSlave();
    ASSERT_EQ(0, serial_setup(fd, 115200));
    const struct termios settings = settingsOf(fd);
    expectRaw8N1(settings);
    // VMIN and VTIME both at 0 make a read return at once, so a caller that wants to wait must set
    // a read timeout after the setup.
    EXPECT_EQ(0, settings.c_cc[VTIME]);
}

TEST_F(UartPeripheralTest, EveryRateIsSetAndReadBackWithoutAWarning)
{
    struct Case
    {
        int speed;
        speed_t constant; // what the C library reads back
    };
    // The C library's reading of a rate without a constant: the kernel's BOTHER.
    const speed_t kOther = 0010000;
    // The odd rates guard against rounding to a neighbour: 115201 must not become 115200. For them
    // the C library reports just kOther, so only serial_get_speed() can show the exact rate.
    const Case cases[] = {
        { 1200, B1200 },     { 9600, B9600 },     { 19200, B19200 },   { 38400, B38400 },
        { 57600, B57600 },   { 115200, B115200 }, { 230400, B230400 }, { 460800, B460800 },
        { 921600, B921600 }, { 4000000, B4000000 }, { 12345, kOther }, { 115201, kOther },
        { 11520, kOther },   { 250000, kOther },  { 1, kOther },       { 5000000, kOther },
    };
    const int fd = openSlave();
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.speed);
        // One descriptor serves all cases, so each setup also has to replace the rate left by the
        // one before.
        ASSERT_EQ(0, serial_setup(fd, c.speed));
        const struct termios settings = settingsOf(fd);
        expectRaw8N1(settings);
        EXPECT_EQ(c.constant, cfgetospeed(&settings));
        EXPECT_EQ(c.constant, cfgetispeed(&settings)) << "input runs at the output's rate";
        EXPECT_EQ(c.speed, serial_get_speed(fd));
    }
    EXPECT_EQ("", logger().text());
}

TEST_F(UartPeripheralTest, SetupRefusesARateOfZeroOrLessAndLeavesTheLineAsItWas)
{
    const int fd = openSlave();
    // A known rate is set first, so that a refused call that changed the line after all would show
    // as something other than 19200.
    ASSERT_EQ(0, serial_setup(fd, 19200));
    for (int speed : { 0, -1, -115200 })
    {
        SCOPED_TRACE(speed);
        // Cleared in each round, or the EINVAL left by the previous round could pass for this
        // one's.
        errno = 0;
        EXPECT_EQ(-1, serial_setup(fd, speed));
        EXPECT_EQ(EINVAL, errno);
        EXPECT_EQ(-1, serial_set_custom_speed(fd, speed));
        EXPECT_EQ(19200, serial_get_speed(fd));
    }
}

TEST(SerialSpeedTolerance, ARateTakenMoreThanThreePercentAwayIsNotCloseEnough)
{
    struct Case
    {
        int wanted;
        int taken;
        bool closeEnough;
    };
    // 3% of 115200 is 3456, so 111744 to 118656 is accepted with both ends included, and one baud
    // further is refused. 2903225 is 96775 below 3000000, where 90000 is allowed. The largest int
    // is there because multiplying it for a percentage would overflow 32 bits. A taken rate of
    // zero or less is refused even when it equals the wanted one.
    const Case cases[] = {
        { 115200, 115200, true },  { 115200, 118656, true },  { 115200, 111744, true }, // exactly 3% off
        { 115200, 118657, false }, { 115200, 111743, false }, { 230400, 9600, false },  // a driver's fall-back
        { 3000000, 2903225, false }, { 1000000, 1000000, true }, { 2147483647, 2147483647, true },
        { 115200, -1, false },     { 115200, 0, false },      { 0, 0, false },
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.closeEnough, serial_speed_close_enough(c.wanted, c.taken)) << c.wanted << " taken as " << c.taken;
    }
}

TEST_F(UartPeripheralTest, ReadTimeoutBecomesTenthsOfASecond)
{
    struct Case
    {
        uint32_t timeoutMs;
        int vtime;
    };
    // VTIME counts tenths of a second in one byte. Whole tenths are rounded down, so 250 ms gives
    // 2, but 1 to 99 ms is raised to 1, because 0 would mean no wait at all. 25500 ms is exactly
    // 255, and anything longer stays there instead of wrapping round.
    const Case cases[] = {
        { 250, 2 }, { 50, 1 }, { 0, 0 }, { 1, 1 }, { 99, 1 }, { 100, 1 }, { 1000, 10 }, { 25500, 255 },
        { 60000, 255 }, // more than VTIME can hold: the longest wait it can
    };
    const int fd = openSlave();
    // A rate other than the usual 115200 makes it visible if setting the wait also reset the
    // speed.
    ASSERT_EQ(0, serial_setup(fd, 9600));
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.timeoutMs);
        ASSERT_EQ(0, serial_set_read_timeout(fd, c.timeoutMs));
        const struct termios settings = settingsOf(fd);
        EXPECT_EQ(c.vtime, settings.c_cc[VTIME]);
        EXPECT_EQ(0, settings.c_cc[VMIN]);
        EXPECT_EQ(B9600, cfgetospeed(&settings)) << "only the wait changes";
    }
}

TEST_F(UartPeripheralTest, SettingsFailOnSomethingThatIsNoTerminal)
{
    // A pipe gives valid open descriptors without terminal settings, so these failures come from
    // the terminal calls and not from a bad descriptor.
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    EXPECT_EQ(-1, serial_setup(pipeFds[0], 115200));
    EXPECT_EQ(-1, serial_set_read_timeout(pipeFds[0], 10));
    EXPECT_EQ(0, serial_close(pipeFds[0]));
    EXPECT_EQ(0, serial_close(pipeFds[1]));
}

TEST_F(UartPeripheralTest, SerialOpenOfAMissingDeviceSaysSoOnStandardError)
{
    // The reason for a failed open goes to standard error and not to the logger, so it has to be
    // captured here. Each capture must be ended by GetCapturedStderr() before another one starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, serial_open("/dev/navrix-no-such-tty"));
    EXPECT_EQ("Could not open serial port. /dev/navrix-no-such-tty: No such file or directory\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(UartPeripheralTest, SerialOpenRefusesWhatIsNoTerminalAndLeavesItAlone)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("precious.txt");
    testsupport::writeFile(path, "IMPORTANT DATA\n");
    testing::internal::CaptureStderr();
    // The refusal comes from the constructor, so no object exists afterwards and no destructor
    // runs for it.
    EXPECT_THROW(OpenUart line(path.c_str(), 115200), std::runtime_error);
    EXPECT_EQ("Could not open serial port. " + path + ": not a terminal device\n",
              testing::internal::GetCapturedStderr());
    // An open that truncated the file, or anything written before the terminal check, would show
    // up here.
    EXPECT_EQ("IMPORTANT DATA\n", testsupport::readFile(path));
}

TEST_F(UartPeripheralTest, SpeedIsTheOneTheDriverReportsForAnyRate)
{
    for (long speed : { 115200L, 9600L, 921600L, 12345L, 115201L, 1L })
    {
        SCOPED_TRACE(speed);
        // The transport is a temporary that is destroyed at the end of this statement, which frees
        // the port for the next rate.
        EXPECT_EQ(speed, OpenUart(pty().slavePath().c_str(), speed).getSpeed());
    }
}

TEST_F(UartPeripheralTest, ARefusedSpeedIsNamedAndThePortIsFreeAgain)
{
    // 4294967296 is 2 to the power of 32 and would turn into 0 if it were cut to 32 bits. The
    // message must name the number the caller passed, so the range has to be checked before any
    // narrowing.
    const std::pair<long, std::string> cases[] = {
        { 0, "Error: serial port " + pty().slavePath() + " refused the speed 0 baud: Invalid argument" },
        { -9600, "Error: serial port " + pty().slavePath() + " refused the speed -9600 baud: Invalid argument" },
        { 4294967296L, "Error: serial port " + pty().slavePath() + " refused the speed 4294967296 baud: Invalid argument" },
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.first);
        try
        {
            OpenUart line(pty().slavePath().c_str(), c.first);
            // Reached only when the constructor does not throw; without it a speed that was
            // accepted would pass unnoticed.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error &e)
        {
            EXPECT_EQ(c.second, e.what());
        }
        // The refused run let go of its lock: the next one gets the port.
        EXPECT_EQ(115200, OpenUart(pty().slavePath().c_str(), 115200).getSpeed());
    }
}

// --- the transport

TEST_F(UartPeripheralTest, OpensTheDeviceAsARawLineWithATenthOfASecondWait)
{
    OpenUart &line = open(230400);
    ASSERT_GE(line.descriptor(), 0);
    const struct termios settings = settingsOf(line.descriptor());
    expectRaw8N1(settings);
    // serial_setup() alone leaves VTIME at 0, so this 1 shows that the transport sets its own wait
    // on top of it.
    EXPECT_EQ(1, settings.c_cc[VTIME]);
    EXPECT_EQ(B230400, cfgetospeed(&settings));
    EXPECT_EQ("", logger().text());
}

TEST_F(UartPeripheralTest, MissingDeviceThrowsWithPortAndSpeed)
{
    // A failed open is reported twice: the serial layer prints the system's reason on standard
    // error, and the transport throws with the port and speed. Both texts are checked in full.
    testing::internal::CaptureStderr();
    try
    {
        OpenUart line("/dev/navrix-no-such-tty", 57600);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ("Error: UartPeripheral() cannot open PC UART port(/dev/navrix-no-such-tty), speed(57600 Hz).",
                     e.what());
    }
    EXPECT_EQ("Could not open serial port. /dev/navrix-no-such-tty: No such file or directory\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(UartPeripheralTest, ReadReturnsWhatArrived)
{
    OpenUart &line = open();
    // The zero byte in the middle makes sure data is counted by length and not taken as a string.
    const Bytes sent = { 0x5A, 0xA7, 0x00, 0x5A };
    ASSERT_TRUE(pty().writeMaster(sent));
    // 0xEE marks places that were not written. The same filler is used in the tests below, where
    // it shows how far a read got.
    Bytes buffer(sent.size(), 0xEE);
    uint32_t actual = 0;
    EXPECT_EQ(kStatus_Success, line.read(buffer.data(), 4, &actual, 0));
    EXPECT_EQ(4u, actual);
    EXPECT_EQ(sent, buffer);
}

// True when the kernel holds no byte for the descriptor.
bool kernelQueueEmpty(int fd)
{
    // A poll with a time-out of 0 returns at once. It gives 0 only when nothing is pending; a
    // hang-up counts as an event, so a hung-up line is not reported as empty.
    struct pollfd line = { fd, POLLIN, 0 };
    return poll(&line, 1, 0) == 0;
}

// Forty bytes are written in one go: a 6-byte header, 32 bytes of payload and 2 bytes of a
// following frame. The one-byte read must move them all into the transport, and the reads of 1, 2,
// 2, 32 and 2 bytes then take the other 39 from there.
TEST_F(UartPeripheralTest, AFrameReadFieldByFieldComesInWithItsFirstRead)
{
    OpenUart &line = open();
    Bytes frame = { 0x5A, 0xA5, 0x20, 0x00, 0x12, 0x34 };
    for (int i = 0; i < 32; ++i)
    {
        frame.push_back(static_cast<uint8_t>(i * 7));
    }
    const Bytes next = { 0x5A, 0xA1 };
    Bytes sent = frame;
    sent.insert(sent.end(), next.begin(), next.end());
    ASSERT_TRUE(pty().writeMaster(sent));

    // The fields in the order the framing asks for them: start, type, length, CRC, payload.
    Bytes got;
    uint8_t start = 0;
    ASSERT_EQ(kStatus_Success, line.read(&start, 1, nullptr, 0));
    got.push_back(start);
    EXPECT_TRUE(kernelQueueEmpty(line.descriptor())) << "the rest already on the line came in with the first byte";
    for (uint32_t size : { 1u, 2u, 2u, 32u, 2u })
    {
        Bytes field(size, 0xEE);
        uint32_t actual = 0;
        ASSERT_EQ(kStatus_Success, line.read(field.data(), size, &actual, 0)) << size;
        EXPECT_EQ(size, actual);
        got.insert(got.end(), field.begin(), field.end());
    }
    EXPECT_EQ(sent, got) << "every byte once, in order";
}

TEST_F(UartPeripheralTest, BytesReadAheadAreHandedOutBeforeTheLineIsAskedAgain)
{
    struct Case
    {
        const char *what;
        uint32_t firstTimeoutMs;
        uint32_t secondTimeoutMs;
    };
    // A timeout of 0 selects the default wait and a small one a shorter wait. The pairs check that
    // bytes kept by one read are found by the next, also when the two use different waits.
    const Case cases[] = { { "default waits", 0, 0 }, { "short waits", 200, 20 }, { "short, then default", 200, 0 } };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        OpenUart &line = open();
        ASSERT_TRUE(pty().writeMaster({ 0x01, 0x02, 0x03, 0x04, 0x05 }));
        Bytes first(2, 0xEE);
        ASSERT_EQ(kStatus_Success, line.read(first.data(), 2, nullptr, c.firstTimeoutMs));
        EXPECT_EQ(Bytes({ 0x01, 0x02 }), first);
        // Three bytes wait in the transport; two more arrive while they wait.
        ASSERT_TRUE(pty().writeMaster({ 0x06, 0x07 }));
        Bytes second(5, 0xEE);
        uint32_t actual = 0;
        // Three of the five bytes come from the transport's store and two from the line. Reading
        // the line first would put 0x06 ahead of 0x03.
        ASSERT_EQ(kStatus_Success, line.read(second.data(), 5, &actual, c.secondTimeoutMs));
        EXPECT_EQ(Bytes({ 0x03, 0x04, 0x05, 0x06, 0x07 }), second);
        // A short read after them still reports only what there is.
        Bytes third(2, 0xEE);
        EXPECT_EQ(kStatus_Timeout, line.read(third.data(), 2, &actual, 20));
        // The count still held 5 from the read before, so it must be written on a time-out as
        // well.
        EXPECT_EQ(0u, actual);
    }
}

TEST_F(UartPeripheralTest, AReadLargerThanTheReadAheadStillGetsEveryByte)
{
    OpenUart &line = open();
    Bytes sent;
    for (int i = 0; i < 1000; ++i)
    {
        // Because 13 is odd, the pattern runs through all 256 values before it repeats, so a lost
        // or doubled byte shifts it visibly.
        sent.push_back(static_cast<uint8_t>(i * 13 + 1));
    }
    ASSERT_TRUE(pty().writeMaster(sent));
    Bytes head(3, 0xEE);
    ASSERT_EQ(kStatus_Success, line.read(head.data(), 3, nullptr, 0));
    // The 997 remaining bytes are split between the transport's store and the line. The comparison
    // at the end would show a gap or an overlap where the two meet.
    Bytes rest(sent.size() - 3, 0xEE);
    uint32_t actual = 0;
    ASSERT_EQ(kStatus_Success, line.read(rest.data(), static_cast<uint32_t>(rest.size()), &actual, 0));
    EXPECT_EQ(rest.size(), actual);
    head.insert(head.end(), rest.begin(), rest.end());
    EXPECT_EQ(sent, head);
}

TEST_F(UartPeripheralTest, BytesReadAheadOfAHangUpAreHandedOutBeforeItEndsTheRun)
{
    OpenUart &line = open();
    ASSERT_TRUE(pty().writeMaster({ 0x5A, 0xA1, 0x5A }));
    uint8_t start = 0;
    ASSERT_EQ(kStatus_Success, line.read(&start, 1, nullptr, 0));
    // Without this the test could prove nothing: bytes still in the kernel might be lost with the
    // hang-up, so they must already be in the transport.
    ASSERT_TRUE(kernelQueueEmpty(line.descriptor()));
    hangUp();
    Bytes rest(2, 0xEE);
    ASSERT_EQ(kStatus_Success, line.read(rest.data(), 2, nullptr, 0));
    EXPECT_EQ(Bytes({ 0xA1, 0x5A }), rest);
    uint8_t more = 0;
    // The loss is reported only once the store is empty, so a reply that arrived just before the
    // line went is still delivered.
    EXPECT_THROW(line.read(&more, 1, nullptr, 0), orvo::LinkLostError);
}

TEST_F(UartPeripheralTest, SerialReadAheadTakesWhatIsThereUpToItsCapacity)
{
    const int fd = openSlave();
    ASSERT_EQ(0, serial_setup(fd, 115200));
    ASSERT_EQ(0, serial_set_read_timeout(fd, 10));
    Bytes sent;
    for (int i = 0; i < 40; ++i)
    {
        sent.push_back(static_cast<uint8_t>(0x80 + i));
    }
    ASSERT_TRUE(pty().writeMaster(sent));
    Bytes buffer(64, 0xEE);
    // Forty bytes are waiting and at least 1 is asked for. The capacity of 16 ends this call, and
    // the remaining 24 come with the next one, which has room for 64.
    EXPECT_EQ(16, serial_read_ahead(fd, buffer.data(), 1, 16)) << "no more than the capacity";
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 16), Bytes(buffer.begin(), buffer.begin() + 16));
    EXPECT_EQ(0xEE, buffer[16]) << "nothing written past the capacity";
    EXPECT_EQ(24, serial_read_ahead_within(fd, buffer.data(), 1, 64, 200)) << "all there is, at least the size";
    EXPECT_EQ(Bytes(sent.begin() + 16, sent.end()), Bytes(buffer.begin(), buffer.begin() + 24));
    // Silence gives 0 and not -1, so callers can tell it from a device error.
    EXPECT_EQ(0, serial_read_ahead_within(fd, buffer.data(), 1, 64, 20)) << "a quiet line";
}

TEST_F(UartPeripheralTest, AReadForQuietEndsAfterItsEmptyWaitsWithWhatCame)
{
    const int fd = openSlave();
    ASSERT_EQ(0, serial_setup(fd, 115200));
    ASSERT_EQ(0, serial_set_read_timeout(fd, 10));
    const Bytes sent = { 0x5A, 0xA5, 0x18, 0x00 };
    ASSERT_TRUE(pty().writeMaster(sent));
    Bytes buffer(64, 0xEE);
    // Ten bytes are wanted but only four exist, so the call cannot end by reaching its size; it
    // has to end on the quiet line and still return the four.
    EXPECT_EQ(4, serial_read_ahead_quiet(fd, buffer.data(), 10, 64, 1)) << "what came before the line went quiet";
    EXPECT_EQ(sent, Bytes(buffer.begin(), buffer.begin() + 4));
    EXPECT_EQ(0xEE, buffer[4]);
    EXPECT_EQ(0, serial_read_ahead_quiet(fd, buffer.data(), 1, 64, 1)) << "a quiet line";
}

TEST_F(UartPeripheralTest, ShortReadReportsTimeoutAndTheCountThatArrived)
{
    // A time-out at or above the line's own wait of about a second selects that wait.
    for (uint32_t timeoutMs : { 0u, 5000u })
    {
        SCOPED_TRACE(timeoutMs);
        OpenUart &line = open();
        ASSERT_TRUE(pty().writeMaster({ 0x11, 0x22 }));
        Bytes buffer(4, 0xEE);
        // Starts at a value no read here can return, so a count that was not written would be
        // noticed.
        uint32_t actual = 99;
        EXPECT_EQ(kStatus_Timeout, line.read(buffer.data(), 4, &actual, timeoutMs));
        EXPECT_EQ(2u, actual);
        EXPECT_EQ(Bytes({ 0x11, 0x22, 0xEE, 0xEE }), buffer);
    }
}

TEST_F(UartPeripheralTest, AShortTimeOutEndsTheWaitForMissingBytesEarly)
{
    OpenUart &line = open();
    // One write: the four bytes cross the pseudo-terminal together.
    ASSERT_TRUE(pty().writeMaster({ 0x11, 0x22, 0x33, 0x44 }));
    Bytes buffer(3, 0xEE);
    uint32_t actual = 0;
    // All four bytes were written together and three are taken under a generous limit. The fourth
    // is then expected to be at hand when the 20 ms of the next read begin, which keeps the count
    // of 1 steady on a slow machine.
    ASSERT_EQ(kStatus_Success, line.read(buffer.data(), 3, &actual, 500)) << "bytes are read as they arrive";
    EXPECT_EQ(Bytes({ 0x11, 0x22, 0x33 }), buffer);

    buffer.assign(3, 0xEE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kStatus_Timeout, line.read(buffer.data(), 3, &actual, 20));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(1u, actual);
    EXPECT_EQ(Bytes({ 0x44, 0xEE, 0xEE }), buffer);
    // Not a measurement: a default read waits ten empty tenths of a second, so any
    // wait below that shows the 20 ms were kept, however loaded the machine.
    EXPECT_LT(waited, std::chrono::milliseconds(900));
}

TEST_F(UartPeripheralTest, AShortTimeOutStillSeesAHungUpLine)
{
    OpenUart &line = open();
    hangUp();
    uint8_t byte = 0;
    // The short wait must look for a hang-up too. With VMIN at 0 a read of a hung-up terminal
    // returns no bytes, just as a quiet line does, so the count alone would look like a time-out.
    EXPECT_THROW(line.read(&byte, 1, nullptr, 20), orvo::LinkLostError);
}

TEST_F(UartPeripheralTest, WrittenBytesArriveAtTheFarEnd)
{
    OpenUart &line = open();
    Bytes frame = { 0x5A, 0xA4, 0x04, 0x00, 0x73, 0x55, 0x01, 0x02, 0x03, 0x04 };
    EXPECT_EQ(kStatus_Success, line.write(frame.data(), static_cast<uint32_t>(frame.size())));
    // Reading back the exact frame, zero byte included, shows that output is not altered on its
    // way.
    EXPECT_EQ(frame, pty().readMaster(frame.size(), kArrivalBoundMs));
}

TEST_F(UartPeripheralTest, AHungUpLineEndsTheRunAtOnceInsteadOfTimingOut)
{
    OpenUart &line = open();
    // Copied before hangUp(), which destroys the pair that knows the path.
    const std::string port = pty().slavePath();
    const std::string gone = "Error: serial device " + port + " went away";
    // Closing the master hangs the line up, as unplugging an adapter does.
    hangUp();
    uint8_t buffer[2] = { 0xEE, 0xEE };
    try
    {
        line.read(buffer, 2, nullptr, 0);
        ADD_FAILURE() << "a read of a hung-up line returned";
    }
    catch (const orvo::LinkLostError &e)
    {
        EXPECT_EQ(gone, e.what());
    }
    const uint8_t ping[2] = { 0x5A, 0xA6 };
    EXPECT_THROW(line.write(ping, 2), orvo::LinkLostError);
    // The serial function returns -1 where the transport throws. The descriptor is still open
    // after the exception, so the line can be asked about its state.
    EXPECT_EQ(-1, serial_write(line.descriptor(), ping, 2));
    EXPECT_TRUE(serial_hung_up(line.descriptor()));
}

TEST_F(UartPeripheralTest, AQuietLineIsNotTakenForAHungUpOne)
{
    OpenUart &line = open();
    EXPECT_FALSE(serial_hung_up(line.descriptor()));
    uint8_t byte = 0;
    // The counterpart of the hang-up test: silence on a living line must stay an ordinary
    // time-out, or a slow device would end the run.
    EXPECT_EQ(kStatus_Timeout, line.read(&byte, 1, nullptr, 0));
}

TEST_F(UartPeripheralTest, ASecondOpenOfABusyPortFailsAtOnceWithTheBusyMessage)
{
    OpenUart &first = open();
    ASSERT_GE(first.descriptor(), 0);
    testing::internal::CaptureStderr();
    // Both opens come from this one process, so the lock has to work between descriptors and not
    // just between processes.
    EXPECT_EQ(-1, serial_open(pty().slavePath().c_str()));
    // errno must still hold the cause after the message was printed, since callers read it after
    // the return.
    EXPECT_EQ(EBUSY, errno);
    EXPECT_THROW(OpenUart second(pty().slavePath().c_str(), 115200), std::runtime_error);
    const std::string busy = "Error: serial port " + pty().slavePath() + " is in use by another process\n";
    // One message for the direct serial_open() and one for the transport's constructor, which
    // opens through the same layer.
    EXPECT_EQ(busy + busy, testing::internal::GetCapturedStderr());
    // The port is free again once its owner closed it.
    closeUart();
    EXPECT_NO_THROW(OpenUart again(pty().slavePath().c_str(), 115200));
}

TEST(SerialOpenFailureText, SaysWhyThePortCouldNotBeOpened)
{
    // EWOULDBLOCK is how flock() reports a lock held elsewhere, so it gets the same text as EBUSY.
    // ENOTTY has a wording of its own, as the system's text for it speaks of an ioctl. $USER is
    // left as it is for the user's shell to fill in.
    const struct
    {
        int error;
        const char *text;
    } cases[] = {
        { ENOENT, "Could not open serial port. /dev/ttyUSB7: No such file or directory\n" },
        { ENODEV, "Could not open serial port. /dev/ttyUSB7: No such device\n" },
        { ENOTTY, "Could not open serial port. /dev/ttyUSB7: not a terminal device\n" },
        { EACCES, "Could not open serial port. /dev/ttyUSB7: Permission denied; add your user to the dialout group "
                  "(sudo usermod -aG dialout $USER) and log in again\n" },
        { EBUSY, "Error: serial port /dev/ttyUSB7 is in use by another process\n" },
        { EWOULDBLOCK, "Error: serial port /dev/ttyUSB7 is in use by another process\n" },
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.text, serial_open_failure_text("/dev/ttyUSB7", c.error)) << "errno " << c.error;
    }
}

TEST_F(UartPeripheralTest, SerialReadReportsADeviceError)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    uint8_t buffer[2];
    // A failure must come back as -1, because 0 already stands for a line on which nothing
    // arrived.
    EXPECT_EQ(-1, serial_read(pipeFds[1], buffer, 2)) << "the write end cannot be read";
    EXPECT_EQ(0, serial_close(pipeFds[0]));
    EXPECT_EQ(0, serial_close(pipeFds[1]));
}

TEST_F(UartPeripheralTest, BytesAreTracedOnlyAtDebug2)
{
    struct Case
    {
        Logger::log_level_t level;
        std::string trace;
    };
    // Written bytes appear in square brackets and read bytes in angle brackets, one line for each
    // call, in the order of the calls.
    const Case cases[] = {
        { Logger::kDebug2, "[5a a6]\n<5a a6>\n" },
        { Logger::kDebug, "" },
        { Logger::kInfo, "" },
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.level);
        OpenUart &line = open();
        // The level of the previous round is still in force while the line is reopened, so
        // whatever that logged is dropped before the new level is set.
        logger().clear();
        logger().setFilterLevel(c.level);
        const Bytes ping = { 0x5A, 0xA6 };
        EXPECT_EQ(kStatus_Success, line.write(ping.data(), 2));
        EXPECT_EQ(ping, pty().readMaster(2, kArrivalBoundMs));
        ASSERT_TRUE(pty().writeMaster(ping));
        uint8_t buffer[2];
        EXPECT_EQ(kStatus_Success, line.read(buffer, 2, nullptr, 0));
        EXPECT_EQ(c.trace, logger().text());
    }
}
// --- the USB latency timer

// A sysfs tree of its own in a temporary folder, which the serial layer reads
// instead of /sys while it lives.
class FakeSysfs
{
public:
    // The folder is a member and exists before this body runs, so the root points to a real
    // directory from the start.
    FakeSysfs() { serial_set_sysfs_root(m_dir.path()); }
    // The body runs before the folder is deleted, so the serial layer is back on its default root
    // before the tree disappears.
    ~FakeSysfs() { serial_set_sysfs_root(""); }
    // The root is one setting for the whole process. A copy would reset it on its own destruction
    // while the first object was still in use.
    FakeSysfs(const FakeSysfs &) = delete;
    FakeSysfs &operator=(const FakeSysfs &) = delete;

    // The latency_timer file of the USB serial device `name`, holding `content`.
    std::string setTimer(const std::string &name, const std::string &content)
    {
        const std::string folder = m_dir.path() + "/bus/usb-serial/devices/" + name;
        std::filesystem::create_directories(folder);
        testsupport::writeFile(folder + "/latency_timer", content);
        return folder + "/latency_timer";
    }
    std::string file(const std::string &name) const { return m_dir.file(name); }

private:
    testsupport::TempDir m_dir;
};

std::string baseName(const std::string &path)
{
    // Without a slash rfind() gives npos, and adding 1 wraps to 0, so the whole string is
    // returned. "/dev/pts/3" gives "3".
    return path.substr(path.rfind('/') + 1);
}

TEST(SerialLatencyTimer, IsReadFromTheUsbSerialDeviceTheBaseNameNames)
{
    FakeSysfs sysfs;
    const std::string ttyUsb0 = sysfs.setTimer("ttyUSB0", "16\n");
    sysfs.setTimer("ttyUSB1", "1\n");
    sysfs.setTimer("ttyUSB2", "fast\n");
    // A by-id name is a link to the device node, whose name sysfs knows.
    testsupport::writeFile(sysfs.file("ttyUSB0"), "");
    // The link's own name has no entry in the fake tree, so 16 can only be found by following the
    // link to ttyUSB0.
    ASSERT_EQ(0, symlink(sysfs.file("ttyUSB0").c_str(), sysfs.file("usb-FTDI_FT232R_A1B2C3-if00-port0").c_str()));

    struct Case
    {
        std::string port;
        int timerMs;
        std::string sysfsFile;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", 16, ttyUsb0},
        {sysfs.file("usb-FTDI_FT232R_A1B2C3-if00-port0"), 16, ttyUsb0},
        {"/dev/ttyUSB1", 1, sysfs.file("bus/usb-serial/devices/ttyUSB1/latency_timer")},
        // Not a number, no such device, no USB serial adapter at all.
        {"/dev/ttyUSB2", -1, ""},
        {"/dev/ttyUSB9", -1, ""},
        {"/dev/ttyS0", -1, ""},
        {"/dev/", -1, ""},
    };
    for (const Case &c : cases)
    {
        // A new string for each case, so the expected empty name on failure is not hidden by a
        // path from the case before.
        std::string file;
        EXPECT_EQ(c.timerMs, serial_usb_latency_timer(c.port.c_str(), &file)) << c.port;
        EXPECT_EQ(c.sysfsFile, file) << c.port;
    }
    // The file name is optional: a caller that wants only the timer may pass null.
    EXPECT_EQ(16, serial_usb_latency_timer("/dev/ttyUSB0", nullptr));
}

TEST(SerialLatencyTimer, TheSysfsRootIsSlashSysUnlessSetOtherwise)
{
    // The environment decides the default only when the test run was given one.
    const char *fromEnvironment = getenv("NAVRIX_SYSFS_ROOT");
    // A variable that is set but empty counts as not set.
    const std::string standard = fromEnvironment && *fromEnvironment ? fromEnvironment : "/sys";
    EXPECT_EQ(standard, serial_sysfs_root());
    serial_set_sysfs_root("/tmp/elsewhere");
    EXPECT_EQ("/tmp/elsewhere", serial_sysfs_root());
    // An empty root brings the default back. Leaving the other path in place would affect later
    // tests in the same process.
    serial_set_sysfs_root("");
    EXPECT_EQ(standard, serial_sysfs_root());
}

TEST(SerialLatencyTimer, SpeedupIsTheTimerOverTheWireTimeOfAPacketExchange)
{
    // The wire time is rounded up to whole milliseconds and the division drops the remainder:
    // 57600 baud needs 6.9 ms, taken as 7, and 16 / 7 gives 2. The result does not fall below 1:
    // at 9600 baud 16 / 42 would be 0. A timer of 0 or -1 gives 1 as well, meaning nothing to
    // gain.
    const struct
    {
        int timerMs;
        int speed;
        int speedup;
    } cases[] = {
        // 400 bits take 3.5 ms at 115200 baud, 4 whole milliseconds: 16 / 4.
        { 16, 115200, 4 },
        { 16, 57600, 2 },   // 7 ms on the wire
        { 16, 230400, 8 },  // 2 ms
        { 16, 3000000, 16 }, // under 1 ms: the timer is all that counts
        { 2, 3000000, 2 },
        { 16, 38400, 1 },   // 11 ms: not even twice as fast
        { 16, 9600, 1 },    // the wire is slower than the timer
        { 1, 3000000, 1 },
        { 0, 115200, 1 },
        { -1, 115200, 1 },
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.speedup, serial_latency_speedup(c.timerMs, c.speed)) << c.timerMs << " ms at " << c.speed;
    }
}

TEST_F(UartPeripheralTest, AdapterWithASlowLatencyTimerIsWarnedAboutWhenTheGainIsWorthIt)
{
    struct Case
    {
        std::string timer;
        long speed;
        bool warns;
    };
    const Case cases[] = {
        {"16\n", 115200, true},
        {"1\n", 115200, false},
        {"16\n", 9600, false},
    };
    for (const Case &c : cases)
    {
        FakeSysfs sysfs;
        // The entry is named after the slave's last path part, which makes the pseudo-terminal
        // look like a USB adapter to the serial layer.
        const std::string file = sysfs.setTimer(baseName(pty().slavePath()), c.timer);
        logger().clear();
        // Opening is the whole action here, as the constructor is what gives the warning.
        open(c.speed);
        // The text is written for the one case that warns: 16 ms at 115200 baud, where the speedup
        // is 16 / 4, hence 4x. Another warning case would need its own numbers.
        const std::string warning = "Warning: " + pty().slavePath() +
                                    " has a USB latency timer of 16 ms; each packet waits for it. Set it to 1 (echo 1 > " +
                                    file + ") for up to 4x faster transfers\n";
        if (c.warns)
        {
            EXPECT_TRUE(logger().contains(Logger::kWarning, warning)) << logger().text();
        }
        else
        {
            EXPECT_EQ("", logger().text()) << c.timer << " at " << c.speed;
        }
        // Closed while this round's fake tree still exists; the tree is removed at the end of the
        // loop body.
        closeUart();
    }
}
} // namespace
