/*
 * Hands out 32-bit serial numbers from a counter file shared by processes, and places such a
 * number as four bytes in a firmware image. check() tests the file without taking anything; take()
 * works under an flock, returns a number and adopts abandoned ones; settle() then drops the marker
 * of either kind. The open, locked markers are kept in m_markers, while what other processes see
 * lives in the folder and in the locks. The address functions stand apart: parseSerialNumberOption
 * splits the option, serialWordProblem vets the address, and withSerialWord or patchSerialWord
 * writes the word.
 */
#include "SerialCounter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "orvo/UniqueFd.h"
#include "orvo/utils.h"
#include "PgConnection.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
// The counter is a line of at most ten digits; anything longer is not one.
const size_t kMaxCounterBytes = 64;
// One past the largest 32-bit number, so 4294967296. In the counter it is legal and means that
// 4294967295 has been given; in serialWordProblem it is the end of the address space.
const uint64_t kNumberLimit = uint64_t(UINT32_MAX) + 1;
const char kMarkerInfix[] = ".taken.";

// The words go between "cannot take a serial number:" and the quoted counter path in take()'s
// message, which is why several end in a preposition.
const char *stepWords(CounterFile::Step step)
{
    switch (step)
    {
        case CounterFile::Step::Lock:
            return "locking";
        case CounterFile::Step::Read:
            return "reading";
        case CounterFile::Step::Mark:
            return "marking the number taken in";
        case CounterFile::Step::WriteTemporary:
            return "writing the next number beside";
        case CounterFile::Step::SyncTemporary:
            return "syncing the next number beside";
        case CounterFile::Step::Rename:
            return "renaming the next number over";
        case CounterFile::Step::SyncFolder:
            return "syncing the folder of";
        case CounterFile::Step::Unlock:
            return "unlocking";
    }
    return "";
}

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// Makes names created or renamed in the folder survive a power loss, which an fsync of the file
// alone does not promise. Returns 0 or the errno, read before `dir` closes.
int syncFolder(const std::string &folder)
{
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::fsync(dir.get()) != 0)
    {
        return errno;
    }
    return 0;
}

// Digits, and one line end after them.
bool parseCounter(std::string text, uint64_t &next)
{
    if (!text.empty() && text.back() == '\n')
    {
        text.pop_back();
    }
    // The length test comes before stoull: ten digits fit 64 bits, so the conversion cannot throw.
    // "42\n" gives 42; an empty text, a sign, a space or "42\r\n" is refused.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        return false;
    }
    next = std::stoull(text);
    // kNumberLimit itself passes here; readNext and markerNumber each turn it away themselves.
    return next <= kNumberLimit;
}

// A marker's number from its file name; false for any other file.
bool markerNumber(const std::string &fileName, const std::string &prefix, uint32_t &number)
{
    if (fileName.compare(0, prefix.size(), prefix) != 0)
    {
        return false;
    }
    uint64_t value = 0;
    // The comma expression sets `number` only after both tests have passed: for the counter
    // serial.txt, "serial.txt.taken.41" gives 41, while "serial.txt.taken.4294967296" leaves it
    // alone.
    return parseCounter(fileName.substr(prefix.size()), value) && value < kNumberLimit &&
           (number = static_cast<uint32_t>(value), true);
}

// The exclusive lock of a live process; true once this one holds it.
bool lockIfFree(int fd)
{
    int result;
    // LOCK_NB makes a held marker fail at once instead of waiting for its run to end; only an
    // interrupted call is repeated.
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
    {
    }
    return result == 0;
}
} // namespace

CounterFile::CounterFile(const std::string &path, StepSeam seam) : m_path(path), m_seam(std::move(seam))
{
    const size_t slash = path.rfind('/');
    // A bare "serial.txt" gives the folder ".", "/serial.txt" gives "/", and "line/serial.txt"
    // gives "line".
    m_folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
}

CounterFile::~CounterFile()
{
    // Markers not settled stay: their numbers are spent, and the next take reports them.
    for (const std::pair<uint32_t, int> &marker : m_markers)
    {
        ::close(marker.second);
    }
}

int CounterFile::stepFails(Step step) const
{
    return m_seam ? m_seam(step) : 0;
}

std::string CounterFile::markerPath(uint32_t number) const
{
    return m_path + kMarkerInfix + std::to_string(number);
}

// Takes no lock and creates nothing: readNext raises for an unreadable, malformed or used-up
// counter, and the number it returns is dropped.
void CounterFile::check()
{
    (void)readNext();
    // take() creates files beside the counter and renames over it, which needs write permission on
    // the folder rather than on the counter.
    if (::access(m_folder.c_str(), W_OK) != 0)
    {
        throw std::runtime_error(format_string("Error: cannot write beside the serial-number counter '%s': %s",
                                               m_path.c_str(), std::strerror(errno)));
    }
}

uint32_t CounterFile::readNext() const
{
    const UniqueFd file(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
    {
        throw std::runtime_error(format_string("Error: cannot read the serial-number counter '%s': %s", m_path.c_str(),
                                               std::strerror(errno)));
    }
    // The buffer is far larger than a valid line, so extra text in the file is read too and makes
    // parseCounter refuse it, rather than being cut off unseen.
    std::string text(kMaxCounterBytes + 1, '\0');
    ssize_t got;
    while ((got = ::read(file.get(), &text[0], text.size())) < 0 && errno == EINTR)
    {
    }
    if (got < 0)
    {
        throw std::runtime_error(format_string("Error: cannot read the serial-number counter '%s': %s", m_path.c_str(),
                                               std::strerror(errno)));
    }
    text.resize(static_cast<size_t>(got));
    uint64_t next = 0;
    if (!parseCounter(text, next))
    {
        throw std::runtime_error(format_string("Error: the serial-number counter '%s' must hold one line: the next "
                                               "number to give, in decimal (0 to 4294967295)",
                                               m_path.c_str()));
    }
    if (next == kNumberLimit)
    {
        throw std::runtime_error(format_string("Error: the serial-number counter '%s' has given every 32-bit number",
                                               m_path.c_str()));
    }
    return static_cast<uint32_t>(next);
}

// Markers no live process holds: below the counter, numbers a run took and never
// settled, which this process adopts (locked) until their record is kept; at or
// above it, what a run left that died before its rename, which spent nothing.
void CounterFile::collectOrphans(uint32_t next, std::vector<uint32_t> &orphans)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(m_folder.c_str()));
    // A folder that cannot be listed yields no orphans and does not stop the take.
    if (!dir)
    {
        return;
    }
    const std::string prefix = m_name + kMarkerInfix;
    std::vector<uint32_t> numbers;
    while (dirent *entry = ::readdir(dir.get()))
    {
        uint32_t number = 0;
        if (markerNumber(entry->d_name, prefix, number))
        {
            numbers.push_back(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    for (uint32_t number : numbers)
    {
        // An flock belongs to the open file, so a second open of this object's own marker would
        // look held like anyone else's. Numbers already in m_markers are passed over, and an
        // adopted orphan is not reported twice.
        const bool ours = std::any_of(m_markers.begin(), m_markers.end(),
                                      [number](const std::pair<uint32_t, int> &m) { return m.first == number; });
        if (ours)
        {
            continue;
        }
        const int marker = ::open(markerPath(number).c_str(), O_RDWR | O_CLOEXEC);
        struct stat status;
        // A marker settled between the listing and the lock is gone from the folder.
        const bool free = marker >= 0 && lockIfFree(marker) && ::fstat(marker, &status) == 0 && status.st_nlink != 0;
        // With the counter at 42, free markers 40 and 42 part ways: 40 was spent, so it is
        // reported and its descriptor stays open to hold the lock; 42 was not, so its file is
        // removed. A marker that another run holds is only closed.
        if (free && number < next)
        {
            orphans.push_back(number);
            m_markers.emplace_back(number, marker);
            continue;
        }
        if (free)
        {
            ::unlink(markerPath(number).c_str());
        }
        if (marker >= 0)
        {
            ::close(marker);
        }
    }
}

void CounterFile::markTaken(uint32_t number)
{
    // O_EXCL is not needed: collectOrphans has already removed a free marker of this number, and
    // one that is held makes the lock fail.
    const int marker = ::open(markerPath(number).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (marker < 0 || !lockIfFree(marker))
    {
        const int error = errno;
        if (marker >= 0)
        {
            ::close(marker);
        }
        throw std::system_error(error, std::generic_category());
    }
    m_markers.emplace_back(number, marker);
}

// `orphans` is appended to, and may hold numbers even when the take then raises. They stay adopted
// in m_markers, so a later take on this object does not report them again.
uint32_t CounterFile::take(std::vector<uint32_t> &orphans)
{
    Step step = Step::Lock;
    const auto fail = [&](int error) {
        return std::runtime_error(format_string("Error: cannot take a serial number: %s '%s' failed: %s; no number "
                                                "was given",
                                                stepWords(step), m_path.c_str(), std::strerror(error)));
    };
    // Moves `step` on before asking the seam, so that a real failure further down is reported
    // under the right step as well.
    const auto check = [&](Step next) {
        step = next;
        if (const int error = stepFails(step))
        {
            throw fail(error);
        }
    };
    check(Step::Lock);
    // Held until `lock` leaves scope, so the return and every throw below release it alike.
    UniqueFd lock(::open((m_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    int locked = -1;
    // Waits for another taker instead of failing. `locked` stays -1 when the open failed, and
    // errno is then the open's.
    while (lock.valid() && (locked = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    if (!lock.valid() || locked != 0)
    {
        throw fail(errno);
    }
    check(Step::Read);
    const uint32_t number = readNext();
    // Has to come before markTaken, so that a free marker left for this same number is cleared
    // first.
    collectOrphans(number, orphans);
    const std::string temporary = m_path + ".tmp";
    try
    {
        check(Step::Mark);
        try
        {
            markTaken(number);
        }
        catch (const std::system_error &error)
        {
            throw fail(error.code().value());
        }
        // The marker must be on disk before the counter moves on. Otherwise a power loss could
        // keep the new counter but lose the marker, and the spent number would never be reported.
        if (const int error = syncFolder(m_folder))
        {
            throw fail(error);
        }
        check(Step::WriteTemporary);
        const UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        // The sum is made in 64 bits for the last number: 4294967295 is followed by 4294967296,
        // which readNext reports as used up, where 32 bits would wrap to 0 and give old numbers
        // again.
        if (!file.valid() || !utils::write_all(file.get(), std::to_string(uint64_t(number) + 1) + "\n"))
        {
            throw fail(errno);
        }
        check(Step::SyncTemporary);
        // Contents before name: a rename that reached the disk first could leave an empty counter
        // after a power loss.
        if (::fsync(file.get()) != 0)
        {
            throw fail(errno);
        }
        check(Step::Rename);
        // The point of no return. rename replaces the counter in one step, so a reader without the
        // lock, such as check(), finds the old line or the new one and never half of one.
        if (::rename(temporary.c_str(), m_path.c_str()) != 0)
        {
            throw fail(errno);
        }
    }
    catch (const std::runtime_error &)
    {
        // Nothing was spent: the counter still holds the number.
        ::unlink(temporary.c_str());
        // markTaken adds its entry last, so this tells whether it got that far. If its lock
        // failed, another process holds the marker and the file must stay.
        if (!m_markers.empty() && m_markers.back().first == number)
        {
            ::unlink(markerPath(number).c_str());
            ::close(m_markers.back().second);
            m_markers.pop_back();
        }
        throw;
    }
    // From here the number is spent; a failure leaves its marker to this process,
    // and after it to whichever take finds it: the number is never given again.
    check(Step::SyncFolder);
    if (const int error = syncFolder(m_folder))
    {
        throw fail(error);
    }
    check(Step::Unlock);
    return number;
}

// Serves numbers from take() and adopted orphans alike; a number this object does not hold is
// ignored.
void CounterFile::settle(uint32_t number)
{
    for (auto marker = m_markers.begin(); marker != m_markers.end(); ++marker)
    {
        if (marker->first == number)
        {
            // Gone from the folder before the lock goes, so that no take sees it free.
            ::unlink(markerPath(number).c_str());
            ::close(marker->second);
            m_markers.erase(marker);
            return;
        }
    }
}

std::string parseSerialNumberOption(const std::string &value, std::string &where, uint32_t &address)
{
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0 || !utils::stringtoui(value.substr(colon + 1), address))
    {
        return format_string("Error: %s is not valid for option --serial-number (FILE:ADDRESS, e.g. "
                             "serial.txt:0x7000, or postgresql://...:ADDRESS).\n",
                             maskedUri(value).c_str());
    }
    where = value.substr(0, colon);
    return std::string();
}

std::string serialWordProblem(const FirmwareImage &image, uint32_t address)
{
    // 0xFFFFFFFC is the last address let through: plus 4 it equals kNumberLimit exactly, a sum
    // that would wrap to 0 in 32 bits.
    if (address % 4 != 0 || uint64_t(address) + 4 > kNumberLimit)
    {
        return format_string("Error: --serial-number: the address 0x%08x is not a multiple of 4; the serial number "
                             "is a 32-bit word",
                             address);
    }
    for (const ImageSegment &segment : image.segments())
    {
        for (uint64_t at = address; at < uint64_t(address) + 4; ++at)
        {
            // Tested byte by byte, as a segment may hold only part of the word: for the address
            // 0x7000, a segment ending at 0x7002 has its two bytes tested and the other two count
            // as free.
            if (at >= segment.address && at < segment.end() && segment.data[at - segment.address] != 0xFF)
            {
                return format_string("Error: --serial-number: the word at 0x%08x would overwrite the image's own "
                                     "byte at 0x%08llx; give an address the image leaves free or erased (0xFF)",
                                     address, static_cast<unsigned long long>(at));
            }
        }
    }
    return std::string();
}

FirmwareImage withSerialWord(const FirmwareImage &image, uint32_t address, uint32_t value)
{
    std::vector<ImageSegment> segments = image.segments();
    FirmwareImage result;
    std::vector<uint8_t> word(4);
    for (int i = 0; i < 4; ++i)
    {
        // Lowest byte first: 0x12345678 becomes 78 56 34 12.
        word[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The bytes of the word that no segment holds go in as bytes of their own.
    std::vector<bool> placed(4, false);
    for (ImageSegment &segment : segments)
    {
        for (uint64_t i = 0; i < 4; ++i)
        {
            const uint64_t at = address + i;
            if (at >= segment.address && at < segment.end())
            {
                segment.data[at - segment.address] = word[i];
                placed[i] = true;
            }
        }
        result.add(segment.address, segment.data);
    }
    for (uint32_t i = 0; i < 4; ++i)
    {
        if (!placed[i])
        {
            result.add(uint64_t(address) + i, &word[i], 1);
        }
    }
    // `result` began empty, so the format and the notes have to be carried over as well as the
    // segments.
    result.setFormat(image.format());
    for (const std::string &note : image.notes())
    {
        result.addNote(note);
    }
    return result;
}

void patchSerialWord(std::vector<ImageSegment> &segments, uint32_t address, uint32_t value)
{
    // Works in place and keeps each segment's size; bytes of the word that lie in no segment are
    // skipped, where withSerialWord adds them.
    for (ImageSegment &segment : segments)
    {
        for (uint64_t i = 0; i < 4; ++i)
        {
            const uint64_t at = address + i;
            if (at >= segment.address && at < segment.end())
            {
                segment.data[at - segment.address] = static_cast<uint8_t>(value >> (8 * i));
            }
        }
    }
}
} // namespace navrixflash
