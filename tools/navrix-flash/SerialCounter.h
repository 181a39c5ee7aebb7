// --serial-number: where each board's serial number comes from, and the word it is
// written as into the board's image. A number is given at most once, whatever
// happens to the processes that take numbers from one source.
#ifndef NAVRIX_FLASH_SERIALCOUNTER_H
#define NAVRIX_FLASH_SERIALCOUNTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvo/FirmwareImage.h"

namespace navrixflash
{
// A source of serial numbers shared by every process that takes from it.
class SerialNumberSource
{
public:
    virtual ~SerialNumberSource() = default;

    // Refuses, with a finished message, a source that could not give a number.
    virtual void check() = 0;
    // A number no take() has given before nor will give again. `orphans` receives
    // the numbers that earlier runs took and never settled (they ended before their
    // board's record was kept): spent, and to be recorded as such. Raises
    // std::runtime_error when no number could be taken; none is spent then.
    virtual uint32_t take(std::vector<uint32_t> &orphans) = 0;
    // The number's record is kept: it need not be recovered as an orphan.
    virtual void settle(uint32_t number) = 0;
};

// The file form: a counter file holding one line, the next number to give, in
// decimal. Beside it, FILE.lock is the lock every taker holds while it takes (flock;
// it is never renamed, unlike the counter, so all takers lock the same file), and
// FILE.taken.N marks number N as taken by a live run, which holds a lock on the
// marker until the number's record is kept. A take:
//   lock, read N, create and lock FILE.taken.N and sync the folder, write N+1 to
//   FILE.tmp, sync it, rename it over FILE, sync the folder, unlock;
// so a run that dies before the rename leaves N to be given again (nothing was
// spent), and one that dies after it leaves a marker no live process locks, which
// the next take reports as an orphan. A failed write (a full disk) raises before
// the rename: the number is not handed out.
class CounterFile : public SerialNumberSource
{
public:
    // The points of a take, in order; the seam is asked before each one.
    enum class Step
    {
        Lock,
        Read,
        Mark,
        WriteTemporary,
        SyncTemporary,
        Rename,
        SyncFolder,
        Unlock,
    };
    // Returns 0 to go on, or an errno for the step to fail with as the system's
    // call would have. Tests stop or fail a take at each step through it.
    using StepSeam = std::function<int(Step)>;

    explicit CounterFile(const std::string &path, StepSeam seam = StepSeam());
    ~CounterFile() override;

    void check() override;
    uint32_t take(std::vector<uint32_t> &orphans) override;
    void settle(uint32_t number) override;

private:
    int stepFails(Step step) const;
    uint32_t readNext() const;
    void collectOrphans(uint32_t next, std::vector<uint32_t> &orphans);
    void markTaken(uint32_t number);
    void advance(uint32_t next) const;
    std::string markerPath(uint32_t number) const;

    std::string m_path;
    std::string m_folder;
    std::string m_name;
    StepSeam m_seam;
    // The markers of the numbers this process took and has not settled, locked.
    std::vector<std::pair<uint32_t, int>> m_markers;
};

// --serial-number FILE:ADDRESS or URI:ADDRESS, split at the last colon (a path and
// a URI may hold colons). Empty on success, else the finished message, which shows
// a URI's password masked.
std::string parseSerialNumberOption(const std::string &value, std::string &where, uint32_t &address);

// Why the serial-number word cannot go at `address` in `image`: empty when it can.
// The word must be 4-aligned and lie where the image has no bytes or only erased
// ones (0xFF).
std::string serialWordProblem(const orvo::FirmwareImage &image, uint32_t address);

// `image` with the 32-bit little-endian word `value` at `address` (a place
// serialWordProblem accepts).
orvo::FirmwareImage withSerialWord(const orvo::FirmwareImage &image, uint32_t address, uint32_t value);

// Writes `value` little-endian over the word at `address` in whichever segment holds it.
void patchSerialWord(std::vector<orvo::ImageSegment> &segments, uint32_t address, uint32_t value);
} // namespace navrixflash

#endif
