/*
 * Carries out one run against a target in its bootloader: programming an image, comparing an image
 * with the board, reading memory out to a file, or sending a secure-boot file. run() calls
 * steps(), which hands over to one sequence for the chosen mode, and turns what that sequence
 * throws into an exit status and an error text. The sequences share m_report as working state:
 * early steps put the image, the target's ranges and the plan there, and later ones read them, so
 * the order of the steps matters. Commands go to the target through inject(), and their first
 * response value decides how the run goes on. m_stage and m_monitor keep the place the work has
 * reached, so that a lost link can be told with an address.
 */
#include "Flasher.h"

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <iostream>

#include "Checksums.h"
#include "ImageFacts.h"
#include "ImageWriter.h"
#include "Interrupt.h"
#include "PortList.h"
#include "MemoryTransfer.h"
#include "orvo/Command.h"
#include "orvo/ControlCommands.h"
#include "orvo/MemoryCommands.h"
#include "orvo/PropertyCommands.h"
#include "orvo/Logging.h"
#include "orvo/serial.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
// The pause between two tries to reach a target that --wait waits for.
const int kWaitRetryMs = 200;

// Pads to eight digits but does not cut: the 64-bit argument lets a sum past the 32-bit range,
// such as 0x100000000, print with all nine digits.
std::string hex32(uint64_t value)
{
    return format_string("0x%08llx", static_cast<unsigned long long>(value));
}

// Both ends are inclusive: start 0x1000 with size 0x200 prints 0x00001000-0x000011ff. A size of 0
// would put the end one below the start, so callers with a RAM range that may be empty test for
// that first.
std::string span(uint64_t start, uint64_t size)
{
    return hex32(start) + "-" + hex32(start + size - 1);
}

// One line, without the line end some raisers put there.
std::string oneLine(std::string message)
{
    // Strips several line ends if there are several; a line end inside the message stays. An empty
    // message passes through, as back() is asked only after the empty test.
    while (!message.empty() && message.back() == '\n')
    {
        message.pop_back();
    }
    return message;
}

// The usual causes of a target that does not answer the first ping.
const char kPingHint[] = "Hint: check the port and its speed (-p NAME,SPEED), that the board is in its bootloader, "
                         "and the packet time-out (-t MS).";

// A target that falls silent in a write is named where it stopped: at the first
// byte it had not acknowledged, which is where a retry has to look.
FlashFailure stoppedDuringWrite(const ImageSegment &segment, uint32_t acknowledged)
{
    // For a segment at 0x8000 holding 0x400 bytes of which 0x180 were acknowledged, the message
    // names 0x00008180. The sum is done in 64 bits so that it cannot wrap.
    if (acknowledged < segment.data.size())
    {
        return FlashFailure(kFlashExit_NoResponse, "Error: the target stopped answering during write-memory at " +
                                                       hex32(uint64_t(segment.address) + acknowledged));
    }
    // With all bytes acknowledged, start plus count would name an address just past the segment,
    // so the message gives the segment's whole range instead.
    return FlashFailure(kFlashExit_NoResponse,
                        format_string("Error: the target stopped answering at the end of write-memory of %s: every "
                                      "byte was acknowledged, the final response never came",
                                      span(segment.address, segment.data.size()).c_str()));
}

// How many of the image's own bytes lie in the `count` bytes from `address`.
uint64_t imageBytesIn(const FirmwareImage &image, uint64_t address, uint64_t count)
{
    // Adds up the overlap of the range with each segment. A range of 0x10 bytes from 0x108 against
    // a segment of 0x10 bytes at 0x100 runs from 0x108 to 0x110 and counts 8.
    uint64_t bytes = 0;
    for (const ImageSegment &segment : image.segments())
    {
        const uint64_t first = std::max<uint64_t>(address, segment.address);
        // Both ends are exclusive and 64 bits wide, so a segment that reaches the top of the
        // 32-bit address space does not wrap to 0 and lose its overlap.
        const uint64_t end = std::min<uint64_t>(address + count, uint64_t(segment.address) + segment.data.size());
        // Where the range and the segment do not meet, end lies at or below first; the test keeps
        // the unsigned subtraction from wrapping to a huge count.
        bytes += end > first ? end - first : 0;
    }
    return bytes;
}

// The first response value is the command's status. A response without values counts as no
// response, so callers need not test for an empty list before they judge a command.
status_t firstStatus(const Command &command)
{
    const uint32_vector_t *values = command.getResponseValues();
    return values->empty() ? kStatus_NoResponse : static_cast<status_t>(values->at(0));
}
} // namespace

void Flasher::Monitor::onProgress(uint64_t done, uint64_t total)
{
    // Stored before the interrupt check, which may throw: the handlers that count what got through
    // read it from done() afterwards, and would miss this last step if the order were turned
    // round.
    m_done = done;
    throwIfInterrupted();
    m_line.onProgress(done, total);
    if (m_listener != nullptr)
    {
        m_listener->onProgress(done, total);
    }
}

// Without an enter or leave sequence m_lineTransports stays null, and openConnection() then uses
// the plain transports. Members are initialised in the order the class declares them, so m_clock
// has to be declared ahead of m_progress, which takes it here.
Flasher::Flasher(const FlashSettings &settings, TransportFactory &transports, ModemLinesOf linesOf)
    : m_settings(settings), m_transports(transports),
      m_lineTransports(settings.enter.empty() && settings.leave.empty()
                           ? nullptr
                           : new ModemLineTransports(transports, settings.enter, std::move(linesOf))),
      m_clock(transports.clock()), m_progress(STDERR_FILENO, m_clock), m_monitor(m_progress),
      m_bootloader(), m_report()
{
    // Quiet runs lose only the drawn line: m_monitor goes on counting, as the report and the error
    // messages depend on its count.
    m_progress.setEnabled(!settings.quiet);
    m_report.imagePath = settings.imagePath;
    m_report.dryRun = settings.dryRun;
    m_report.verifyWanted = settings.verify;
}

// Returns the exit status, which m_report holds too. The handlers for the particular failures
// stand before the one for std::exception, because the first handler that matches is the one that
// runs.
int Flasher::run()
{
    try
    {
        steps();
    }
    catch (const FlashFailure &failure)
    {
        m_report.exitStatus = failure.exitStatus();
        m_report.error = oneLine(failure.what());
    }
    catch (const LinkLostError &lost)
    {
        // Reached by a loss that no step has turned into a FlashFailure, such as one while the
        // target's properties are read. programSteps() converts a loss during its board work and
        // therefore sets this flag itself.
        m_lineLost = true;
        m_report.exitStatus = kFlashExit_Error;
        m_report.error = oneLine(lost.what());
    }
    catch (const std::exception &e)
    {
        m_report.exitStatus = kFlashExit_Error;
        m_report.error = oneLine(e.what());
    }
    // The progress line shares standard error with the messages below, so it is taken away before
    // they are printed.
    m_progress.clear();
    // The last acknowledgement reaches the target before the report comes out.
    m_bootloader.reset();
    // Runs after a failed run as well as a good one, and only once the bootloader object is gone,
    // so the lines are not moved under a connection still in use. Its error turns a success into a
    // failure but does not replace an earlier error, which says more about the board.
    const std::string leaveError = leaveTarget();
    if (!leaveError.empty() && m_report.exitStatus == kFlashExit_Success)
    {
        // The board has its image but was not taken out of its bootloader as asked.
        m_report.exitStatus = kFlashExit_Error;
        m_report.error = leaveError;
    }
    // Comes when the exit status and error are settled, but for the check of standard output at
    // the end, and before anything of the outcome is printed.
    keepRecord();
    if (!m_report.error.empty())
    {
        std::fprintf(stderr, "%s\n", m_report.error.c_str());
    }
    if (!m_report.hint.empty())
    {
        std::fprintf(stderr, "%s\n", m_report.hint.c_str());
    }
    // When an earlier error kept its place in the report, the leave error is told here as a second
    // line. When it became the report's error it has been printed above, and the comparison keeps
    // it from appearing twice.
    if (!leaveError.empty() && m_report.error != leaveError)
    {
        std::fprintf(stderr, "%s\n", leaveError.c_str());
    }
    // The JSON document is printed for failed runs too, with their status and error in it; the
    // plain outcome is for successes only.
    if (m_settings.json)
    {
        std::cout << m_report.toJson() << std::flush;
    }
    else if (m_report.exitStatus == kFlashExit_Success && talks())
    {
        printOutcome();
    }
    if (!m_report.recordSpool.empty() && talks())
    {
        say("Board record: kept in the spool '%s' until the board log's database answers again.\n",
            m_report.recordSpool.c_str());
    }
    // Has to stay last, after the final output, and ahead of the return, since it may change the
    // exit status that is returned.
    checkStandardOutput();
    return m_report.exitStatus;
}

// Output that never arrived (a reader that went away, a full disk) leaves the
// board's work as it is, done or never begun, but is no success: it is told on
// standard error, as the write that failed may lie long before the end.
void Flasher::checkStandardOutput()
{
    // The JSON goes out through std::cout and the spoken lines through stdio, so both are flushed
    // and both are asked. ferror() also remembers a write that failed earlier, which a flush that
    // works now would hide.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && std::cout.good())
    {
        return;
    }
    std::fprintf(stderr, "%s\n", kLostOutput);
    // A run that has failed already keeps its own status and error; lost output only takes away a
    // success.
    if (m_report.exitStatus == kFlashExit_Success)
    {
        m_report.exitStatus = kFlashExit_Error;
        m_report.error = kLostOutput;
    }
}

// Programming is the default branch, so a mode without a case of its own here would erase and
// write the board. A new mode needs its case.
void Flasher::steps()
{
    switch (m_settings.mode)
    {
        case FlashMode::SecureBoot:
            secureBootSteps();
            break;
        case FlashMode::Read:
            readSteps();
            break;
        case FlashMode::VerifyOnly:
            verifyOnlySteps();
            break;
        default:
            programSteps();
            break;
    }
}

// The image is loaded before connect(), so a file that cannot be used is refused without reaching
// the board. readTarget() precedes printImage() because it may move a raw binary to its final
// address, and planUnlock() precedes plan(), which plans for the flash as the key will leave it.
void Flasher::programSteps()
{
    openProductionFiles();
    loadImage();
    checkSerialWord();
    connect();
    readTarget();
    readBoardIdentity();
    refuseReprogram();
    printImage();
    placeSerialWord();
    planUnlock();
    plan();
    planRun();
    printPlan();
    // A dry run has connected and read the target by now, so a plan the target does not allow has
    // already thrown. It ends before the serial number is taken and before the first command that
    // changes the board.
    if (m_settings.dryRun)
    {
        return;
    }
    takeSerialNumber();
    try
    {
        touchBoard();
    }
    catch (const LinkLostError &lost)
    {
        // lostMidway() makes a FlashFailure of the loss, and run()'s handler for that type does
        // not set the flag, so it is set here before the type changes.
        m_lineLost = true;
        throw lostMidway(lost);
    }
}

// verify() throws on a difference, so a board that failed its comparison is neither reset nor
// started. Apart from write(), each step returns at once when the settings or the plan do not ask
// for it, so the sequence needs no conditions here.
void Flasher::touchBoard()
{
    unlock();
    erase();
    write();
    verify();
    resetTarget();
    startApplication();
}

// The board as it is against the image, byte for byte: nothing erased or written.
void Flasher::verifyOnlySteps()
{
    m_report.mode = "verify-only";
    loadImage();
    connect();
    readMemoryMap();
    // The sector size must be known before placeRawBinary(), which hands the whole target
    // description to rawBinaryStart(). Images that carry their own addresses, or were given one,
    // need neither step.
    if (placesRawBinary())
    {
        m_report.target.sectorSize = readProperty(kProperty_FlashSectorSize, 1, false)[0];
        placeRawBinary();
    }
    printImage();
    // Must precede planComparison(), which takes a segment that is not in flash to be in RAM
    // without testing it again.
    placeForComparison();
    // With a key the run goes on to planUnlock() instead. The test stands before the plan is
    // printed, so no plan is announced that cannot be carried out.
    if (m_report.target.secure && m_settings.unlockKey.empty())
    {
        throw FlashFailure(kFlashExit_Refused, "Error: the target's flash is secured and cannot be read; unlock it "
                                               "first with --unlock-key FILE");
    }
    planUnlock();
    say("Plan: %sread the image's %llu bytes back and compare; nothing is erased or written\n",
        m_report.plan.unlock ? "unlock the flash with the key, " : "",
        static_cast<unsigned long long>(m_report.image.byteCount()));
    // Fills the same plan fields that a programming run gets from makePlan(), which lets verify()
    // serve both modes unchanged.
    planComparison();
    unlock();
    verify();
}

// The reads of a comparison: one per segment, joined with the next one in the same
// memory when the gap between them is short, as one read costs more than a few
// bytes more in it, and reading changes nothing.
void Flasher::planComparison()
{
    // Segments ending at 0x1100 and starting at 0x1800 leave a gap of 0x700, or 1792 bytes, and
    // share one read; a start at 0x2200 would leave 4352 bytes and begin a new one.
    const uint64_t kJoinedGapBytes = 4096;
    const TargetMemory &target = m_report.target;
    const std::vector<ImageSegment> &segments = m_report.image.segments();
    FlashPlan &plan = m_report.plan;
    for (size_t i = 0; i < segments.size(); ++i)
    {
        const ImageSegment &segment = segments[i];
        const MemoryRange &home = target.flash.contains(segment.address, segment.data.size()) ? target.flash
                                                                                               : target.ram;
        // Points into plan.writes, so it is good only until the push_back below, which may move
        // the vector's elements. Nothing uses it after that.
        PlannedWrite *last = plan.writes.empty() ? nullptr : &plan.writes.back();
        // The test of the last read against this segment's home keeps a read from running out of
        // flash into RAM even if the two lie close together. The subtraction is a gap only while
        // the segments come in ascending order of address.
        if (last && home.contains(last->readBack.start, last->readBack.size) &&
            segment.address - last->readBack.end() <= kJoinedGapBytes)
        {
            last->segmentCount += 1;
            // Stretches the read to this segment's end, gap included. With a read of 0x100 bytes
            // at 0x1000 and a segment of 0x80 bytes at 0x1180, the new size is 0x1200 - 0x1000 =
            // 0x200.
            last->readBack.size = segment.end() - last->readBack.start;
            continue;
        }
        PlannedWrite read;
        // An index into the image's segment list. verify() walks segmentCount entries from here to
        // find which bytes of the read belong to the image.
        read.firstSegment = i;
        read.segmentCount = 1;
        read.readBack.start = segment.address;
        read.readBack.size = segment.data.size();
        plan.writes.push_back(read);
    }
    // Summed in a pass of its own, because a read may still grow while later segments are joined
    // to it. The gaps count too, since they are transferred, and verify() uses the sum as its
    // progress total.
    for (const PlannedWrite &read : plan.writes)
    {
        plan.readBackBytes += read.readBack.size;
    }
}

// Unlike a programming run, the reserved regions may be compared: reading them
// changes nothing, and a board read back whole includes them.
void Flasher::placeForComparison() const
{
    const TargetMemory &target = m_report.target;
    for (const ImageSegment &segment : m_report.image.segments())
    {
        const uint64_t count = segment.data.size();
        // A segment must lie whole in one of the two memories; one that starts in flash and ends
        // in RAM is refused. The first misfit ends the run, before any memory is read back.
        if (!target.flash.contains(segment.address, count) && !target.ram.contains(segment.address, count))
        {
            throw FlashFailure(kFlashExit_Error,
                               format_string("Error: image segment %s lies outside the target's flash (%s) and RAM "
                                             "(%s); there is nothing to compare it with",
                                             span(segment.address, count).c_str(),
                                             span(target.flash.start, target.flash.size).c_str(),
                                             target.ram.empty() ? "none"
                                                                : span(target.ram.start, target.ram.size).c_str()));
        }
    }
}

// connect() and unlock() call this directly and leave m_stage untouched. That is what lets
// lostMidway() tell a loss before the erase, when no stage has a name yet, from one after it.
void Flasher::tellStage(const char *stage)
{
    if (m_stageListener != nullptr)
    {
        m_stageListener->onStage(stage);
    }
}

// Notes where a lost link will be said to have happened, so it has to be called before the command
// is sent. The name is kept as a pointer, which is why callers pass string literals. phaseOffset
// is the number of bytes the phase had moved before this piece began.
void Flasher::enter(const char *name, uint32_t address, bool transfer, uint64_t phaseOffset)
{
    // Each erase region and segment enters its stage again; a listener hears of a new stage once.
    if (m_stage.name == nullptr || std::strcmp(m_stage.name, name) != 0)
    {
        tellStage(name);
    }
    m_stage.name = name;
    m_stage.address = address;
    m_stage.transfer = transfer;
    m_stage.phaseOffset = phaseOffset;
}

FlashFailure Flasher::lostMidway(const LinkLostError &lost) const
{
    // Before the erase the board is as it was and a lost port is a transport error
    // like any other; from the erase on, its flash may hold anything.
    if (m_stage.name == nullptr)
    {
        return FlashFailure(kFlashExit_Error, lost.what());
    }
    uint64_t address = m_stage.address;
    // done() counts over the whole phase, while the address is that of the current piece. With a
    // second segment at 0x9000, an offset of 0x400 and 0x500 bytes done, the loss is placed at
    // 0x9100. The comparison keeps the unsigned difference from wrapping when nothing of this
    // piece has moved.
    if (m_stage.transfer && m_monitor.done() > m_stage.phaseOffset)
    {
        // The first byte the target had not acknowledged.
        address += m_monitor.done() - m_stage.phaseOffset;
    }
    const std::string message = oneLine(lost.what());
    const std::string stage = m_stage.name;
    if (stage == "reset" || stage == "execute")
    {
        // The image was verified, but whether the target took the reset or the jump is unknown.
        return FlashFailure(kFlashExit_NoResponse, message + " during " + stage + ", after the image was verified");
    }
    return FlashFailure(kFlashExit_NoResponse,
                        format_string("%s during %s at %s; the target's flash content is unknown", message.c_str(),
                                      m_stage.name, hex32(address).c_str()));
}

// The file is read before connecting, so one that cannot be read ends the run without touching the
// board. No memory map is needed, as the addresses are the target's own business here.
void Flasher::secureBootSteps()
{
    m_report.mode = "secure-boot";
    // The target checks the file itself; nothing is read back.
    m_report.verifyWanted = false;
    m_secureBootFile = readSecureBootFile(m_settings.imagePath);
    say("Secure-boot file %s: %zu bytes\n", m_settings.imagePath.c_str(), m_secureBootFile.size());
    connect();
    // The security state is the one thing planUnlock() needs to know of the target; without a key
    // the property is not even asked for.
    if (!m_settings.unlockKey.empty())
    {
        m_report.target.secure = readSecurityState();
        m_report.hasTarget = true;
        planUnlock();
    }
    printSecureBootPlan();
    if (m_settings.dryRun)
    {
        return;
    }
    // Stands outside the try block: a link lost here has sent no byte of the file, so run()
    // reports it as a plain transport error and not as flash of unknown content.
    unlock();
    try
    {
        sendSecureBootFile();
    }
    catch (const LinkLostError &lost)
    {
        // The target may have applied part of the file: its flash is unknown now.
        throw FlashFailure(kFlashExit_NoResponse,
                           format_string("%s during receive-sb-file after %llu of %zu bytes; the target's flash "
                                         "content is unknown",
                                         oneLine(lost.what()).c_str(), static_cast<unsigned long long>(m_monitor.done()),
                                         m_secureBootFile.size()));
    }
    resetTarget();
}

void Flasher::readSteps()
{
    m_report.mode = "read";
    m_report.readPath = m_settings.readPath;
    // Everything about the output that needs no target is refused before it is reached.
    m_readOutput = ReadOutput::open(m_settings.readPath, m_settings.format);
    try
    {
        connect();
        readMemoryMap();
        if (!m_settings.hasAddress)
        {
            // The default read leaves out whole sectors, as a program run erases them.
            m_report.target.sectorSize = readProperty(kProperty_FlashSectorSize, 1, false)[0];
        }
        // Needs the memory map and, for the default range, the sector size, so it follows both. It
        // also comes before the security check, so a range that cannot be read is named even on a
        // secured target.
        const MemoryRange range = readRange();
        m_report.readAddress = range.start;
        m_report.readSize = range.size;
        // Only a read with neither address nor size claims to cover the flash, so only there is it
        // worth saying which parts are missing.
        if (!m_settings.hasAddress && !m_settings.hasSize)
        {
            m_report.readLeftOut = flashOutside(m_report.target, range);
        }
        if (m_report.target.secure && m_settings.unlockKey.empty())
        {
            throw FlashFailure(kFlashExit_Refused, "Error: the target's flash is secured and cannot be read; unlock "
                                                   "it first with --unlock-key FILE");
        }
        planUnlock();
        unlock();
        readBack();
    }
    catch (const FlashFailure &)
    {
        // A read programs nothing: what a stop leaves is the output, as it stands.
        if (interrupted())
        {
            // Replaces whatever failure the interrupt surfaced as by one that tells what has
            // become of the output. Without an interrupt the failure goes on unchanged.
            throw interruption("the read was cut short and " + m_readOutput->cut());
        }
        throw;
    }
}

void Flasher::loadImage()
{
    const std::vector<uint8_t> content = readImageFile(m_settings.imagePath);
    // The digest and size describe the file's bytes as they are on disk, not the parsed image, and
    // are worked out only when there is a log.
    if (m_log)
    {
        m_imageFileSize = content.size();
        m_imageSha256 = Sha256::hex(content);
    }
    m_report.image = readNamedImage(content);
    m_report.hasImage = true;
    // Taken now, while the file's content is at hand: the content is local to this method, and
    // planRun() needs the entry much later.
    m_elfEntry = imageElfEntry(content, m_report.image);
    // Later steps rely on this check: placeRawBinary() takes the image's first segment without
    // asking whether there is one.
    if (m_report.image.empty())
    {
        throw FlashFailure(kFlashExit_Error, "Error: the image '" + m_settings.imagePath + "' holds no bytes to program");
    }
    // Can be tested only after the file has been read, because with an automatic format the kind
    // of image is not known before.
    if (m_settings.hasAddress && m_report.image.format() != ImageFormat::Binary)
    {
        throw FlashFailure(kFlashExit_Error, format_string("Error: --address places raw binary images only; '%s' is %s",
                                                           m_settings.imagePath.c_str(),
                                                           formatName(m_report.image.format())));
    }
}

// With --format auto, a name that promises a format (app.hex) makes it required:
// a gzip file or a text named like records is refused with its first bad line,
// never programmed as raw bytes.
FirmwareImage Flasher::readNamedImage(const std::vector<uint8_t> &content) const
{
    // A raw binary without --address is read with the settings' address for the time being;
    // placeRawBinary() moves it once the target's flash is known.
    return readImageAsNamed(m_settings.imagePath, content, m_settings.format, m_settings.address);
}

void Flasher::connect()
{
    tellStage("connect");
    Peripheral::PeripheralConfigData config;
    m_settings.port.fillConfig(config);
    // Asks for a ping as part of opening the connection, so a silent target shows up here and not
    // at the first property read.
    config.ping = true;
    // The library's lines go to standard error, so -d and -V keep their traces with
    // -j too: standard output holds nothing but the report's one document.
    if (Logger *logger = Log::getLogger())
    {
        // Quiet wins over the level asked for, leaving only the library's errors.
        logger->setFilterLevel(m_settings.quiet ? Logger::kError : m_settings.logLevel);
    }
    try
    {
        if (m_settings.waitSeconds == 0)
        {
            openConnection(config);
        }
        else
        {
            waitForTarget(config);
        }
    }
    catch (const LinkLostError &)
    {
        // Passed on ahead of the handler below, so that a port that went away does not get the
        // hint about a wrong port or speed.
        throw;
    }
    catch (const std::runtime_error &failure)
    {
        // A wait that ran out arrives here with its own wording, which the hint's test does not
        // match; waitForTarget() has by then tested the last try's raw reason itself.
        noteSilentTarget(failure.what());
        throw;
    }
}

// A port that opened but never answered the ping is mostly a wrong port or speed, or
// a board not in its bootloader: the report says where to look.
void Flasher::noteSilentTarget(const char *reason)
{
    // Recognised by the start of the library's message, so a change of that wording would make the
    // hint disappear without any error.
    if (utils::starts_with(reason, "Error: Initial ping failure"))
    {
        m_report.hint = kPingHint;
    }
}

// With an enter or leave sequence the connection goes through the line transports, which were
// given the enter sequence and from which leaveTarget() takes the lines at the end. If the
// Bootloader constructor throws, m_bootloader and m_connected stay as they were, so
// waitForTarget() can simply call again.
void Flasher::openConnection(const Peripheral::PeripheralConfigData &config)
{
    TransportFactory &transports = m_lineTransports ? *m_lineTransports : m_transports;
    m_bootloader.reset(new Bootloader(config, transports));
    m_connected = true;
}

// The deadline is looked at only after a try, so the port is looked at at least once, and a try
// under way is not cut short when the time runs out.
void Flasher::waitForTarget(const Peripheral::PeripheralConfigData &config)
{
    const Clock::duration deadline = m_clock.now() + std::chrono::seconds(m_settings.waitSeconds);
    bool told = false;
    for (;;)
    {
        std::string why;
        // When the port is absent, portPresent() has filled in the reason, so the failure at the
        // deadline has a cause to name either way.
        if (portPresent(config, why))
        {
            try
            {
                openConnection(config);
                return;
            }
            catch (const FlashFailure &)
            {
                // The port is there but cannot serve (no modem lines): no try will change that.
                throw;
            }
            catch (const std::exception &e)
            {
                why = oneLine(e.what());
            }
        }
        // Asked in each round, so an interrupt ends the wait after the current try and not at the
        // deadline.
        throwIfInterrupted();
        // Said once, when the first try has not reached the target, however long that try took.
        if (!told && !m_settings.quiet)
        {
            std::fprintf(stderr, "waiting for the target on %s (up to %u s)\n",
                         m_settings.port.portLabel().c_str(), m_settings.waitSeconds);
            std::fflush(stderr);
        }
        told = true;
        const Clock::duration now = m_clock.now();
        if (now >= deadline)
        {
            // The last try's reason is the one that ends the wait.
            noteSilentTarget(why.c_str());
            // The reason goes in brackets inside a message that begins with "Error: " itself, so
            // that prefix and a final full stop are taken off: "Error: no reply." becomes "(no
            // reply)". The hint's test above has to see the reason first, as it matches the prefix
            // too.
            if (why.compare(0, 7, "Error: ") == 0)
            {
                why.erase(0, 7);
            }
            if (!why.empty() && why.back() == '.')
            {
                why.pop_back();
            }
            throw FlashFailure(kFlashExit_NoResponse, format_string("Error: the target did not answer within %u s "
                                                                    "(%s)",
                                                                    m_settings.waitSeconds, why.c_str()));
        }
        // Sleeps no longer than the time left. With 50 ms to go it sleeps 50 ms and not 200, and
        // the loop then makes one last try before it gives up.
        m_clock.sleep(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(kWaitRetryMs)));
    }
}

// A try on a port that is not there would print the serial layer's reason each time,
// and opening a port only to look could pulse its lines, so the path is only looked at.
bool Flasher::portPresent(const Peripheral::PeripheralConfigData &config, std::string &why) const
{
    // Fills in the reason only when it returns false. The caller passes an empty string and
    // overwrites it if the try itself fails.
    switch (config.peripheralType)
    {
        case Peripheral::kPeripheralType_Uart:
        case Peripheral::kPeripheralType_VantroUart:
            // A device file that exists but that the user may not read and write counts as absent
            // too, with the system's own words as the reason, and is looked at again in the next
            // round.
            if (::access(config.comPortName.c_str(), R_OK | W_OK) == 0)
            {
                return true;
            }
            why = config.comPortName + ": " + std::strerror(errno);
            return false;
        case Peripheral::kPeripheralType_Can:
            // The system call returns 0 when there is no interface of that name.
            if (::if_nametoindex(config.canDevice.c_str()) != 0)
            {
                return true;
            }
            why = "no CAN interface " + config.canDevice;
            return false;
        // Other kinds of connection have no name to look up beforehand, so each round goes
        // straight to a real try.
        default:
            return true;
    }
}

// Hands its error back as text, empty for success or nothing to do, because run() calls it outside
// its try block and has to weigh the error against an earlier one.
std::string Flasher::leaveTarget()
{
    if (m_settings.leave.empty())
    {
        return std::string();
    }
    // The pointer is set whenever a leave sequence is, as the constructor makes the line
    // transports for either sequence; the return above covers the case where it may be null.
    ModemLines *lines = m_lineTransports->lines();
    if (lines == nullptr)
    {
        // A port whose lines were refused has been reported as such already.
        return m_lineTransports->opened() ? std::string()
                                          : "Error: --leave was not run: the serial port could not be opened";
    }
    const std::string error =
        runLineSequence("--leave", m_settings.leave, *lines, m_clock, m_lineTransports->port());
    if (error.empty())
    {
        Log::debug("--leave: drove the lines of %s\n", m_lineTransports->port().c_str());
    }
    return error;
}

// The full reading for runs that compare or read. readTarget() is the programming run's
// counterpart, which asks for RAM only when a segment needs it.
void Flasher::readMemoryMap()
{
    readFlashRange();
    readRamRange();
    readProtection();
}

void Flasher::readFlashRange()
{
    TargetMemory &target = m_report.target;
    // Both flash properties are required: a target that does not know them ends the run, since no
    // later check could place anything without them.
    target.flash.start = readProperty(kProperty_FlashStartAddress, 1, false)[0];
    target.flash.size = readProperty(kProperty_FlashSizeInBytes, 1, false)[0];
}

// A target without RAM properties keeps an empty RAM range.
void Flasher::readRamRange()
{
    std::vector<uint32_t> start = readProperty(kProperty_RAMStartAddress, 1, true);
    std::vector<uint32_t> size = readProperty(kProperty_RAMSizeInBytes, 1, true);
    // One of the two without the other says nothing usable, so the range is set from both or left
    // empty.
    if (!start.empty() && !size.empty())
    {
        m_report.target.ram.start = start[0];
        m_report.target.ram.size = size[0];
    }
}

void Flasher::readProtection()
{
    TargetMemory &target = m_report.target;
    // The four words are the first and last address of the reserved flash, then the same for RAM.
    // Last addresses are inclusive: 0x0000 and 0x7fff stand for 0x8000 bytes.
    const std::vector<uint32_t> reserved = readProperty(kProperty_ReservedRegions, 4, true);
    if (!reserved.empty())
    {
        target.reservedFlash = MemoryRange::fromInclusive(reserved[0], reserved[1]);
        target.reservedRam = MemoryRange::fromInclusive(reserved[2], reserved[3]);
    }
    target.secure = readSecurityState();
    // Set after the reads above have got through, so a run that failed among them does not report
    // a half-known target.
    m_report.hasTarget = true;
}

// A target that does not know the property counts as not secured. unlock() and erase() call this
// again after their commands, to ask the target itself whether the security is gone.
bool Flasher::readSecurityState()
{
    const std::vector<uint32_t> security = readProperty(kProperty_FlashSecurityState, 1, true);
    return !security.empty() && security[0] != 0;
}

void Flasher::readTarget()
{
    readFlashRange();
    // A whole-flash erase needs it too: it keeps every sector a reserved region touches.
    if (m_settings.erase != EraseMode::None || placesRawBinary())
    {
        m_report.target.sectorSize = readProperty(kProperty_FlashSectorSize, 1, false)[0];
    }
    readProtection();
    // Needs the flash range, the sector size and the reserved region read above, and must come
    // before the loop below, which looks at the segments' final addresses.
    placeRawBinary();
    // RAM matters only to segments that are not in flash.
    for (const ImageSegment &segment : m_report.image.segments())
    {
        // One segment outside flash is reason enough to read the RAM range, and a second reading
        // would bring nothing new, hence the break.
        if (!m_report.target.flash.contains(segment.address, segment.data.size()))
        {
            readRamRange();
            break;
        }
    }
}

// Answers from the loaded image's format, so it is meaningful only after loadImage().
bool Flasher::placesRawBinary() const
{
    return m_report.image.format() == ImageFormat::Binary && !m_settings.hasAddress;
}

// A raw binary without an address goes where a default read begins, so that a board
// read back programs into another, and compares with it, with the same options.
void Flasher::placeRawBinary()
{
    if (!placesRawBinary())
    {
        return;
    }
    // Copied out first, because the assignment below replaces the image that holds the bytes.
    std::vector<uint8_t> bytes = m_report.image.segments()[0].data;
    m_report.image = readBinary(bytes, rawBinaryStart(m_report.target));
}

// The response carries the status first and the values after it; the result holds exactly
// valueCount values without the status. A caller that passes optional as false may therefore index
// the result straight away, while the others must test for an empty one.
std::vector<uint32_t> Flasher::readProperty(const property_t &property, size_t valueCount, bool optional)
{
    std::unique_ptr<Command> command(new GetProperty(property));
    inject(*command);
    // Only an unknown property is excused. An optional property that fails for another reason, or
    // gets no answer, still ends the run below.
    if (optional && firstStatus(*command) == kStatus_UnknownProperty)
    {
        return {};
    }
    expectSuccess(*command, format_string("get-property %d (%s)", property.tag, property.name));
    const uint32_vector_t &values = *command->getResponseValues();
    // The extra one is the status word: the reserved regions, asked for with 4 values, need a
    // response of at least 5.
    if (values.size() < valueCount + 1)
    {
        throw FlashFailure(kFlashExit_Error, format_string("Error: the target answered get-property %d with %d values, %d expected",
                                                           property.tag, static_cast<int>(values.size()) - 1,
                                                           static_cast<int>(valueCount)));
    }
    return std::vector<uint32_t>(values.begin() + 1, values.begin() + 1 + static_cast<long>(valueCount));
}

// Expects the security state to have been read. It sends nothing: it leaves the outcome at
// Pending, the one state in which unlock() sends the key. Without a key the outcome is not
// touched.
void Flasher::planUnlock()
{
    if (m_settings.unlockKey.empty())
    {
        return;
    }
    if (!m_report.target.secure)
    {
        m_report.unlock = UnlockOutcome::NotNeeded;
        say("The target's flash is not secured; no unlock key sent.\n");
        return;
    }
    m_report.unlock = UnlockOutcome::Pending;
    m_report.plan.unlock = true;
}

void Flasher::plan()
{
    // A flash the key will unlock is planned for as it will be then.
    TargetMemory target = m_report.target;
    // Changed in a copy only: the report's own target goes on saying secured until unlock() has
    // seen the flash open.
    target.secure = target.secure && !m_report.plan.unlock;
    // makePlan() returns a whole new plan that would overwrite the flag planUnlock() set, so it is
    // kept aside and put back.
    const bool unlockPlanned = m_report.plan.unlock;
    m_report.plan = makePlan(m_report.image, target, m_settings.erase);
    m_report.plan.unlock = unlockPlanned;
    m_report.hasPlan = true;
    m_report.planNotes = ramSegmentNotes(m_report.image, m_report.plan);
}

void Flasher::planRun()
{
    if (!m_settings.run)
    {
        return;
    }
    // Called even when an address was given: the address and its source are replaced below, but
    // the stack pointer found in the image stays and is sent with execute.
    EntryPoint entry = findEntryPoint(m_report.image, m_elfEntry, m_report.target);
    if (m_settings.hasRunAddress)
    {
        entry.source = EntryPoint::Given;
        entry.address = m_settings.runAddress;
    }
    // Thrown while planning, before anything is erased, so a run that could not start its
    // application leaves the board as it was.
    if (entry.source == EntryPoint::None)
    {
        throw FlashFailure(kFlashExit_Error,
                           "Error: --run: the image has no entry point to start (no ELF entry, and no vector table at "
                           "its start whose stack pointer lies in RAM and whose reset handler lies in the image); give "
                           "the address as --run ADDRESS");
    }
    m_report.runWanted = true;
    m_report.run = entry;
}

// execute with argument 0: the application takes none from its bootloader.
void Flasher::startApplication()
{
    if (!m_settings.run)
    {
        return;
    }
    const EntryPoint &entry = m_report.run;
    // Noted before the command goes out, so that a link lost in it is told as happening after the
    // writing and not as flash of unknown content.
    enter("execute", entry.address);
    Execute command(entry.address, 0, entry.stackPointer);
    inject(command);
    expectSuccess(command, "execute at " + hex32(entry.address));
    m_report.started = true;
    say("Started the application at %s (stack pointer %s).\n", hex32(entry.address).c_str(),
        hex32(entry.stackPointer).c_str());
}

void Flasher::unlock()
{
    if (m_report.unlock != UnlockOutcome::Pending)
    {
        return;
    }
    tellStage("unlock");
    // The key's 16 hex digits, as two words spelled most significant digit first.
    const std::string &key = m_settings.unlockKey;
    std::unique_ptr<Command> command(new FlashSecurityDisable(utils::hex_slice(key, 0, 8), utils::hex_slice(key, 8, 8)));
    inject(*command);
    // Judged here and not by expectSuccess(), because a refused key has to be kept in the report,
    // outcome and status both, before the failure is thrown.
    const status_t status = firstStatus(*command);
    if (status == kStatus_NoResponse)
    {
        throw FlashFailure(kFlashExit_NoResponse, "Error: the target stopped answering during flash-security-disable");
    }
    if (status != kStatus_Success)
    {
        m_report.unlock = UnlockOutcome::Refused;
        m_report.targetStatus = status;
        m_report.hasTargetStatus = true;
        throw FlashFailure(kFlashExit_Refused, format_string("Error: the target refused the unlock key: status %d (%s)",
                                                             status, Command::getStatusMessage(status).c_str()));
    }
    // The command's success is not taken as proof: the property is read again, and a flash still
    // secured counts as a refusal.
    if (readSecurityState())
    {
        m_report.unlock = UnlockOutcome::Refused;
        throw FlashFailure(kFlashExit_Refused,
                           "Error: the target accepted the unlock key but still reports its flash secured");
    }
    m_report.unlock = UnlockOutcome::Unlocked;
    // erase() looks at this field to decide whether a security check is due, so it has to follow
    // the target's new state.
    m_report.target.secure = false;
    say("Unlocked the target's flash.\n");
}

void Flasher::erase()
{
    const FlashPlan &plan = m_report.plan;
    if (plan.eraseMode == EraseMode::None)
    {
        return;
    }
    const Clock::duration start = m_clock.now();
    if (plan.eraseMode == EraseMode::All || plan.eraseMode == EraseMode::AllUnsecure)
    {
        // A whole-flash erase has no address of its own; the start of flash is what a message
        // about a lost link will name.
        enter("erase", m_report.target.flash.start);
        const bool unsecure = plan.eraseMode == EraseMode::AllUnsecure;
        const cmd_t &entry = unsecure ? kCommand_FlashEraseAllUnsecure : kCommand_FlashEraseAll;
        std::unique_ptr<Command> command(unsecure ? static_cast<Command *>(new FlashEraseAllUnsecure())
                                                  : new FlashEraseAll());
        inject(*command);
        expectSuccess(*command, entry.name);
        m_report.erasedAll = true;
        // Worked out from the target's layout, as the status says nothing of how much was erased.
        m_report.erase.bytes = eraseAllBytes(m_report.target);
    }
    // Asked only if the flash was secured before. The security property is read again, since the
    // writes that follow need a flash that is really open.
    if (plan.eraseMode == EraseMode::AllUnsecure && m_report.target.secure)
    {
        if (readSecurityState())
        {
            throw FlashFailure(kFlashExit_Refused,
                               "Error: the target still reports its flash secured after flash-erase-all-unsecure");
        }
        m_report.target.secure = false;
    }
    // Not an alternative to the whole-flash branch: whatever regions the plan lists are erased, in
    // the plan's order.
    for (const EraseRegion &region : plan.eraseRegions)
    {
        enter("erase", region.address);
        if (region.size > UINT32_MAX)
        {
            // The command's byte count is one 32-bit word.
            throw FlashFailure(kFlashExit_Error, "Error: cannot build the command 'flash-erase-region'");
        }
        std::unique_ptr<Command> command(new FlashEraseRegion(region.address, static_cast<uint32_t>(region.size)));
        inject(*command);
        expectSuccess(*command, "flash-erase-region " + span(region.address, region.size));
        // Listed only after the target confirmed it, so if a later region fails the report still
        // names exactly those that were erased.
        m_report.erased.push_back(region);
        m_report.erase.bytes += region.size;
    }
    // Stays false when a command above throws, which tells a finished phase from one that only has
    // a byte count.
    m_report.erase.ran = true;
    m_report.erase.seconds = secondsSince(start);
    printPhase("Erased", m_report.erase);
}

// Sends the plan's write segments in order as one phase with a common progress count. Padding and
// fill are in these segments already; countWritten() later tells them from the image's own bytes.
void Flasher::write()
{
    const Clock::duration start = m_clock.now();
    const uint64_t total = m_report.plan.writeBytes;
    m_progress.begin("write", total);
    m_monitor.start();
    uint64_t offset = 0;
    for (const ImageSegment &segment : m_report.plan.writeSegments)
    {
        enter("write", segment.address, true, offset);
        // The offset puts this segment's progress after the ones before it. With segments of 0x400
        // and 0x200 bytes, the second one runs from 0x400 to 0x600 of 0x600.
        BufferWriteMemory command(segment.address, segment.data, PhaseShare{&m_monitor, offset, total});
        try
        {
            inject(command);
        }
        catch (const std::exception &)
        {
            // An interrupt or a lost line: the report still counts what got through.
            countWritten(m_monitor.done());
            throw;
        }
        // Counted before the status is judged, so that a refused or silent write still reports the
        // bytes acknowledged up to then.
        countWritten(offset + command.getWrittenCount());
        const std::string what = "write-memory at " + hex32(segment.address);
        // Tested ahead of expectSuccess(), which could name only the segment's start, where
        // stoppedDuringWrite() names the byte the target stopped at.
        if (firstStatus(command) == kStatus_NoResponse)
        {
            throw stoppedDuringWrite(segment, command.getWrittenCount());
        }
        expectSuccess(command, what);
        // A success status alone is not enough: a target that ended early with one would leave the
        // rest of the segment unwritten.
        if (command.getWrittenCount() != segment.data.size())
        {
            throw FlashFailure(kFlashExit_Error,
                               format_string("Error: %s moved %u of %u bytes, although the target reported success",
                                             what.c_str(), command.getWrittenCount(),
                                             static_cast<unsigned>(segment.data.size())));
        }
        offset += segment.data.size();
    }
    m_progress.clear();
    m_report.write.ran = true;
    m_report.write.seconds = secondsSince(start);
    printPhase("Wrote", m_report.write);
}

// The bytes the write moved so far, told apart as the image's own and the padding
// among them, so that every count of the image's bytes is the same count.
void Flasher::countWritten(uint64_t moved)
{
    // Counts from the start of the phase on each call and stores the result instead of adding to
    // it, so repeated calls count nothing twice. Take two write segments of 16 bytes, the first
    // ending in 4 bytes of padding, and 24 moved: the first gives 12 own bytes, the second 8, so
    // bytes is 20 and padding 4.
    uint64_t own = 0;
    uint64_t left = moved;
    for (const ImageSegment &segment : m_report.plan.writeSegments)
    {
        // Once the moved bytes are used up, the remaining segments get 0 and add nothing.
        const uint64_t sent = std::min<uint64_t>(left, segment.data.size());
        own += imageBytesIn(m_report.image, segment.address, sent);
        left -= sent;
    }
    m_report.write.bytes = own;
    m_report.write.padding = moved - own;
}

void Flasher::verify()
{
    if (!m_settings.verify)
    {
        return;
    }
    const Clock::duration start = m_clock.now();
    // One read per planned write, fill included; only the image's own bytes are
    // compared: the padding and the fill are not the image's.
    const uint64_t total = m_report.plan.readBackBytes;
    // The total named in the failure message: differing bytes are set against the image's own, not
    // against the longer read-back.
    const uint64_t imageBytes = m_report.image.byteCount();
    m_progress.begin("verify", total);
    m_monitor.start();
    uint64_t offset = 0;
    uint32_t firstAddress = 0;
    uint8_t wrote = 0, read = 0;
    for (const PlannedWrite &write : m_report.plan.writes)
    {
        const uint32_t address = write.readBack.start;
        const uint32_t size = static_cast<uint32_t>(write.readBack.size);
        enter("verify", address, true, offset);
        BufferReadMemory command(address, size, PhaseShare{&m_monitor, offset, total});
        // If the transfer throws, the phase's bytes are set to the monitor's count, which covers
        // the earlier reads as well, in place of the sum kept below.
        injectTransfer(command, m_report.verify);
        const std::vector<uint8_t> &data = command.getData();
        m_report.verify.bytes += data.size();
        const std::string what = "read-memory at " + hex32(address);
        expectSuccess(command, what);
        // Must come before the comparison, which indexes the data by the planned size and would
        // run past the end of a short read.
        if (data.size() != size)
        {
            throw FlashFailure(kFlashExit_Error,
                               format_string("Error: %s returned %u of %u bytes, although the target reported success",
                                             what.c_str(), static_cast<unsigned>(data.size()), size));
        }
        for (size_t index = write.firstSegment; index < write.firstSegment + write.segmentCount; ++index)
        {
            const ImageSegment &segment = m_report.image.segments()[index];
            // Finds the segment inside a read that may hold several: with the read at 0x1000 and
            // the segment at 0x1180, its bytes begin 0x180 into the data.
            const uint8_t *back = data.data() + (segment.address - address);
            for (size_t i = 0; i < segment.data.size(); ++i)
            {
                // The count goes up only on a mismatch, as && stops before it otherwise. The value
                // before the increment is 0 just once, so the address and bytes kept are those of
                // the first difference.
                if (back[i] != segment.data[i] && m_report.differences++ == 0)
                {
                    firstAddress = static_cast<uint32_t>(segment.address + i);
                    wrote = segment.data[i];
                    read = back[i];
                }
            }
        }
        offset += size;
    }
    m_progress.clear();
    m_report.verify.ran = true;
    m_report.verify.seconds = secondsSince(start);
    // Thrown only after all reads have been compared, so the message can give the full number of
    // differing bytes and not just the first.
    if (m_report.differences != 0)
    {
        m_report.firstDifference = firstAddress;
        const bool compareOnly = m_settings.mode == FlashMode::VerifyOnly;
        // Both texts must take the same arguments in the same order, because they share the one
        // list below.
        throw FlashFailure(kFlashExit_VerifyFailed,
                           format_string(compareOnly ? "Error: the target differs from the image at 0x%08x: the image "
                                                       "holds 0x%02x, the target 0x%02x (%llu of %llu bytes differ)"
                                                     : "Error: verify failed at 0x%08x: wrote 0x%02x, read 0x%02x "
                                                       "(%llu of %llu bytes differ)",
                                         firstAddress, wrote, read, static_cast<unsigned long long>(m_report.differences),
                                         static_cast<unsigned long long>(imageBytes)));
    }
    printPhase("Verified", m_report.verify);
}

void Flasher::sendSecureBootFile()
{
    const Clock::duration start = m_clock.now();
    const uint64_t total = m_secureBootFile.size();
    m_progress.begin("send", total);
    m_monitor.start();
    BufferReceiveSbFile command(m_secureBootFile, PhaseShare{&m_monitor, 0, total});
    injectTransfer(command, m_report.write);
    m_progress.clear();
    // Stored before the status is looked at, so the report has the count and the time for a
    // refused file too.
    m_report.write.bytes = command.getSentCount();
    m_report.write.seconds = secondsSince(start);
    const status_t status = firstStatus(command);
    // Kept for a success as well as a refusal; a missing response has no status to keep.
    if (status != kStatus_NoResponse)
    {
        m_report.targetStatus = status;
        m_report.hasTargetStatus = true;
    }
    if (status == kStatus_NoResponse)
    {
        throw FlashFailure(kFlashExit_NoResponse,
                           format_string("Error: the target stopped answering during receive-sb-file, after %u of "
                                         "%llu bytes",
                                         command.getSentCount(), static_cast<unsigned long long>(total)));
    }
    if (status != kStatus_Success)
    {
        throw FlashFailure(kFlashExit_Refused,
                           format_string("Error: the target refused the secure-boot file after %u of %llu bytes: "
                                         "status %d (%s)",
                                         command.getSentCount(), static_cast<unsigned long long>(total), status,
                                         Command::getStatusMessage(status).c_str()));
    }
    // Catches a target that reports success before it has taken the whole file.
    if (command.getSentCount() != total)
    {
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: receive-sb-file moved %u of %llu bytes, although the target "
                                         "reported success",
                                         command.getSentCount(), static_cast<unsigned long long>(total)));
    }
    m_report.write.ran = true;
    say("Sent %llu bytes in %.2f s (%s/s); the target's status: %d (%s)\n",
        static_cast<unsigned long long>(m_report.write.bytes), m_report.write.seconds,
        progressSize(static_cast<uint64_t>(m_report.write.rate())).c_str(), status,
        Command::getStatusMessage(status).c_str());
}

// The range --read asks for: by default all program flash, or from --address to
// the end of the memory that holds it; refused unless flash or RAM holds it whole.
MemoryRange Flasher::readRange() const
{
    const TargetMemory &target = m_report.target;
    MemoryRange range;
    if (!m_settings.hasAddress)
    {
        const MemoryRange program = programFlash(target);
        if (program.empty())
        {
            throw FlashFailure(kFlashExit_Error,
                               format_string("Error: the reserved flash region %s leaves no program flash to read; "
                                             "name the range with --address and --size",
                                             span(target.reservedFlash.start, target.reservedFlash.size).c_str()));
        }
        range.start = program.start;
        // A size without an address counts from the start of the program flash, and the check
        // below holds it to the flash's end.
        range.size = m_settings.hasSize ? m_settings.size : program.size;
    }
    else
    {
        range.start = m_settings.address;
        // Only the first byte decides which memory is meant; an address in neither falls to the
        // flash and is refused below.
        const MemoryRange &home = target.ram.contains(range.start, 1) ? target.ram : target.flash;
        // With flash ending at 0x40000, an address of 0x30000 gives 0x10000 bytes. An address at
        // or past the end gives 0 instead of a wrapped difference, and 0 is refused next.
        range.size = m_settings.hasSize ? m_settings.size : (home.end() > range.start ? home.end() - range.start : 0);
    }
    if (range.size == 0 || !(target.flash.contains(range.start, range.size) || target.ram.contains(range.start, range.size)))
    {
        // An empty range is shown as if it held one byte, so the message names the address itself
        // and not the one below it.
        const uint64_t last = uint64_t(range.start) + (range.size ? range.size : 1) - 1;
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: cannot read 0x%08llx-0x%08llx: it lies outside the target's flash "
                                         "(%s) and RAM (%s)",
                                         static_cast<unsigned long long>(range.start),
                                         static_cast<unsigned long long>(last),
                                         span(target.flash.start, target.flash.size).c_str(),
                                         target.ram.empty() ? "none" : span(target.ram.start, target.ram.size).c_str()));
    }
    // readBack() casts the size to the 32 bits the command takes; this limit of 0xffffffff bytes
    // is what keeps the cast from losing any.
    if (range.size > UINT32_MAX)
    {
        throw FlashFailure(kFlashExit_Error, "Error: cannot read more than 4 GiB in one run");
    }
    return range;
}

void Flasher::readBack()
{
    const Clock::duration start = m_clock.now();
    const uint32_t address = m_report.readAddress;
    const uint32_t size = static_cast<uint32_t>(m_report.readSize);
    ReadOutput &output = *m_readOutput;
    // Told the range before the command is made, as the command is given this output for the bytes
    // it reads.
    output.begin(address, size);
    m_progress.begin("read", size);
    m_monitor.start();
    BufferReadMemory command(address, size, PhaseShare{&m_monitor, 0, size}, output);
    const std::string what = "read-memory at " + hex32(address);
    try
    {
        injectTransfer(command, m_report.read);
    }
    catch (const LinkLostError &lost)
    {
        // A read programs nothing: the board is as it was, the output is what came.
        m_progress.clear();
        throw FlashFailure(kFlashExit_Error,
                           format_string("%s during %s after %u of %u bytes; %s", oneLine(lost.what()).c_str(),
                                         what.c_str(), command.getReadCount(), size, output.cut().c_str()));
    }
    m_progress.clear();
    // Both the count and the time go into the report before the status is judged, so a read that
    // ended early is recorded with what it did bring.
    const uint32_t count = command.getReadCount();
    m_report.read.bytes = count;
    m_report.read.seconds = secondsSince(start);
    const status_t status = firstStatus(command);
    if (status == kStatus_NoResponse)
    {
        throw FlashFailure(kFlashExit_NoResponse,
                           format_string("Error: the target stopped answering during %s after %u of %u bytes; %s",
                                         what.c_str(), count, size, output.cut().c_str()));
    }
    // A read that began and ended early is a short read, whatever status ended it;
    // one that never began is the target's refusal.
    if (status != kStatus_Success && count == 0)
    {
        throw FlashFailure(kFlashExit_Refused, format_string("Error: the target refused %s: status %d (%s); %s",
                                                             what.c_str(), status,
                                                             Command::getStatusMessage(status).c_str(),
                                                             output.cut().c_str()));
    }
    // Either sign alone makes the read short: 100 of 256 bytes with a success status fails here,
    // and so does a full count with an error status.
    if (count != size || status != kStatus_Success)
    {
        throw FlashFailure(kFlashExit_Error, format_string("Error: %s returned %u of %u bytes (status %d); %s",
                                                           what.c_str(), count, size, status, output.cut().c_str()));
    }
    // Reached only by a complete read; the failures above go through cut() instead, which also
    // supplies the words about what is left of the output.
    output.finish();
    m_report.read.ran = true;
    say("Read %llu bytes from %s in %.2f s (%s/s) into %s (%s)%s\n", static_cast<unsigned long long>(count),
        span(address, size).c_str(), m_report.read.seconds,
        progressSize(static_cast<uint64_t>(m_report.read.rate())).c_str(), output.name().c_str(),
        formatName(output.format()), leftOutText().c_str());
    noteMisleadingName(output.format());
}

// What a default read left out, said after what it covered: the reserved region's
// sectors, and flash beyond them that the read did not reach.
std::string Flasher::leftOutText() const
{
    // Gives text to append to the read's line, empty when nothing was left out. Two parts come out
    // as "; left out the reserved 0x00000000-0x00007fff and 0x0003f000-0x0003ffff (read it with
    // --address)".
    std::string text;
    const MemoryRange &reserved = m_report.target.reservedFlash;
    for (const MemoryRange &part : m_report.readLeftOut)
    {
        text += text.empty() ? "; left out " : " and ";
        text += reserved.overlaps(part.start, part.size) ? "the reserved " + span(part.start, part.size)
                                                         : span(part.start, part.size) + " (read it with --address)";
    }
    return text;
}

// A file whose name promises another format than it holds is read by that name
// when programmed back, and refused.
void Flasher::noteMisleadingName(ImageFormat written)
{
    const ImageFormat named = formatOfName(m_settings.readPath);
    // Auto means the name promises no format, so there is nothing for it to contradict.
    if (named == ImageFormat::Auto || named == written)
    {
        return;
    }
    m_report.readNotes.push_back(format_string("'%s' is written as %s, but its name says %s: program it back with --format %s",
                                               m_settings.readPath.c_str(), formatName(written), formatName(named),
                                               formatWord(written)));
    say("Note: %s.\n", m_report.readNotes.back().c_str());
}

void Flasher::resetTarget()
{
    if (!m_settings.reset)
    {
        return;
    }
    // The 0 is a placeholder: lostMidway() names no address for a reset.
    enter("reset", 0);
    std::unique_ptr<Command> command(new Reset());
    inject(*command);
    expectSuccess(*command, "reset");
    m_report.reset = true;
    say("Reset the target.\n");
}

// The check before keeps a new command from starting after an interrupt. The one after catches an
// interrupt that came during a command without progress reports, such as an erase, before the
// caller goes on to the response.
void Flasher::inject(Command &command)
{
    throwIfInterrupted();
    m_bootloader->inject(command);
    m_bootloader->flush();
    throwIfInterrupted();
}

// Serves the phases whose count is simply the bytes moved. write() has its own handler, because
// its count has to be split into the image's bytes and padding.
void Flasher::injectTransfer(Command &command, PhaseRecord &phase)
{
    try
    {
        inject(command);
    }
    catch (const std::exception &)
    {
        // An interrupt or a lost line: the report still counts what got through.
        phase.bytes = m_monitor.done();
        throw;
    }
}

// Sorts a failed command into two exits: no response at all, or a refusal with the target's
// status. It leaves the report alone, so callers that want the status kept there store it
// themselves.
void Flasher::expectSuccess(const Command &command, const std::string &what) const
{
    const status_t status = firstStatus(command);
    if (status == kStatus_Success)
    {
        return;
    }
    if (status == kStatus_NoResponse)
    {
        throw FlashFailure(kFlashExit_NoResponse, "Error: the target stopped answering during " + what);
    }
    throw FlashFailure(kFlashExit_Refused, format_string("Error: the target refused %s: status %d (%s)", what.c_str(),
                                                         status, Command::getStatusMessage(status).c_str()));
}

double Flasher::secondsSince(Clock::duration start) const
{
    return std::chrono::duration<double>(m_clock.now() - start).count();
}

void Flasher::say(const char *format, ...) const
{
    // Callers need not ask whether output is wanted, and may build one line from several calls.
    if (!talks())
    {
        return;
    }
    // With --read -, standard output carries the bytes read and nothing else.
    std::FILE *out = m_settings.mode == FlashMode::Read && m_settings.readPath == "-" ? stderr : stdout;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    // Flushed on each call, so a line is out before a long command starts and keeps its place
    // among the lines on standard error.
    std::fflush(out);
}

void Flasher::printImage() const
{
    const FirmwareImage &image = m_report.image;
    say("Image %s (%s): %zu segment%s, %llu bytes\n", m_settings.imagePath.c_str(), formatName(image.format()),
        image.segments().size(), image.segments().size() == 1 ? "" : "s",
        static_cast<unsigned long long>(image.byteCount()));
    for (const ImageSegment &segment : image.segments())
    {
        say("  %s  %zu bytes\n", span(segment.address, segment.data.size()).c_str(), segment.data.size());
    }
    for (const std::string &note : image.notes())
    {
        say("%s\n", note.c_str());
    }
}

void Flasher::printPlan() const
{
    // One line of output is put together by several say() calls: the switch writes its beginning
    // without a line end, and the size, the remarks and the line end follow.
    const FlashPlan &plan = m_report.plan;
    switch (plan.eraseMode)
    {
        case EraseMode::All:
            say("Plan: %serase all flash, ", plan.unlock ? "unlock the flash with the key, " : "");
            break;
        case EraseMode::AllUnsecure:
            // Has no words about the key, unlike the other cases, as this erase clears the
            // security by itself.
            say("Plan: erase all flash with flash-erase-all-unsecure (which also clears its security), ");
            break;
        case EraseMode::None:
            say("Plan: %serase nothing, ", plan.unlock ? "unlock the flash with the key, " : "");
            break;
        case EraseMode::Sectors:
            say("Plan: %serase %zu region%s (%llu bytes in sectors of %u), ",
                plan.unlock ? "unlock the flash with the key, " : "", plan.eraseRegions.size(),
                plan.eraseRegions.size() == 1 ? "" : "s", static_cast<unsigned long long>(plan.eraseBytes()),
                m_report.target.sectorSize);
            break;
    }
    say("write %llu bytes", static_cast<unsigned long long>(plan.writeBytes));
    std::string extra;
    if (plan.paddingBytes != 0)
    {
        extra = format_string("%llu of them 0xFF padding to the flash's write unit of %u bytes",
                              static_cast<unsigned long long>(plan.paddingBytes), m_report.target.writeUnit);
    }
    if (plan.fillBytes != 0)
    {
        // The comma is put in only if the padding remark came first, so either remark can stand
        // alone.
        extra += format_string("%s%llu of them 0xFF filling the gaps between joined segments", extra.empty() ? "" : ", ",
                               static_cast<unsigned long long>(plan.fillBytes));
    }
    // The bracketed text is a temporary, which lives until the whole call is over, so its c_str()
    // stays good while it is printed.
    say("%s%s\n", extra.empty() ? "" : (" (" + extra + ")").c_str(),
        m_settings.verify ? ", read the image's bytes back and compare" : "");
    for (const EraseRegion &region : plan.eraseRegions)
    {
        say("  erase %s\n", span(region.address, region.size).c_str());
    }
    printJoinedWrites();
    for (const std::string &note : m_report.planNotes)
    {
        say("  note: %s%s\n", note.c_str(), m_settings.reset ? " (and --reset follows the write)" : "");
    }
    printRunPlan();
    if (m_settings.dryRun)
    {
        say("Dry run: nothing was erased or written.\n");
    }
}

// The writes that hold more than one of the image's segments, numbered as the image
// lists them, with the erased bytes that fill their gaps.
void Flasher::printJoinedWrites() const
{
    const FlashPlan &plan = m_report.plan;
    for (size_t i = 0; i < plan.writes.size(); ++i)
    {
        const PlannedWrite &write = plan.writes[i];
        if (write.segmentCount < 2)
        {
            continue;
        }
        // writes and writeSegments run in parallel: entry i of one describes the bytes in entry i
        // of the other, and this lookup depends on it.
        const ImageSegment &segment = plan.writeSegments[i];
        // Segments are counted from one here: a first index of 2 with a count of 3 is shown as
        // 3-5.
        say("  write %s: segments %zu-%zu joined, %llu bytes of 0xFF fill between them\n",
            span(segment.address, segment.data.size()).c_str(), write.firstSegment + 1,
            write.firstSegment + write.segmentCount, static_cast<unsigned long long>(write.fillBytes));
    }
}

void Flasher::printRunPlan() const
{
    if (!m_report.runWanted)
    {
        return;
    }
    const EntryPoint &entry = m_report.run;
    // The last branch can only mean the vector table, because planRun() has refused an image
    // without any entry point.
    const char *from = entry.source == EntryPoint::Given ? "as given"
                       : entry.source == EntryPoint::Elf ? "the ELF entry point"
                                                         : "the vector table's reset handler";
    say("  then start the application with execute at %s (%s), argument 0, stack pointer %s (%s)\n",
        hex32(entry.address).c_str(), from, hex32(entry.stackPointer).c_str(),
        entry.hasStackPointer ? "the vector table's" : "none in the image");
}

void Flasher::printSecureBootPlan() const
{
    say("Plan: %ssend the file as it is with receive-sb-file; the target applies it\n",
        m_report.plan.unlock ? "unlock the flash with the key, " : "");
    if (m_settings.dryRun)
    {
        say("Dry run: nothing was sent.\n");
    }
}

void Flasher::printPhase(const char *verb, const PhaseRecord &phase) const
{
    // Nothing is added for a phase without padding. A write of 1000 image bytes with 24 of padding
    // reads "Wrote 1000 bytes (+24 padding)".
    const std::string padding =
        phase.padding == 0 ? std::string()
                           : format_string(" (+%llu padding)", static_cast<unsigned long long>(phase.padding));
    say("%s %llu bytes%s in %.2f s (%s/s)\n", verb, static_cast<unsigned long long>(phase.bytes), padding.c_str(),
        phase.seconds, progressSize(static_cast<uint64_t>(phase.rate())).c_str());
}

void Flasher::printOutcome() const
{
    // A dry run has said in its plan that nothing was done, and a read has told its result in
    // readBack(), so neither gets a second line.
    if (m_settings.dryRun || m_settings.mode == FlashMode::Read)
    {
        return;
    }
    if (m_settings.mode == FlashMode::SecureBoot)
    {
        say("Success: %llu bytes of the secure-boot file sent and accepted.\n",
            static_cast<unsigned long long>(m_report.write.bytes));
        return;
    }
    if (m_settings.mode == FlashMode::VerifyOnly)
    {
        say("Success: the target holds the image's %llu bytes.\n",
            static_cast<unsigned long long>(m_report.image.byteCount()));
        return;
    }
    // The image's bytes: the padding sent with them is not what the user asked for.
    say("Success: %llu bytes %s.\n", static_cast<unsigned long long>(m_report.image.byteCount()),
        m_settings.verify ? "written and verified" : "written (not verified)");
    if (!m_report.planNotes.empty())
    {
        say("Note: the image's RAM segments are lost at the target's next reset.\n");
    }
}
} // namespace navrixflash
