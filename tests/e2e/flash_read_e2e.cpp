// navrix-flash --read and what it writes into: a regular file replaced whole, a
// device, FIFO or standard output written in place as the bytes come, a symlink
// followed, and every refusal that needs no target made before the target is reached.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"
#include "TestText.h"

using namespace testsupport;

namespace
{
typedef std::vector<std::string> Words;

// The user a root test run drops to, so that file permissions hold as for a real user.
const uid_t kNobody = 65534;

bool isRegularFile(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The far end of a FIFO, opened before navrix-flash opens its own so that its open
// finds a reader, and read on a thread of its own until the writer closes its end.
class FifoReader
{
public:
    explicit FifoReader(const std::string &path)
    {
        if (::mkfifo(path.c_str(), 0600) == 0)
        {
            // Linux reports no hang-up on a FIFO that never had a writer, so the
            // thread waits for navrix-flash's open instead of ending at once.
            m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (m_fd >= 0)
        {
            m_thread = std::thread([this] { run(); });
        }
    }
    ~FifoReader()
    {
        finish();
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    bool ready() const { return m_fd >= 0; }
    // Everything read, once the writer has closed its end or the bound ran out.
    const std::string &finish()
    {
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        return m_bytes;
    }

private:
    void run()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            struct pollfd ready = {m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 200) <= 0)
            {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
            if (n > 0)
            {
                m_bytes.append(buffer, static_cast<size_t>(n));
            }
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            {
                return;
            }
        }
    }

    int m_fd = -1;
    std::thread m_thread;
    std::string m_bytes;
};

class ReadTest : public ::testing::Test
{
protected:
    // 64 KiB of flash holding known bytes, so that what arrives can be told from erased flash.
    void SetUp() override
    {
        m_flash = testsupport::randomBytes(0x10000, 41);
        ASSERT_TRUE(stateWithFlash("state"));
    }

    // A state folder for a simulated target whose flash holds those bytes.
    bool stateWithFlash(const std::string &name) const
    {
        if (::mkdir(m_dir.file(name).c_str(), 0700) != 0)
        {
            return false;
        }
        testsupport::writeFile(m_dir.file(name + "/flash.bin"), std::string(m_flash.begin(), m_flash.end()));
        return true;
    }

    static bool startTarget(SimTarget &target, const Words &extra = {})
    {
        Words args = {"--flash", "0x0,0x10000,0x1000"};
        args.insert(args.end(), extra.begin(), extra.end());
        return target.start(args);
    }

    void startTarget() { ASSERT_TRUE(startTarget(m_target)); }

    static Words readArgsOn(const SimTarget &target, const std::string &path, const Words &options)
    {
        Words args = {NAVRIX_FLASH_BIN, "-p", target.port() + ",115200", "--read", path};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    Words readArgs(const std::string &path, const Words &options = {"--address", "0x8000", "--size", "64"}) const
    {
        return readArgsOn(m_target, path, options);
    }

    ProcessResult read(const std::string &path, const Words &options = {"--address", "0x8000", "--size", "64"})
    {
        return testsupport::runProcess(readArgs(path, options), 120000, m_dir.path());
    }

    // The flash's bytes from `address`, as a raw read returns them.
    std::string flashBytes(size_t address, size_t count) const
    {
        return std::string(m_flash.begin() + static_cast<long>(address),
                           m_flash.begin() + static_cast<long>(address + count));
    }

    // Nothing reached the target: not even the first ping.
    bool targetUntouched() const { return !contains(m_target.events(), "ping") && !contains(m_target.events(), "command"); }

    TempDir m_dir;
    SimTarget m_target{SIMTARGET_BIN, m_dir.file("state")};
    std::vector<uint8_t> m_flash;
};

//
// Devices, FIFOs and standard output: written in place, as the bytes come
//

TEST_F(ReadTest, AFullDeviceFailsTheReadAndStaysADevice)
{
    // A node of the kernel's full device (1:7) in the test's own folder, not the system's.
    const std::string node = m_dir.file("full");
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    startTarget();
    ProcessResult run = read(node);
    EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "Error: cannot write '" + node + "': No space left on device")) << run.err;
    EXPECT_FALSE(contains(run.out, "Read 64 bytes")) << run.out;
    struct stat info;
    ASSERT_EQ(0, ::lstat(node.c_str(), &info));
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the node is still the device, not a file put in its place";
    EXPECT_FALSE(exists(node + ".part"));
}

TEST_F(ReadTest, AFifoGetsTheBytesInPlace)
{
    startTarget();
    const std::string fifo = m_dir.file("pipe");
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ready());
    ProcessResult run = read(fifo, {"--address", "0x8000", "--size", "0x1000"});
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "Read 4096 bytes from 0x00008000-0x00008fff")) << run.out;
    EXPECT_TRUE(flashBytes(0x8000, 0x1000) == reader.finish()) << reader.finish().size() << " bytes came";
    struct stat info;
    ASSERT_EQ(0, ::lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO stays a FIFO";
}

// "-" is standard output: the bytes alone go there, the report to standard error.
TEST_F(ReadTest, DashWritesTheBytesToStandardOutputAsTheFileWouldHoldThem)
{
    startTarget();
    struct Case
    {
        const char *format;
        const char *file;
    };
    const Case cases[] = {{"bin", "back.bin"}, {"ihex", "back.hex"}, {"srec", "back.srec"}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.format);
        const Words options = {"--address", "0x8000", "--size", "1000", "--format", c.format};
        ProcessResult streamed = read("-", options);
        ASSERT_EQ(0, streamed.exitStatus) << streamed.err;
        EXPECT_TRUE(contains(streamed.err, "Read 1000 bytes from 0x00008000-0x000083e7")) << streamed.err;
        EXPECT_TRUE(contains(streamed.err, "into standard output")) << streamed.err;
        ProcessResult whole = read(m_dir.file(c.file), options);
        ASSERT_EQ(0, whole.exitStatus) << whole.err;
        EXPECT_TRUE(testsupport::readFile(m_dir.file(c.file)) == streamed.out)
            << "not the same text, streamed; " << streamed.out.size() << " bytes came";
    }
    EXPECT_TRUE(flashBytes(0x8000, 1000) == testsupport::readFile(m_dir.file("back.bin")));
}

TEST_F(ReadTest, AStandardOutputThatTakesNothingFailsTheRead)
{
    startTarget();
    for (const testsupport::LostSink &sink : testsupport::lostSinks())
    {
        SCOPED_TRACE(sink.label);
        ProcessResult run = testsupport::runProcess(
            testsupport::throughShell(sink.redirections, readArgs("-"), m_dir.file("no-reader")), 60000, m_dir.path());
        EXPECT_EQ(1, run.exitStatus) << run.err;
        EXPECT_TRUE(contains(run.err, "Error: cannot write standard output: ")) << run.err;
        EXPECT_TRUE(contains(run.err, "standard output got only the first 0 of 64 bytes")) << run.err;
        EXPECT_FALSE(contains(run.err, "Read 64 bytes")) << run.err;
    }
}

TEST_F(ReadTest, DashAndJsonWouldShareStandardOutputAndAreRefused)
{
    ProcessResult run = testsupport::runProcess({NAVRIX_FLASH_BIN, "-p", "/dev/null-port", "-j", "--read", "-"});
    EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "--read - writes the bytes to standard output")) << run.err;
    EXPECT_EQ("", run.out);
}

//
// Symlinks: followed, never replaced
//

TEST_F(ReadTest, ASymlinkIsFollowedAndTheFileItNamesReplacedInItsFolder)
{
    startTarget();
    ASSERT_EQ(0, ::mkdir(m_dir.file("elsewhere").c_str(), 0755));
    struct Case
    {
        const char *name;
        const char *link;
        const char *target; // relative to the link's folder, as ln -s makes it
        bool targetExists;
    };
    const Case cases[] = {
        {"to an existing file", "current.bin", "elsewhere/old.bin", true},
        {"to a file to be made", "dangling.bin", "elsewhere/new.bin", false},
        {"through a second link", "chain.bin", "current.bin", true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string link = m_dir.file(c.link);
        const std::string named = m_dir.file(std::string(c.link) == "chain.bin" ? "elsewhere/old.bin" : c.target);
        if (c.targetExists)
        {
            testsupport::writeFile(named, "old content");
        }
        ASSERT_EQ(0, ::symlink(c.target, link.c_str()));
        ProcessResult run = read(link);
        ASSERT_EQ(0, run.exitStatus) << run.out << run.err;
        struct stat info;
        ASSERT_EQ(0, ::lstat(link.c_str(), &info));
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
        EXPECT_TRUE(isRegularFile(named));
        EXPECT_TRUE(flashBytes(0x8000, 64) == testsupport::readFile(named));
        EXPECT_FALSE(exists(link + ".part"));
        EXPECT_FALSE(exists(named + ".part"));
    }
}

TEST_F(ReadTest, AReplacedFileKeepsItsPermissions)
{
    startTarget();
    // A dump kept private stays private; 0000 is a mode too (root may still write it).
    const mode_t modes[] = {0600, 0640, 0000};
    for (mode_t mode : modes)
    {
        SCOPED_TRACE(mode);
        if (mode == 0000 && ::geteuid() != 0)
        {
            continue;
        }
        const std::string file = m_dir.file("secret-" + std::to_string(mode) + ".bin");
        testsupport::writeFile(file, "old content");
        ASSERT_EQ(0, ::chmod(file.c_str(), mode));
        ProcessResult run = read(file);
        ASSERT_EQ(0, run.exitStatus) << run.out << run.err;
        EXPECT_TRUE(flashBytes(0x8000, 64) == testsupport::readFile(file));
        struct stat info;
        ASSERT_EQ(0, ::stat(file.c_str(), &info));
        EXPECT_EQ(mode, info.st_mode & 07777) << std::oct << (info.st_mode & 07777);
    }
}

//
// Refused before the target is reached
//

TEST_F(ReadTest, WhatNeedsNoTargetIsRefusedBeforeAnyByteGoesToIt)
{
    startTarget();
    ASSERT_EQ(0, ::mkdir(m_dir.file("folder").c_str(), 0755));
    testsupport::writeFile(m_dir.file("plain"), "");
    ASSERT_EQ(0, ::mkfifo(m_dir.file("no-reader").c_str(), 0600));
    struct Case
    {
        const char *name;
        std::string path;
        const char *error;
    };
    const Case cases[] = {
        {"a folder that does not exist", m_dir.file("no-such-dir/x.bin"),
         "Error: cannot create '%s': No such file or directory"},
        {"a file for a folder", m_dir.file("plain/x.bin"), "Error: cannot create '%s': Not a directory"},
        {"a folder", m_dir.file("folder"), "Error: cannot write '%s': Is a directory"},
        {"a FIFO nobody reads", m_dir.file("no-reader"), "Error: cannot write '%s': No such device or address"},
        {"a name that promises ELF", m_dir.file("back.elf"),
         "Error: --read writes bin, ihex or srec files; '%s' names an ELF file"},
        {"a name that promises a secure-boot file", m_dir.file("back.sb"),
         "Error: --read writes bin, ihex or srec files; '%s' names a secure-boot file"},
        {"an extension in capitals", m_dir.file("BACK.AXF"),
         "Error: --read writes bin, ihex or srec files; '%s' names an ELF file"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessResult run = read(c.path);
        EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
        char expected[512];
        std::snprintf(expected, sizeof(expected), c.error, c.path.c_str());
        EXPECT_TRUE(contains(run.err, expected)) << run.err;
        EXPECT_FALSE(exists(c.path + ".part"));
    }
    EXPECT_TRUE(targetUntouched()) << m_target.events();
}

// As root every file is writable, so the user's case is run as an unprivileged one:
// a forked child drops to nobody and runs navrix-flash, passing back what it saw.
class UnprivilegedRead : public ReadTest
{
protected:
    // False (and the test skipped) when this process can neither be nor become nobody.
    bool runAsNobody(const Words &argv, ProcessResult &result)
    {
        if (::geteuid() != 0)
        {
            result = testsupport::runProcess(argv, 120000, m_dir.path());
            return true;
        }
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
        {
            return false;
        }
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close(pipeFds[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            {
                ::_exit(77);
            }
            const ProcessResult run = testsupport::runProcess(argv, 120000, m_dir.path());
            const std::string message = std::to_string(run.exitStatus) + "\n" + std::to_string(run.out.size()) + "\n" +
                                        run.out + run.err;
            size_t done = 0;
            while (done < message.size())
            {
                const ssize_t n = ::write(pipeFds[1], message.data() + done, message.size() - done);
                if (n <= 0)
                {
                    ::_exit(1);
                }
                done += static_cast<size_t>(n);
            }
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string message;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
        {
            message.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        }
        ::close(pipeFds[0]);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            return false;
        }
        const size_t first = message.find('\n'), second = message.find('\n', first + 1);
        result.exitStatus = std::stoi(message.substr(0, first));
        const size_t outSize = std::stoul(message.substr(first + 1, second - first - 1));
        result.out = message.substr(second + 1, outSize);
        result.err = message.substr(second + 1 + outSize);
        return true;
    }

    // A folder nobody may write in, inside the test's folder, which nobody may pass through.
    std::string sharedFolder()
    {
        const std::string folder = m_dir.file("shared");
        EXPECT_EQ(0, ::chmod(m_dir.path().c_str(), 0711));
        EXPECT_EQ(0, ::mkdir(folder.c_str(), 0777));
        EXPECT_EQ(0, ::chmod(folder.c_str(), 0777));
        return folder;
    }
};

TEST_F(UnprivilegedRead, AFileTheUserMayNotWriteIsRefusedBeforeConnecting)
{
    startTarget();
    // Were the port closed to nobody, a run that connects first would fail for that.
    ASSERT_EQ(0, ::chmod(m_target.port().c_str(), 0666));
    const std::string folder = sharedFolder();
    const std::string file = folder + "/readonly.bin";
    testsupport::writeFile(file, "old content");
    ASSERT_EQ(0, ::chmod(file.c_str(), 0444));

    ProcessResult run;
    if (!runAsNobody(readArgs(file), run))
    {
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    }
    EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "Error: cannot write '" + file + "': Permission denied")) << run.err;
    EXPECT_EQ("old content", testsupport::readFile(file));
    struct stat info;
    ASSERT_EQ(0, ::stat(file.c_str(), &info));
    EXPECT_EQ(0444u, info.st_mode & 07777);
    EXPECT_FALSE(exists(file + ".part"));
    EXPECT_TRUE(targetUntouched()) << m_target.events();
}

TEST_F(UnprivilegedRead, AFolderTheUserMayNotWriteIsRefusedBeforeConnecting)
{
    startTarget();
    ASSERT_EQ(0, ::chmod(m_target.port().c_str(), 0666));
    sharedFolder();
    const std::string closed = m_dir.file("shared/closed");
    ASSERT_EQ(0, ::mkdir(closed.c_str(), 0755));
    const std::string file = closed + "/back.bin";

    ProcessResult run;
    if (!runAsNobody(readArgs(file), run))
    {
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    }
    EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "Error: cannot create '" + file + "': Permission denied")) << run.err;
    EXPECT_TRUE(targetUntouched()) << m_target.events();
}

//
// SIGINT during the read
//

TEST_F(ReadTest, SigintCutsTheReadAndSaysWhatTheOutputHolds)
{
    const std::string file = m_dir.file("kept.bin");
    testsupport::writeFile(file, "old content");
    const std::string fifo = m_dir.file("pipe");
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ready());
    struct Case
    {
        const char *name;
        std::string path;
    };
    const Case cases[] = {{"an existing file", file}, {"a FIFO", fifo}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // A target of its own for each run, as a cut read leaves the last one mid-phase;
        // its slow line keeps the read of 64 KiB going for seconds.
        const std::string state = "state-" + std::to_string(&c - cases);
        ASSERT_TRUE(stateWithFlash(state));
        SimTarget target(SIMTARGET_BIN, m_dir.file(state));
        ASSERT_TRUE(startTarget(target, {"--baud", "115200"}));
        BackgroundProcess process;
        ASSERT_TRUE(process.start(readArgsOn(target, c.path, {"--address", "0x0", "--size", "0x10000"}),
                                  m_dir.file("flash.err")));
        ASSERT_TRUE(target.waitForEvent("data-sent")) << "the read never began";
        process.signal(SIGINT);
        process.drain(30000);
        EXPECT_EQ(130, process.wait(30000));
        const std::string err = testsupport::readFile(m_dir.file("flash.err"));
        EXPECT_FALSE(contains(err, "programmed")) << "a read programs nothing: " << err;
        if (c.path == file)
        {
            EXPECT_TRUE(contains(err, "Error: interrupted by SIGINT; the read was cut short and '" + file +
                                          "' was not written (it is kept as it was)"))
                << err;
            EXPECT_EQ("old content", testsupport::readFile(file));
            EXPECT_FALSE(exists(file + ".part"));
        }
        else
        {
            const std::string got = reader.finish();
            EXPECT_GT(got.size(), 0u);
            EXPECT_LT(got.size(), 0x10000u);
            EXPECT_TRUE(flashBytes(0, got.size()) == got) << "the first bytes of the flash";
            EXPECT_TRUE(contains(err, "Error: interrupted by SIGINT; the read was cut short and '" + fifo +
                                          "' got only the first " + std::to_string(got.size()) + " of 65536 bytes"))
                << err;
        }
    }
}
} // namespace

// A board that goes away mid-read: the run names the read it cut and how far it
// got, and says what the output holds, as a stop by signal does; a read programs
// nothing, so it is the transport's error, not a board of unknown content.
TEST_F(ReadTest, ADeviceThatGoesAwayMidReadNamesTheReadAndWhatTheOutputHolds)
{
    const std::string file = m_dir.file("back.bin");
    testsupport::writeFile(file, "old content");
    // A slow line keeps the read of 64 KiB going long enough to cut it.
    ASSERT_TRUE(startTarget(m_target, {"--baud", "115200"}));
    BackgroundProcess process;
    Words args = readArgs(file, {"--address", "0x0", "--size", "0x10000"});
    args.insert(args.begin() + 3, {"-t", "4294967295"});
    ASSERT_TRUE(process.start(args, m_dir.file("flash.err")));
    ASSERT_TRUE(m_target.waitForEvent("data-sent")) << "the read never began";
    // The simulated target's end of the pseudo-terminal goes, as an unplugged adapter does.
    m_target.kill();

    EXPECT_EQ(1, process.wait(30000)) << "the longest time-out there is: only the hang-up ends the run";
    const std::string err = testsupport::readFile(m_dir.file("flash.err"));
    const std::string lead =
        "Error: serial device " + m_target.port() + " went away during read-memory at 0x00000000 after ";
    const size_t at = err.find(lead);
    ASSERT_NE(std::string::npos, at) << err;
    const unsigned long got = std::stoul(err.substr(at + lead.size()));
    EXPECT_LT(got, 0x10000u) << err;
    EXPECT_TRUE(contains(err, " of 65536 bytes; '" + file + "' was not written (it is kept as it was)\n")) << err;
    EXPECT_EQ("old content", testsupport::readFile(file));
}
