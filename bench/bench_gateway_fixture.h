// What the gateway benchmarks share: a program directory, a device on a
// loopback port, a tag document of N analog values, and an OPC side that only
// hands out item handles (values are injected where the OPC client library
// delivers them, so the figures are the gateway's own share).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bacnet/bacnet_server.h"
#include "engine/gateway/gateway.h"
#include "engine/gateway/real_parts.h"
#include "platform/registry.h"

namespace bench {

inline std::string MakeHome() {
    std::string dir = (std::filesystem::temp_directory_path() / "pontyx-bench-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        std::exit(1);
    setenv("PONTYX_HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    registry::ResetCache();
    return dir;
}

// The device file with one BACnet/IP port on 127.0.0.1:port.
inline void ConfigureDevice(int port, int32_t instance) {
    CBACnetServer server;
    SetStackDeviceEditor([instance](CBACnetLocalDevice device) {
        device.SetDeviceInstance(instance);
        return 0;
    });
    server.EditDeviceSettings();
    SetStackDeviceEditor(nullptr);
    const std::string text = "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(port) + ";IPADDRESS=127.0.0.1;";
    SetStackPortsEditor([&text](CBACnetLocalDevice device, bool) {
        CSequenceOfCharacterString ports = device.PortConnectStrings();
        stavik_ClearBACnetDataType(ports.Get());
        stavik_initialize_data(ports.Get(), STAVIK_TYPE_LIST_CHARACTER_STRING);
        ports.Append(text.c_str());
        return 0;
    });
    server.EditPortSettings();
    SetStackPortsEditor(nullptr);
}

inline std::string TagName(int i) { return "\\Bench\\Area" + std::to_string(i / 1000) + ".Item" + std::to_string(i); }

// N analog values, instance i, item handle i + 1.
inline void WriteDocument(const std::string& home, int tags) {
    std::ofstream out(home + "/OPC_Tags.csv", std::ios::binary);
    out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n";
    for (int i = 0; i < tags; ++i)
        out << TagName(i) << ",2," << i << ",Bench value " << i << "\r\n";
}

constexpr int32_t kGroup = 1;

// Item handles from the instance: the injected values find their tags.
struct HandleOnlyOpc : GatewayOpc {
    int LoadOpcTag(TagRecord& record) override {
        record.GroupHandle = kGroup;
        record.ItemHandle = record.Instance + 1;
        return 0;
    }
    int RemoveOpcTag(const std::string&) override { return 0; }
    int WriteOpcTag(TagRecord&) override { return 0; }
    int ConnectOpcServer(const std::string&, const std::string&) override { return -1; }
    int32_t ServerHandleOf(const std::string&, const std::string&) override { return -1; }
    int32_t GroupHandleOf(const std::string&, const std::string&) override { return -1; }
    void RemoveAllConnections() override {}
    int32_t NumberOfItems(int32_t) override { return 0; }
    std::string ItemName(int32_t, int32_t) override { return {}; }
    int32_t ItemType(int32_t, int32_t, const std::string&, VARTYPE&, uint32_t&) override { return 0; }
};

inline GatewayHooks Hooks() {
    GatewayHooks hooks;
    hooks.MakeDevice = [] { return MakeStackDevice(); };
    hooks.MakeOpc = [] { return std::make_unique<HandleOnlyOpc>(); };
    return hooks;
}

// VmRSS of this process, or of the process whose status file is given.
inline long ResidentKilobytes(const std::string& statusFile = "/proc/self/status") {
    std::ifstream status(statusFile);
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

} // namespace bench
