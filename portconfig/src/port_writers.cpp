// The configuration library's writers, one per port kind.
#include "portconfig/connect_string.h"

#include "pair_writer.h"
#include "platform/log.h"

#include <cstring>

namespace {

// Turns what the writer has collected into the result. A pair the writer refused is looked for
// first, then the length of the whole text; either failure is logged and gives nullopt, so a
// caller never receives a partial string.
std::optional<std::string> Finish(const PairWriter& w) {
    if (const char* bad = w.BadKey()) {
        LogMessage(LogError, "Port setting %s cannot be stored: it holds \";\" or is 256 characters or longer", bad);
        return std::nullopt;
    }
    // A text of exactly kMaxConnectStringLength characters passes. StoreInFreePortEntry applies
    // the same limit, so a string that gets through here is not turned down there for its length.
    if (w.Result().size() > static_cast<size_t>(kMaxConnectStringLength)) {
        LogMessage(LogError, "Port connect string of %zu characters is longer than %d", w.Result().size(),
                   kMaxConnectStringLength);
        return std::nullopt;
    }
    return w.Result();
}

// The serial line pairs of MS/TP and PTP.
PairWriter& SerialLine(PairWriter& w, int network, int port, int baudRate) {
    // Handing back the writer lets the callers chain the pairs of their own kind behind these.
    // Network, port and baud rate come from the caller; the other line settings are the same for
    // both kinds.
    return w.Int("NETWORK", network)
        .Int("PORT", port)
        .Int("BAUDRATE", baudRate)
        .Int("DATABITS", 8)
        .Int("STOPBITS", 0)
        .Int("HANDSHAKING", 0);
}

// A string that could not be built becomes -1, the same code as a failed store. Only the log tells
// the two apart, as Finish has written the reason there.
int Store(StavikPortEntry* entries, const std::optional<std::string>& text) {
    return text ? StoreInFreePortEntry(entries, *text) : -1;
}

} // namespace

std::optional<std::string> BuildKelvaneIpString(const KelvaneIpPort& p) {
    PairWriter w("BACNETIP");
    w.Int("NETWORK", p.network)
        .Int("UDPPORT", p.udpPort)
        .Int("ETH", 0)
        .Int("BBMDMAXFOREIGNDEVICES", 0)
        .Int("FOREIGNDEVICEEXPIRYTIME", p.timeToLive)
        .Text("IPADDRESS", p.ipAddress)
        .Text("SUBNETMASK", p.subnetMask);
    // The BBMD pairs appear only for a foreign device, while the time to live above is written in
    // either case.
    if (p.foreignDevice)
        w.Text("BBMDIPADDRESS", p.bbmdAddress).Int("BBMDPORTNO", p.bbmdPort);
    w.Text("DESCRIPTION", p.description);
    return Finish(w);
}

std::optional<std::string> BuildKelvaneEthernetString(const KelvaneEthernetPort& p) {
    PairWriter w("BACNETETHERNET");
    w.Int("NETWORK", p.network).Int("NIC", p.nic).Text("DESCRIPTION", p.description);
    return Finish(w);
}

std::optional<std::string> BuildKelvaneMstpString(const KelvaneMstpPort& p) {
    PairWriter w("BACNETMSTP");
    SerialLine(w, p.network, p.port, p.baudRate)
        .Int("TS", p.macAddress)
        .Int("SLOT", 10)
        .Int("MAX_INFO_FRAMES", p.maxInfoFrames)
        .Int("MAX_MASTER", p.maxMaster)
        .Int("MIN_OCTETS", 4)
        .Int("NO_TOKEN", 500)
        .Int("POLL", 50)
        .Int("REPLY_TIMEOUT", 300)
        .Int("RETRY_TOKEN", 1)
        .Int("USEAGE_DELAY", 15)
        .Int("USEAGE_TIMEOUT", 100)
        .Text("DESCRIPTION", p.description);
    return Finish(w);
}

std::optional<std::string> BuildKelvanePtpString(const KelvanePtpPort& p) {
    PairWriter w("BACNETPTP");
    SerialLine(w, p.network, p.port, p.baudRate).Text("DESCRIPTION", p.description);
    return Finish(w);
}

// Puts the text into the first entry whose pointer is null or whose string is empty, and returns
// 0. With text in entry 0 and a null pointer in entry 1, it lands in entry 1. Null entries, a text
// that is too long, a full table or a failed allocation give -1.
int StoreInFreePortEntry(StavikPortEntry* entries, std::string_view text) {
    if (!entries || text.size() > static_cast<size_t>(kMaxConnectStringLength))
        return -1;
    for (int i = 0; i < STAVIK_MAX_PORTS; ++i) {
        const char* current = entries[i].connect_string;
        if (current && current[0] != '\0')
            continue;
        char* buffer = stavik_allocate_connect_string(entries, i, STAVIK_CONNECT_STRING_SIZE);
        // A failed allocation ends the search; later free entries are not tried.
        if (!buffer)
            return -1;
        std::memcpy(buffer, text.data(), text.size());
        // A string_view need not end in a null character, so the terminator is written by hand,
        // one byte past the copied text.
        buffer[text.size()] = '\0';
        return 0;
    }
    return -1;
}

int WriteKelvaneIpPort(StavikPortEntry* entries, const KelvaneIpPort& port) {
    return Store(entries, BuildKelvaneIpString(port));
}

int WriteKelvaneEthernetPort(StavikPortEntry* entries, const KelvaneEthernetPort& port) {
    return Store(entries, BuildKelvaneEthernetString(port));
}

int WriteKelvaneMstpPort(StavikPortEntry* entries, const KelvaneMstpPort& port) {
    return Store(entries, BuildKelvaneMstpString(port));
}

int WriteKelvanePtpPort(StavikPortEntry* entries, const KelvanePtpPort& port) {
    return Store(entries, BuildKelvanePtpString(port));
}
