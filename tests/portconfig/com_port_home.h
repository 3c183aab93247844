// A program directory of its own for one test, with Com 2 and Com 3 on
// pseudo-terminals and Com 5 on a device that does not exist.
#pragma once

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class ComPortHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pontyx-portconfig-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        // The home is set before the cache is dropped, so later lookups start from this test's own
        // directory and not from values kept for an earlier one.
        setenv("PONTYX_HOME", home_.c_str(), 1);
        registry::ResetCache();
        for (int n : {2, 3}) {
            int master = -1, slave = -1;
            char name[128];
            ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            // Both ends stay open until TearDown, because closing the master would take the
            // pseudo-terminal away and leave Com 2 or Com 3 mapped to a name that no longer opens.
            fds_.push_back(master);
            fds_.push_back(slave);
            MapComPort(n, name);
        }
        MapComPort(5, MissingDevice());
    }
    void TearDown() override {
        for (int fd : fds_)
            close(fd);
        std::filesystem::remove_all(home_);
        registry::ResetCache();
    }
    // The number becomes part of the value name, so port 5 is stored as "ComPort5".
    static void MapComPort(int n, const std::string& device) {
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "ComPort" + std::to_string(n), device);
    }
    std::string MissingDevice() const { return home_ + "/no-such-tty"; }

    std::string home_;
    std::vector<int> fds_;
};
