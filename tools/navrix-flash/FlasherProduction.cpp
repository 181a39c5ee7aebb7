// The steps of a programming run that a production line adds: the board's record
// (--log), the check that a board is not programmed twice by accident, and its
// serial number (--serial-number). Apart from the rest of the run, whose order
// they only join.
#include <cstdio>

#include "Flasher.h"
#include "orvo/Command.h"
#include "orvo/PropertyCommands.h"
#include "orvo/serial.h"
#include "orvo/utils.h"
#include "PortList.h"
#include "ProductionStores.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
std::string oneLine(std::string message)
{
    while (!message.empty() && message.back() == '\n')
    {
        message.pop_back();
    }
    return message;
}

StageRecord stageOf(const char *name, const PhaseRecord &phase)
{
    StageRecord stage;
    stage.name = name;
    stage.done = phase.ran;
    stage.seconds = phase.seconds;
    stage.bytes = phase.bytes;
    return stage;
}
} // namespace

void Flasher::openProductionFiles()
{
    if (!m_settings.logPath.empty())
    {
        m_log = openBoardLog(m_settings.logPath);
    }
    if (m_settings.hasSerialNumber)
    {
        m_serials = openSerialNumberSource(m_settings.serialNumberSource);
        m_serials->check();
    }
}

// Before the connection, for an image whose addresses are its own; a raw binary
// without --address is placed at the target's flash, so is checked once that is known.
void Flasher::checkSerialWord() const
{
    const bool placed = m_report.image.format() != ImageFormat::Binary || m_settings.hasAddress;
    if (!m_settings.hasSerialNumber || !placed)
    {
        return;
    }
    const std::string problem = serialWordProblem(m_report.image, m_settings.serialNumberAddress);
    if (!problem.empty())
    {
        throw FlashFailure(kFlashExit_Error, problem);
    }
}

void Flasher::readBoardIdentity()
{
    if (!m_log)
    {
        return;
    }
    GetProperty command(kProperty_UniqueDeviceId);
    inject(command);
    const uint32_vector_t &values = *command.getResponseValues();
    if (values.size() > 1 && values[0] == kStatus_Success)
    {
        m_report.uniqueId = uniqueIdText(std::vector<uint32_t>(values.begin() + 1, values.end()));
        if (m_stageListener != nullptr)
        {
            m_stageListener->onUniqueId(m_report.uniqueId);
        }
    }
    else
    {
        std::fprintf(stderr, "Warning: the target reports no unique device id (get-property %d); its record holds "
                             "none, and it cannot be checked against the board log.\n",
                     kProperty_UniqueDeviceId.tag);
    }
    const std::vector<uint32_t> version = readProperty(kProperty_CurrentVersion, 1, true);
    if (!version.empty())
    {
        m_version = StandardVersion(version[0]).toString();
    }
}

// A board plugged in twice must not be reflashed silently with a second serial number.
void Flasher::refuseReprogram() const
{
    std::string when;
    if (!m_log || m_report.uniqueId.empty() || !m_log->findPassed(m_report.uniqueId, when))
    {
        return;
    }
    if (m_settings.allowReprogram)
    {
        say("Note: the board %s already passed at %s (board log %s); programmed again as --allow-reprogram asks.\n",
            m_report.uniqueId.c_str(), when.c_str(), m_log->name().c_str());
        return;
    }
    throw FlashFailure(kFlashExit_Refused,
                       format_string("Error: the board with unique id %s already passed at %s (board log %s); it was "
                                     "left as it is. Give --allow-reprogram to program it again",
                                     m_report.uniqueId.c_str(), when.c_str(), m_log->name().c_str()));
}

// The word goes into the image, erased for now, so that the plan erases, writes and
// reads it back with the image's own bytes; the number itself comes last.
void Flasher::placeSerialWord()
{
    if (!m_settings.hasSerialNumber)
    {
        return;
    }
    const uint32_t address = m_settings.serialNumberAddress;
    const std::string problem = serialWordProblem(m_report.image, address);
    if (!problem.empty())
    {
        throw FlashFailure(kFlashExit_Error, problem);
    }
    const TargetMemory &target = m_report.target;
    if (!target.flash.contains(address, 4) || target.reservedFlash.overlaps(address, 4))
    {
        throw FlashFailure(kFlashExit_Error,
                           format_string("Error: --serial-number: the word at 0x%08x lies outside the target's "
                                         "program flash (0x%08x-0x%08llx, less its reserved region)",
                                         address, target.flash.start,
                                         static_cast<unsigned long long>(target.flash.end() - 1)));
    }
    m_report.image = withSerialWord(m_report.image, address, 0xFFFFFFFF);
    say("Serial number: a 32-bit little-endian word at 0x%08x, from %s\n", address,
        serialNumberSourceName(m_settings.serialNumberSource).c_str());
}

void Flasher::takeSerialNumber()
{
    if (!m_serials)
    {
        return;
    }
    std::vector<uint32_t> orphans;
    uint32_t number = 0;
    try
    {
        number = m_serials->take(orphans);
    }
    catch (const std::runtime_error &failure)
    {
        recordOrphans(orphans);
        throw FlashFailure(kFlashExit_Error, failure.what());
    }
    recordOrphans(orphans);
    m_report.hasSerialNumber = true;
    m_report.serialNumber = number;
    const uint32_t address = m_settings.serialNumberAddress;
    m_report.image = withSerialWord(m_report.image, address, number);
    patchSerialWord(m_report.plan.writeSegments, address, number);
    say("Serial number %u, at 0x%08x.\n", number, address);
}

// Numbers taken by runs that ended before their record: spent, and said so.
void Flasher::recordOrphans(const std::vector<uint32_t> &orphans)
{
    for (uint32_t number : orphans)
    {
        std::fprintf(stderr, "Note: serial number %u was taken by a run that ended before keeping its record; it is "
                             "spent%s.\n",
                     number, m_log ? " and logged as such" : "");
        if (m_log)
        {
            BoardRecord record;
            record.time = isoTimeNow();
            record.host = hostName();
            record.hasSerialNumber = true;
            record.serialNumber = number;
            record.serialNumberState = SerialNumberState::Spent;
            record.result = "abandoned";
            record.hasExitStatus = false;
            m_log->append(record);
        }
        m_serials->settle(number);
    }
}

std::string Flasher::recordResult() const
{
    const int status = m_report.exitStatus;
    if (status == kFlashExit_Success)
    {
        return "passed";
    }
    if (m_lineLost)
    {
        return "pulled";
    }
    // Left as it was: refused before anything on it was erased or written.
    if (m_stage.name == nullptr && (status == kFlashExit_Error || status == kFlashExit_Refused))
    {
        return "refused";
    }
    return "failed";
}

BoardRecord Flasher::boardRecord() const
{
    BoardRecord record;
    record.time = isoTimeNow();
    record.host = hostName();
    record.port = m_settings.port.portLabel();
    if (!record.port.empty() && record.port[0] == '/')
    {
        findUsbIdentity(serial_sysfs_root(), record.port, record.usbVendorProduct, record.usbSerialNumber);
    }
    record.uniqueId = m_report.uniqueId;
    record.version = m_version;
    record.imageFile = m_settings.imagePath;
    record.imageSize = m_imageFileSize;
    record.imageSha256 = m_imageSha256;
    record.hasSerialNumber = m_report.hasSerialNumber;
    record.serialNumber = m_report.serialNumber;
    record.result = recordResult();
    record.serialNumberState =
        record.result == "passed" ? SerialNumberState::Programmed : SerialNumberState::Spent;
    const struct
    {
        const char *name;
        const PhaseRecord &phase;
    } phases[] = {{"erase", m_report.erase}, {"write", m_report.write}, {"verify", m_report.verify}};
    for (const auto &phase : phases)
    {
        const bool current = m_stage.name != nullptr && std::string(m_stage.name) == phase.name;
        if (phase.phase.ran || phase.phase.bytes != 0 || current)
        {
            record.stages.push_back(stageOf(phase.name, phase.phase));
        }
    }
    record.detail = m_report.result();
    record.error = m_report.error;
    record.exitStatus = m_report.exitStatus;
    return record;
}

void Flasher::keepRecord()
{
    if (m_log && m_connected && !m_settings.dryRun)
    {
        try
        {
            m_log->append(boardRecord());
            m_report.recordSpool = m_log->spooledIn();
        }
        catch (const std::runtime_error &failure)
        {
            // The board is as the run left it, but a line that keeps no record is not
            // what was asked; its number stays taken, for the next run to log as spent.
            if (m_report.exitStatus == kFlashExit_Success)
            {
                m_report.exitStatus = kFlashExit_Error;
                m_report.error = oneLine(failure.what());
            }
            else
            {
                std::fprintf(stderr, "%s\n", oneLine(failure.what()).c_str());
            }
            return;
        }
    }
    if (m_serials && m_report.hasSerialNumber)
    {
        m_serials->settle(m_report.serialNumber);
    }
}
} // namespace navrixflash
