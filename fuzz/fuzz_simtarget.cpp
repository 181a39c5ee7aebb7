// The simulated target's decoding of what a host sends: arbitrary bytes on an
// in-memory line into the framing engine and the command server, over a small
// memory map whose state files live in one temporary directory per process,
// emptied before each input so that every input starts from a fresh target.
// The first byte chooses the set-up: bit 0 puts the simulated bus-bridge adapter
// in front of the target (the bytes are then the adapter's serial commands),
// bit 1 starts the target secured. Serving must end with the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BridgeLink.h"
#include "ByteLink.h"
#include "CommandServer.h"
#include "EventLog.h"
#include "FramingEngine.h"
#include "Settings.h"
#include "TargetModel.h"

namespace
{
// The host's side: the input as incoming bytes, and whatever the target writes dropped.
class InputLink : public simtarget::ByteLink
{
public:
    InputLink(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override
    {
        (void)timeoutMs;
        const size_t count = std::min(maxCount, m_size - m_used);
        std::copy_n(m_data + m_used, count, buffer);
        m_used += count;
        return count;
    }
    bool write(const uint8_t *bytes, size_t count) override
    {
        (void)bytes;
        (void)count;
        return true;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_used = 0;
};

// Passes everything through and notes whether the last read found nothing at all,
// which on an in-memory line means every byte of the input has been consumed.
class TapLink : public simtarget::ByteLink
{
public:
    explicit TapLink(simtarget::ByteLink &inner) : m_inner(inner) {}

    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override
    {
        const size_t count = m_inner.read(buffer, maxCount, timeoutMs);
        m_exhausted = count == 0;
        return count;
    }
    bool write(const uint8_t *bytes, size_t count) override { return m_inner.write(bytes, count); }
    bool exhausted() const { return m_exhausted; }

private:
    simtarget::ByteLink &m_inner;
    bool m_exhausted = false;
};

class StateDirectory
{
public:
    // In memory where the machine has a tmpfs: the files are written for every input,
    // and on a disk that makes the target three times slower.
    StateDirectory()
    {
        std::string pattern = "/dev/shm/navrix-fuzz-simtarget-XXXXXX";
        if (!mkdtemp(pattern.data()))
        {
            pattern = "/tmp/navrix-fuzz-simtarget-XXXXXX";
            if (!mkdtemp(pattern.data()))
            {
                std::abort();
            }
        }
        m_path = pattern;
    }
    ~StateDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    StateDirectory(const StateDirectory &) = delete;
    StateDirectory &operator=(const StateDirectory &) = delete;

    // Removes every state file, so the next target starts erased.
    void clear() const
    {
        for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(m_path))
        {
            std::filesystem::remove_all(entry.path());
        }
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// A small target keeps the state files, written afresh for every input, cheap.
simtarget::TargetSettings smallTarget(bool secure)
{
    simtarget::TargetSettings settings;
    settings.flash = { 0x00000000, 0x10000 };
    settings.sectorSize = 0x1000;
    settings.ram = { 0x1FFF8000, 0x4000 };
    settings.protectedFlash = { 0x00000000, 0x2000 };
    settings.startSecure = secure;
    return settings;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const StateDirectory s_state;
    if (size == 0)
    {
        return 0;
    }
    const uint8_t setup = data[0];
    s_state.clear();

    const simtarget::TargetSettings settings = smallTarget((setup & 2) != 0);
    const simtarget::FaultSettings faults;
    simtarget::AdapterSettings adapterSettings;
    adapterSettings.enabled = true;
    simtarget::EventLog log;
    simtarget::TargetModel model(settings, s_state.path());

    InputLink host(data + 1, size - 1);
    std::unique_ptr<simtarget::BridgeLink> bridge;
    if (setup & 1)
    {
        bridge = std::make_unique<simtarget::BridgeLink>(host, log, adapterSettings);
    }
    TapLink wire(bridge ? static_cast<simtarget::ByteLink &>(*bridge) : host);
    simtarget::FramingEngine framing(wire, log, faults, settings.pingVersion, settings.pingOptions);
    simtarget::CommandServer server(framing, model, log, faults);

    // Each call consumes at least one byte of the input or finds the line empty.
    const size_t maxCalls = size + 2;
    for (size_t calls = 0;; ++calls)
    {
        if (calls > maxCalls)
        {
            std::abort();
        }
        const bool served = server.serveOnce(0);
        if (!served && wire.exhausted() && !framing.hasBufferedInput())
        {
            break;
        }
    }
    return 0;
}
