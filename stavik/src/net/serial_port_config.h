// Settings of MS/TP and PTP ports, read from their connect strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/mstp_master.h"

namespace stavik::net {

struct SerialLineConfig {
    uint16_t network = 1;
    int comPort = 1; // PORT: Com n
    int baudRate = 38400;
};

struct MstpPortConfig {
    SerialLineConfig line;
    MstpMasterConfig master;
};

std::optional<MstpPortConfig> parseMstpPortConfig(std::string_view connectString, std::string& error);
std::optional<SerialLineConfig> parsePtpPortConfig(std::string_view connectString, std::string& error);

} // namespace stavik::net
