// A temporary program directory with its own registry store, and helpers
// for device files and loopback ports.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bacnet/bacnet_server.h"
#include "bacnet/host_flags.h"
#include "loopback_ports.h"
#include "platform/registry.h"

class ProgramHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pontyx-device-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, which is why the pattern is a
        // writable array. If it fails, the assertion leaves SetUp with home_ still empty.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        setenv("PONTYX_HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        // Dropped after the variables change, so that values cached from the previous directory
        // are not used for this one.
        registry::ResetCache();
        // A test that wants to see messages turns the desktop on again after this SetUp.
        SetNoDesktop(true);
    }
    void TearDown() override {
        std::filesystem::remove_all(home_);
        // Keeps values of the removed directory from reaching the next test.
        registry::ResetCache();
    }

    std::string Path(const std::string& name) const { return home_ + "/" + name; }

    static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> ReadBytes(const std::string& path) {
        // A file that cannot be opened gives an empty vector, just like an empty file, so check
        // for existence separately where that matters.
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void SetDword(const char* name, uint32_t value) {
        registry::WriteDword(RegistryRoot::LocalMachine, kProgramRegistryKey, name, value);
    }

    std::string home_;
};

inline std::string LoopbackPort(int port) {
    return "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(port) + ";IPADDRESS=127.0.0.1;";
}

// The device file holding a Device record with these settings.
inline void WriteDeviceFile(CBACnetServer& server, int32_t instance, const char* name,
                            const std::vector<std::string>& ports) {
    CBACnetLocalDevice device;
    device.SetDeviceInstance(instance);
    device.ObjectName().Set(name);
    StavikPropertyBlock* block = device.Properties();
    block->apdu_timeout = 2000;
    block->apdu_segment_timeout = 2000;
    block->apdu_retries = 3;
    for (const auto& port : ports) device.PortConnectStrings().Append(port.c_str());
    // A fatal assertion returns from this helper only; the calling test carries on unless it
    // checks for the failure.
    ASSERT_EQ(server.SaveDeviceFile(device), 0);
}

// Reads one property of the running device; the value's readable text.
inline std::string ReadText(int32_t device, int32_t type, int32_t instance, int32_t property) {
    // The list must live until the text has been made, because element, and the reference built on
    // it, are obtained from it.
    CPropertyValueList list;
    StavikPropertyValue* element = list.Add(device, type, instance, property, -1);
    // A failure of the whole call and an error on the single property give the same text.
    if (stavik_object_read_properties_ex(list.Handle(), 0) != 0 || element->error != 0) return "<error>";
    CBACnetDataRef value(&element->value);
    return value.Text();
}
