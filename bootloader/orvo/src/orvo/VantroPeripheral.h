// The bus-bridge transport: the serial port the adapter hangs on, the adapter set up
// for one function, and the byte-transport interface relayed through it to the target.
#ifndef ORVO_VANTROPERIPHERAL_H
#define ORVO_VANTROPERIPHERAL_H

#include <cstdint>
#include <memory>

#include "orvo/UartPeripheral.h"
#include "orvo/Vantro.h"

namespace orvo
{
class VantroUartPeripheral : public UartPeripheral
{
public:
    // Opens the port, brings the adapter into bit-bang mode and sets it up for
    // `config`. Throws std::runtime_error and leaves nothing open when a step fails.
    VantroUartPeripheral(const char *port, long speed, const Vantro::VantroConfigData &config);
    // The same set-up on an adapter reached without a port of this object's own.
    VantroUartPeripheral(std::unique_ptr<Vantro> vantro, const Vantro::VantroConfigData &config);
    ~VantroUartPeripheral() override;

    // Brings the adapter into the function of `config`; throws on the first step that fails.
    void configure(const Vantro::VantroConfigData &config);

    // 0 when every requested byte came through the adapter, else 5; `timeoutMs` is not
    // used, the adapter's own waits apply.
    status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) override;
    // Relays the bytes in pieces of at most one adapter exchange; 1 at the first piece that fails.
    status_t write(const uint8_t *buffer, uint32_t byteCount) override;

private:
    void start(const Vantro::VantroConfigData &config);

    std::unique_ptr<Vantro> m_vantro;
};
} // namespace orvo

#endif
