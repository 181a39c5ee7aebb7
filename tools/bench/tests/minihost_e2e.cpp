// The minimal serial host against the simulated target: what the benchmark compares
// navrix with must itself move the bytes exactly, and fail loudly when it cannot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "SimTarget.h"
#include "TestBytes.h"

using namespace testsupport;

namespace
{
TEST(MiniHost, WritesAFileAndReadsTheSameBytesBack)
{
    TempDir dir;
    SimTarget target(SIMTARGET_BIN, dir.file("state"));
    // Fresh, erased flash, as the benchmark uses it.
    ASSERT_TRUE(target.start({"--flash", "0x0,0x200000,0x1000"}));
    // Not a multiple of a packet, so the last data frame is a short one.
    std::string image;
    for (int i = 0; i < 1000; ++i)
    {
        image += static_cast<char>((i * 7 + 3) & 0xFF);
    }
    testsupport::writeFile(dir.file("image.bin"), image);

    const ProcessResult wrote = runProcess({MINIHOST_BIN, target.port(), "write", "0x10000", dir.file("image.bin")});
    EXPECT_EQ(wrote.exitStatus, 0) << wrote.err;
    EXPECT_EQ(wrote.err, "");
    const ProcessResult read =
        runProcess({MINIHOST_BIN, target.port(), "read", "0x10000", "1000", dir.file("back.bin")});
    EXPECT_EQ(read.exitStatus, 0) << read.err;
    const std::string back = testsupport::readFile(dir.file("back.bin"));
    ASSERT_EQ(back.size(), image.size());
    EXPECT_TRUE(back == image) << "the bytes read back differ from those written";
}

TEST(MiniHost, ARefusedCommandEndsWithOneLineAndStatusOne)
{
    TempDir dir;
    SimTarget target(SIMTARGET_BIN, dir.file("state"));
    ASSERT_TRUE(target.start());
    // Far past the simulated memory: the target refuses the read (memory range invalid).
    const ProcessResult read =
        runProcess({MINIHOST_BIN, target.port(), "read", "0xF0000000", "16", dir.file("back.bin")});
    EXPECT_EQ(read.exitStatus, 1);
    EXPECT_EQ(read.err, "minihost: response tag 0xa3 with status 10200\n");
}

TEST(MiniHost, CommandLineErrors)
{
    TempDir dir;
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string usage =
        "usage: minihost PORT write ADDRESS FILE\n       minihost PORT read ADDRESS COUNT FILE\n";
    const Case cases[] = {
        {{}, 2, usage},
        {{"/dev/null", "write", "0x1000"}, 2, usage},
        {{"/dev/null", "erase", "0x1000", "16", "x"}, 2, usage},
        {{dir.file("none"), "write", "0x1000", "x"}, 1,
         "minihost: cannot open " + dir.file("none") + ": No such file or directory\n"},
        {{"/dev/null", "write", "0x1000", "x"}, 1, "minihost: cannot configure /dev/null: Inappropriate ioctl for device\n"},
    };
    for (const Case &c : cases)
    {
        std::vector<std::string> argv = {MINIHOST_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult result = runProcess(argv);
        EXPECT_EQ(result.exitStatus, c.status) << c.err;
        EXPECT_EQ(result.err, c.err);
    }
}
} // namespace
