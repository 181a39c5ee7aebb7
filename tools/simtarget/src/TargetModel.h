// The simulated target itself, free of any transport: flash with sectors and
// protection, RAM, flash security, the once-programmable field, the read-only
// resource area, QuadSPI configuration, the property store and the secure-boot
// file intake. Every change is written to the state directory at once.
#ifndef SIMTARGET_TARGET_MODEL_H
#define SIMTARGET_TARGET_MODEL_H

#include "PropertyStore.h"
#include "Settings.h"
#include "StateStore.h"
#include "TargetProtocol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simtarget
{
// True for the commands a secured target still carries out.
bool isAllowedWhileSecure(uint8_t commandTag);

class TargetModel
{
public:
    static constexpr uint32_t kOnceRecordCount = 16;
    static constexpr uint32_t kOnceRecordSize = 8;
    static constexpr uint32_t kQspiConfigBlockSize = 512;
    static constexpr uint32_t kResourceIfrSize = 256;  // option 0
    static constexpr uint32_t kResourceVersionIdSize = 8; // option 1
    static constexpr uint32_t kResourceAlignment = 4;

    TargetModel(const TargetSettings &settings, const std::string &stateDirectory);

    // kStatus_SecurityViolation when the target is secure and refuses the command.
    status_t gate(uint8_t commandTag) const;

    // Memory across flash and RAM. Reads and writes are checked first and then
    // carried out; bytes outside both regions read as 0.
    status_t checkRead(uint32_t address, uint32_t count) const;
    void read(uint32_t address, uint8_t *out, uint32_t count) const;
    status_t checkWrite(uint32_t address, uint32_t count) const;
    void write(uint32_t address, const uint8_t *bytes, uint32_t count);
    status_t fill(uint32_t address, uint32_t count, uint32_t pattern);
    status_t eraseRegion(uint32_t address, uint32_t count);
    status_t eraseAll(uint32_t memoryId);
    status_t eraseAllUnsecure();
    // Execute and call need their target address in flash or RAM.
    status_t checkJump(uint32_t address) const;

    bool isSecure() const { return m_state.get(kKeySecure, 0) != 0; }
    status_t disableSecurity(uint32_t keyWord1, uint32_t keyWord2);

    status_t programOnce(uint32_t index, uint32_t byteCount, const std::vector<uint32_t> &words);
    status_t readOnce(uint32_t index, uint32_t byteCount, std::vector<uint32_t> &words) const;

    status_t checkResource(uint32_t address, uint32_t count, uint32_t option) const;
    void readResource(uint32_t address, uint8_t *out, uint32_t count, uint32_t option) const;

    status_t configureQuadSpi(uint32_t flashId, uint32_t configBlockAddress);
    bool isQuadSpiConfigured() const { return m_state.get(kKeyQspi, 0) != 0; }

    PropertyAnswer getProperty(uint8_t tag, uint32_t memoryId) const;
    status_t setProperty(uint32_t tag, uint32_t value);

    // Each receive-sb-file starts the intake file afresh.
    void beginSbFile() { m_sbFile.begin(); }
    void appendSbFile(const uint8_t *bytes, size_t count) { m_sbFile.append(bytes, count); }
    const IntakeFile &sbFile() const { return m_sbFile; }

private:
    static constexpr const char *kKeySecure = "secure";
    static constexpr const char *kKeyQspi = "qspi-configured";
    static constexpr const char *kKeyVerifyWrites = "verify-writes";
    static constexpr const char *kKeyReadMargin = "flash-read-margin";
    static constexpr const char *kKeyOnceLocked = "once-locked";

    status_t checkFlashWrite(uint32_t address, uint32_t count) const;
    bool isErased(uint32_t address, uint32_t count) const;
    void eraseUnprotectedSectors();
    void setSecure(bool secure);
    void publishState();
    std::vector<uint8_t> resourceBytes(uint32_t option) const;

    TargetSettings m_settings;
    KeyValueFile m_state;
    PersistentBytes m_flash;
    PersistentBytes m_ram;
    PersistentBytes m_once;
    PersistentBytes m_qspiConfig;
    IntakeFile m_sbFile;
    PropertyStore m_properties;
};
} // namespace simtarget

#endif
