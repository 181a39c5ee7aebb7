// One run of navrix-flash: read the image, open one connection, read the target's
// memory map, plan, erase, write, read back and compare, reset; then report.
#ifndef NAVRIX_FLASH_FLASHER_H
#define NAVRIX_FLASH_FLASHER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BoardRecord.h"
#include "FlashOptions.h"
#include "FlashReport.h"
#include "SerialCounter.h"
#include "ImageWriter.h"
#include "ModemLines.h"
#include "orvo/Bootloader.h"
#include "orvo/Clock.h"
#include "orvo/Peripheral.h"
#include "orvo/Progress.h"
#include "orvo/TransportFactory.h"

namespace navrixflash
{
// Told where a run stands as it goes, for a parent that shows many boards at once:
// each stage as it begins ("connect", "unlock", "erase", "write", "verify", "reset",
// "execute"), the bytes of a data phase, and the board's unique id once read.
class StageListener
{
public:
    virtual ~StageListener() {}
    virtual void onStage(const std::string &stage) = 0;
    virtual void onProgress(uint64_t done, uint64_t total) = 0;
    virtual void onUniqueId(const std::string &uniqueId) = 0;
};

class Flasher
{
public:
    // The connection opens its transport through `transports`, and every wait and
    // every phase's seconds go by their clock; `transports` must outlive the run.
    // With --enter or --leave, `linesOf` gives the opened port's DTR and RTS lines.
    Flasher(const FlashSettings &settings, orvo::TransportFactory &transports,
            ModemLinesOf linesOf = serialModemLines);

    Flasher(const Flasher &) = delete;
    Flasher &operator=(const Flasher &) = delete;

    // The whole run; returns the exit status.
    int run();
    // What the run found and did, complete once run() has returned.
    const FlashReport &report() const { return m_report; }
    // Null for none; `listener` must outlive the run.
    void setStageListener(StageListener *listener)
    {
        m_stageListener = listener;
        m_monitor.setListener(listener);
    }

private:
    // Checks for an interrupt before it hands progress on to the display.
    class Monitor : public orvo::ProgressListener
    {
    public:
        explicit Monitor(orvo::ProgressLine &line) : m_line(line), m_done(0) {}
        void onProgress(uint64_t done, uint64_t total) override;
        void setListener(StageListener *listener) { m_listener = listener; }
        // The bytes of the phase done at the last report since start().
        uint64_t done() const { return m_done; }
        void start() { m_done = 0; }

    private:
        orvo::ProgressLine &m_line;
        uint64_t m_done;
        StageListener *m_listener = nullptr;
    };

    // Injects a data-phase command; an interrupt in its midst still leaves the bytes
    // done so far in `phase`.
    void injectTransfer(orvo::Command &command, PhaseRecord &phase);

    // Where the board's programming stands, for the report of a line that went away.
    struct Stage
    {
        const char *name = nullptr; // null before the erase begins: the board is untouched
        uint32_t address = 0;
        // For a transfer: the segment's first byte within the phase's progress.
        bool transfer = false;
        uint64_t phaseOffset = 0;
    };

    void steps();
    void tellStage(const char *stage);
    void touchBoard();
    void enter(const char *name, uint32_t address, bool transfer = false, uint64_t phaseOffset = 0);
    // The failure of a line lost once the board was touched: the stage, the address
    // and the status of a board of unknown content.
    FlashFailure lostMidway(const orvo::LinkLostError &lost) const;
    void programSteps();
    void verifyOnlySteps();
    // Refuses, before anything is read, a segment that neither flash nor RAM holds.
    void placeForComparison() const;
    void planComparison();
    void secureBootSteps();
    void readSteps();
    void loadImage();
    orvo::FirmwareImage readNamedImage(const std::vector<uint8_t> &content) const;
    void connect();
    void openConnection(const orvo::Peripheral::PeripheralConfigData &config);
    // Sets the report's hint when `reason` is a ping the target never answered.
    void noteSilentTarget(const char *reason);
    // --wait: tries until the target answers or the time is up (status 20).
    void waitForTarget(const orvo::Peripheral::PeripheralConfigData &config);
    // Whether the port is there to be opened, asked without opening it; `why` when not.
    bool portPresent(const orvo::Peripheral::PeripheralConfigData &config, std::string &why) const;
    // --leave, once the connection has closed; an empty text, or why it failed.
    std::string leaveTarget();
    // What --read needs: flash, RAM, the reserved regions and the security state.
    void readMemoryMap();
    // What a programming run needs of the same, and the sector size for an erase.
    void readTarget();
    void readFlashRange();
    // Whether the image is a raw binary that the target's map places (no --address);
    // placeRawBinary() moves it there once the map and the sector size are known.
    bool placesRawBinary() const;
    void placeRawBinary();
    void readRamRange();
    // The reserved regions and the security state; the target is known from here on.
    void readProtection();
    bool readSecurityState();
    // Decides whether the unlock key is needed, before the plan is made.
    void planUnlock();
    void unlock();
    void sendSecureBootFile();
    MemoryRange readRange() const;
    void readBack();
    std::string leftOutText() const;
    void noteMisleadingName(orvo::ImageFormat written);
    std::vector<uint32_t> readProperty(const orvo::property_t &property, size_t valueCount, bool optional);
    void plan();
    // Where --run will start the application; refused here, before the erase, when
    // that is not known.
    void planRun();
    void startApplication();
    void erase();
    void write();
    void countWritten(uint64_t moved);
    void verify();
    void resetTarget();

    // --log and --serial-number: what a production line keeps of each board. The
    // log and the counter are opened before the image is read, the board's identity
    // read and checked against the log before the plan, and its number taken only
    // once nothing is left to refuse, just before the board is touched.
    void openProductionFiles();
    void checkSerialWord() const;
    void readBoardIdentity();
    void refuseReprogram() const;
    void placeSerialWord();
    void takeSerialNumber();
    void recordOrphans(const std::vector<uint32_t> &orphans);
    // Appends the board's record (a board that answered) and settles its number.
    void keepRecord();
    BoardRecord boardRecord() const;
    std::string recordResult() const;

    void inject(orvo::Command &command);
    // Raises FlashFailure unless the command ended with status 0.
    void expectSuccess(const orvo::Command &command, const std::string &what) const;
    double secondsSince(orvo::Clock::duration start) const;

    // Text output, unless quiet or JSON.
    bool talks() const { return !m_settings.quiet && !m_settings.json; }
    void say(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void printImage() const;
    void printPlan() const;
    void printRunPlan() const;
    void printJoinedWrites() const;
    void printPhase(const char *verb, const PhaseRecord &phase) const;
    void printOutcome() const;
    // Ends a successful run with 1 when standard output lost what was written to it.
    void checkStandardOutput();
    void printSecureBootPlan() const;

    const FlashSettings &m_settings;
    orvo::TransportFactory &m_transports;
    // In front of m_transports with --enter or --leave: it drives the lines of the
    // ports the connection opens, and keeps them for --leave.
    std::unique_ptr<ModemLineTransports> m_lineTransports;
    orvo::Clock &m_clock;
    orvo::ProgressLine m_progress;
    Monitor m_monitor;
    std::unique_ptr<orvo::Bootloader> m_bootloader;
    FlashReport m_report;
    Stage m_stage;
    StageListener *m_stageListener = nullptr;
    // A secure-boot file's bytes, sent as they are.
    std::vector<uint8_t> m_secureBootFile;
    // The image file's ELF entry point; 0 for none.
    uint32_t m_elfEntry = 0;
    // Where --read puts the bytes, open from before the connection.
    std::unique_ptr<ReadOutput> m_readOutput;
    std::unique_ptr<BoardLog> m_log;
    std::unique_ptr<SerialNumberSource> m_serials;
    // The board answered the first ping: from here on it has a record.
    bool m_connected = false;
    // The line went away: the board was pulled.
    bool m_lineLost = false;
    std::string m_version;
    uint64_t m_imageFileSize = 0;
    std::string m_imageSha256;
};
} // namespace navrixflash

#endif
