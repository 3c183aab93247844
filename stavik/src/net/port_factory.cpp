/*
 * Picks the datalink class for a connect string, parses the string with that kind's parser and
 * opens the link on the loop. A parse error comes back through failed(), while an error from
 * opening is written straight into the result's error field.
 */
#include "net/port_factory.h"

#include "net/bip_datalink.h"
#include "net/bip_port_config.h"
#include "net/ethernet_datalink.h"
#include "net/mstp_datalink.h"
#include "net/ptp_datalink.h"
#include "net/serial_port_config.h"

namespace stavik::net {

namespace {

OpenedPort failed(std::string error) {
    OpenedPort p;
    p.error = std::move(error);
    return p;
}

} // namespace

OpenedPort openPort(IoLoop& loop, int portIndex, std::string_view s, const TraceFn* trace) {
    std::string error;
    switch (portKind(s)) {
    case PortKind::Api:
    // Both link and error stay empty here, which is how a caller tells a port with nothing to open
    // from one that failed.
    case PortKind::AnnexH: return {}; // recognised, nothing to open
    case PortKind::BacnetIp: {
        const auto config = parseBipPortConfig(s, error);
        if (!config)
            return failed(error);
        OpenedPort p;
        p.link = BipDatalink::open(loop, portIndex, *config, {}, trace, p.error);
        // Set even when open returned no link, so the network number alone does not show that the
        // port is usable.
        p.network = config->network;
        return p;
    }
    case PortKind::Mstp: {
        const auto config = parseMstpPortConfig(s, error);
        if (!config)
            return failed(error);
        OpenedPort p;
        p.link = MstpDatalink::open(loop, portIndex, *config, trace, p.error);
        // The MS/TP config nests its serial settings, and the network number with them, in line.
        p.network = config->line.network;
        return p;
    }
    case PortKind::Ethernet: {
        const auto config = parseEthernetPortConfig(s, error);
        if (!config)
            return failed(error);
        OpenedPort p;
        p.link = EthernetDatalink::open(loop, portIndex, *config, trace, p.error);
        p.network = config->network;
        return p;
    }
    case PortKind::Ptp: {
        const auto config = parsePtpPortConfig(s, error);
        if (!config)
            return failed(error);
        OpenedPort p;
        p.link = PtpDatalink::open(loop, portIndex, *config, trace, p.error);
        p.network = config->network;
        return p;
    }
    // Leaves the switch for the failure below.
    case PortKind::Unknown: break;
    }
    return failed("port type is not supported");
}

} // namespace stavik::net
