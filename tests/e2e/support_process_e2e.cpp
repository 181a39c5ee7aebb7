// The tests' own way of running a program: it must end when the program does, even
// when the program leaves a daemon behind that closed its standard output (a
// server a test starts, a terminal multiplexer), or every such test waits out its
// whole bound.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "Process.h"

namespace
{
TEST(RunProcess, EndsWhenTheProgramDoesThoughADaemonItLeftRunsOn)
{
    const testsupport::ProcessResult result = testsupport::runProcess(
        {"/bin/sh", "-c", "sleep 120 </dev/null >/dev/null 2>&1 & echo $!"}, 20000);
    const pid_t daemon = static_cast<pid_t>(std::stol(result.out.empty() ? "0" : result.out));
    if (daemon > 0)
    {
        ::kill(daemon, SIGKILL);
    }
    EXPECT_FALSE(result.timedOut) << "the daemon held a copy of the output pipes";
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_GT(daemon, 0) << result.out;
}
} // namespace
