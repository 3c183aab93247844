/*
 * Turns the connect strings of serial ports into checked settings. readLine handles what both port
 * kinds share and takes the list of rates from its caller; the MS/TP parser then adds its
 * token-passing settings. A failure gives nullopt, so the caller never sees a half-filled config.
 */
#include "net/serial_port_config.h"

#include <algorithm>
#include <initializer_list>

#include "net/bip_port_config.h"
#include "platform/com_ports.h"

namespace stavik::net {

namespace {

bool readLine(std::string_view s, std::initializer_list<int> rates, SerialLineConfig& line, std::string& error) {
    const auto network = parseNetwork(s, error);
    int dataBits, stopBits, handshaking;
    // The chain stops at the first setting that fails, and the later ones are not read. DATABITS,
    // STOPBITS and HANDSHAKING go into locals that are then dropped, as SerialLineConfig has no
    // place for them.
    if (!network || !readPortInt(s, "PORT", 1, 1, kMaxComPort, line.comPort, error) ||
        !readPortInt(s, "BAUDRATE", 38400, 1, 1000000, line.baudRate, error) ||
        !readPortInt(s, "DATABITS", 8, 8, 8, dataBits, error) || !readPortInt(s, "STOPBITS", 0, 0, 0, stopBits, error) ||
        !readPortInt(s, "HANDSHAKING", 0, 0, 0, handshaking, error))
        return false;
    // A rate can pass the number check and still be refused: 115200 is in neither list, 76800 is
    // for MS/TP only and 57600 for PTP only.
    if (std::find(rates.begin(), rates.end(), line.baudRate) == rates.end()) {
        error = "BAUDRATE " + std::to_string(line.baudRate) + " is not supported on this port";
        return false;
    }
    line.network = *network;
    return true;
}

} // namespace

std::optional<MstpPortConfig> parseMstpPortConfig(std::string_view s, std::string& error) {
    MstpPortConfig c;
    if (!readLine(s, {9600, 19200, 38400, 76800}, c.line, error))
        return std::nullopt;
    // These three are read as int because readPortInt fills an int, while the config keeps them in
    // single octets; the other settings go straight into m.
    int station, maxMaster, maxInfo;
    MstpMasterConfig& m = c.master;
    if (!readPortInt(s, "TS", 0, 0, 127, station, error) ||
        !readPortInt(s, "MAX_MASTER", 127, 1, 127, maxMaster, error) ||
        !readPortInt(s, "MAX_INFO_FRAMES", 1, 1, 255, maxInfo, error) ||
        !readPortInt(s, "SLOT", 10, 1, 1000, m.slotMs, error) ||
        !readPortInt(s, "MIN_OCTETS", 4, 1, 100, m.minOctets, error) ||
        !readPortInt(s, "NO_TOKEN", 500, 1, 60000, m.noTokenMs, error) ||
        !readPortInt(s, "POLL", 50, 1, 10000, m.poll, error) ||
        !readPortInt(s, "REPLY_TIMEOUT", 300, 1, 60000, m.replyTimeoutMs, error) ||
        !readPortInt(s, "RETRY_TOKEN", 1, 0, 100, m.retryToken, error) ||
        !readPortInt(s, "USEAGE_TIMEOUT", 100, 1, 60000, m.usageTimeoutMs, error))
        return std::nullopt;
    // Each value may be in range while the pair is not: TS 100 with MAX_MASTER 50 is refused here.
    if (station > maxMaster) {
        error = "TS " + std::to_string(station) + " is above MAX_MASTER " + std::to_string(maxMaster);
        return std::nullopt;
    }
    // The limits given above, 127 and 255 at most, let the values fit into uint8_t without loss.
    m.station = static_cast<uint8_t>(station);
    m.maxMaster = static_cast<uint8_t>(maxMaster);
    m.maxInfoFrames = static_cast<uint8_t>(maxInfo);
    return c;
}

std::optional<SerialLineConfig> parsePtpPortConfig(std::string_view s, std::string& error) {
    SerialLineConfig line;
    if (!readLine(s, {1200, 2400, 4800, 9600, 19200, 38400, 57600}, line, error))
        return std::nullopt;
    return line;
}

} // namespace stavik::net
