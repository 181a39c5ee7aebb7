// --log: the record of every board a run started, one JSON object per line, kept so
// that a crash or a power cut loses at most the boards in progress, never a finished
// board's record, and never leaves a line that breaks the next reader.
#ifndef NAVRIX_FLASH_BOARDRECORD_H
#define NAVRIX_FLASH_BOARDRECORD_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace navrixflash
{
struct StageRecord
{
    std::string name;
    // Finished; a stage cut short has its bytes and seconds so far.
    bool done = false;
    double seconds = 0;
    uint64_t bytes = 0;
};

// What became of a board's serial number.
enum class SerialNumberState
{
    None,
    // In the board's flash, read back equal (or written, with --no-verify).
    Programmed,
    // Taken for the board, which did not pass: never given again.
    Spent,
};

// One board's record. Empty texts stand for null: not known, or not a USB device.
// The unlock key is no field of it, nor of anything it is made from.
struct BoardRecord
{
    std::string time;
    std::string host;
    std::string port;
    // "0403:6001" and the USB serial number, when the port is a USB device.
    std::string usbVendorProduct;
    std::string usbSerialNumber;
    std::string uniqueId;
    std::string version;
    std::string imageFile;
    uint64_t imageSize = 0;
    std::string imageSha256;
    bool hasSerialNumber = false;
    uint32_t serialNumber = 0;
    SerialNumberState serialNumberState = SerialNumberState::None;
    std::vector<StageRecord> stages;
    // "passed", "failed", "refused", "pulled", or "abandoned" for a number a run took
    // and ended without recording.
    std::string result;
    // The run's own result word (as in its -j document) and its error message.
    std::string detail;
    std::string error;
    // An abandoned number has no run whose status it could give.
    bool hasExitStatus = true;
    int exitStatus = 0;

    // The record as one line of JSON, with its line end.
    std::string toJsonLine() const;
};

// The current time in ISO 8601 with milliseconds and the local zone
// ("2027-01-04T07:31:39.123+01:00").
std::string isoTimeNow();
std::string hostName();
// The unique device id's words as hex digits joined by '-' ("0013A5C7-4E2B9F10").
std::string uniqueIdText(const std::vector<uint32_t> &words);

// Where records are kept. Raises std::runtime_error (a finished message) when a
// record could not be kept.
class BoardLog
{
public:
    virtual ~BoardLog() = default;
    virtual void append(const BoardRecord &record) = 0;
    // Whether the board with `uniqueId` has a passed record; `time` receives the
    // latest one's.
    virtual bool findPassed(const std::string &uniqueId, std::string &time) = 0;
    // Names the log in messages.
    virtual std::string name() const = 0;
    // Where the last append kept its record when the log itself could not take it
    // (a database out of reach), for it to be sent later; empty when the log took it.
    virtual std::string spooledIn() const { return std::string(); }
};

// The file form: records appended with O_APPEND, each in a single write() followed
// by fdatasync, so that processes appending to one file never interleave and a
// record is on the disk before the next board is told done. A record that follows
// a torn last line (a write cut short by a crash or a full disk) starts on a line
// of its own, so only the torn line itself fails to parse. The look at the last
// line and the write are made under an exclusive flock on the log, so that a record
// another process is writing is not taken for a torn one.
class FileBoardLog : public BoardLog
{
public:
    // The one write of a record; tests cut it short as a crash would.
    using Writer = std::function<ssize_t(int fd, const void *bytes, size_t count)>;

    // Opens (creates) the file; raises std::runtime_error when it cannot.
    explicit FileBoardLog(const std::string &path, Writer writer = Writer());
    ~FileBoardLog() override;

    void append(const BoardRecord &record) override;
    bool findPassed(const std::string &uniqueId, std::string &time) override;
    std::string name() const override { return "'" + m_path + "'"; }

private:
    bool endsInLineEnd() const;

    std::string m_path;
    Writer m_writer;
    int m_fd;
};

} // namespace navrixflash

#endif
