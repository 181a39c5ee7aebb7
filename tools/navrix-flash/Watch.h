// navrix-flash --watch: programs every board that appears, each as it appears and
// each in a process of its own (as a gang target), once per plug-in, until SIGINT or
// SIGTERM; then a summary. Events come from BoardEvents, boards are picked by
// BoardMatch, and each board's way is kept by BoardTracker.
#ifndef NAVRIX_FLASH_WATCH_H
#define NAVRIX_FLASH_WATCH_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BoardEvents.h"
#include "FlashOptions.h"
#include "orvo/TransportFactory.h"

namespace navrixflash
{
// A node that could not be opened is tried again after this long.
const uint64_t kReopenMs = 1000;
// How long a board's child pings before giving up when --wait names no time: a
// board that has just been plugged in may still be starting its bootloader.
const uint32_t kWatchAnswerSeconds = 10;

// Each board's way from plug-in to pull-out: waiting to be opened (and retried when
// it cannot be), running, done until it goes away. A board is programmed once per
// plug-in: one that is done is not started again until it has gone and come back.
class BoardTracker
{
public:
    enum class State
    {
        Waiting,
        Running,
        Done,
    };

    // A node that appeared; false when it is no new plug-in (it never went away).
    bool appeared(const BoardNode &board, uint64_t nowMs);
    // A node that went away; true when its board was running, which is then pulled.
    bool vanished(const std::string &node);
    // The nodes waiting whose time to be opened has come, by node.
    std::vector<std::string> due(uint64_t nowMs) const;
    // The earliest time a waiting node is due, or UINT64_MAX.
    uint64_t nextDueMs() const;
    void started(const std::string &node);
    void openFailed(const std::string &node, uint64_t nowMs);
    // The board's child ended. A board pulled meanwhile is forgotten, or waits again
    // when it came back while it ran.
    void finished(const std::string &node, uint64_t nowMs);

    bool known(const std::string &node) const { return m_boards.count(node) != 0; }
    State state(const std::string &node) const;
    // Went away while running.
    bool pulled(const std::string &node) const;
    const BoardNode &board(const std::string &node) const;
    unsigned openFailures(const std::string &node) const;

private:
    struct Entry
    {
        BoardNode board;
        State state = State::Waiting;
        uint64_t dueMs = 0;
        unsigned openFailures = 0;
        bool pulled = false;
        bool cameBack = false;
    };
    std::map<std::string, Entry> m_boards;
};

// How one board ended, for the summary.
struct WatchOutcome
{
    std::string port;
    // "passed", "failed", "refused" or "pulled".
    std::string result;
    int exitStatus = 0;
    double seconds = 0;
    // The spool that keeps the board's record while the log's database is out of
    // reach; empty when the log took it.
    std::string recordSpool;
};

// The words of the summary: passed, failed (by result, as the board log has them),
// the mean and worst time per board, the exit status.
struct WatchSummary
{
    std::vector<WatchOutcome> boards;
    int signal = 0;

    // 0 when every board passed (also when none came), else the worst status.
    int exitStatus() const;
    std::string text() const;
    std::string json() const;
};

// The result word of a board's run: "passed" only for status 0, "pulled" for one
// that went away while it ran and did not pass, "refused" for status 2.
std::string watchResult(int exitStatus, bool pulled);

// What a pulled board's content is, by the stage it was pulled in.
std::string pulledDetail(const std::string &stage);

// The whole watch; returns the exit status.
int runWatch(const FlashSettings &settings, orvo::TransportFactory &transports);
} // namespace navrixflash

#endif
