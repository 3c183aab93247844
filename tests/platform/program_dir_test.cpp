/*
 * Checks that ProgramDirectory gives one trailing slash with or without one in the variable, and
 * the running binary's folder when unset.
 */
#include "platform/program_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

TEST(ProgramDirectory, HomeVariableOrTheExecutablesFolder) {
    setenv("PONTYX_HOME", "/opt/pontyx", 1);
    EXPECT_EQ(ProgramDirectory(), "/opt/pontyx/");
    EXPECT_EQ(ProgramFile("OPC_Tags.csv"), "/opt/pontyx/OPC_Tags.csv");
    setenv("PONTYX_HOME", "/opt/pontyx/", 1);
    EXPECT_EQ(ProgramDirectory(), "/opt/pontyx/");

    unsetenv("PONTYX_HOME");
    char exe[4096] = {};
    // readlink adds no terminator, so the last zeroed byte stays free.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string expected(exe);
    expected.erase(expected.rfind('/') + 1);
    EXPECT_EQ(ProgramDirectory(), expected);
}
