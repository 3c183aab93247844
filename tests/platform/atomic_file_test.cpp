/*
 * Checks that AtomicFileWriter and WriteFileAtomically either replace a file whole or leave it as
 * it was. The tests work in temporary folders and compare the file's contents before and after a
 * commit, a dropped writer or a failed write. They also count the folder's entries, where a second
 * one would be a leftover temporary file.
 */
#include "platform/atomic_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

TEST(AtomicFile, CommitReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir.file("doc.csv");
    WriteWholeFile(path, "old");
    // A file created with 0666 under the common umask 022 gets 0644, so 0640 shows whether the old
    // mode was carried over.
    chmod(path.c_str(), 0640);
    {
        AtomicFileWriter w(path);
        ASSERT_TRUE(w.ok());
        const std::string big(200000, 'x'); // more than the write buffer
        EXPECT_TRUE(w.write("new:"));
        EXPECT_TRUE(w.write(big.data(), big.size()));
        EXPECT_EQ(ReadWholeFile(path), "old"); // nothing visible before commit
        EXPECT_TRUE(w.commit());
    }
    EXPECT_EQ(ReadWholeFile(path).substr(0, 5), "new:x");
    EXPECT_EQ(ReadWholeFile(path).size(), 200004u);
    struct stat st{};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(AtomicFile, WithoutCommitTheOldFileStaysAndNoTemporaryIsLeft) {
    TempDir dir;
    const std::string path = dir.file("doc.csv");
    WriteWholeFile(path, "old");
    {
        AtomicFileWriter w(path);
        w.write("partial");
    }
    // The writer has been destroyed by now, so its destructor has had its chance to clean up.
    EXPECT_EQ(ReadWholeFile(path), "old");
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(AtomicFile, MissingFolderIsReportedAndNothingIsWritten) {
    TempDir dir;
    AtomicFileWriter w(dir.file("no/such/doc.csv"));
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.write("x"));
    EXPECT_FALSE(w.commit());
    EXPECT_NE(w.error().find("No such file"), std::string::npos) << w.error();
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(dir.file("no/doc.csv"), "x", &error));
    EXPECT_FALSE(error.empty());
}

TEST(AtomicFile, FullDiskKeepsTheOldFile) {
    // A file size limit makes writes fail as a full disk does.
    TempDir dir;
    const std::string path = dir.file("doc.csv");
    WriteWholeFile(path, "old contents");
    // The limit is set in a child because it would otherwise stay on the test process and break
    // later writes.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The default action of SIGXFSZ ends the process; ignored, the write past 4096 bytes fails
        // with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool ok = WriteFileAtomically(path, std::string(100000, 'y'), &error);
        // _exit leaves at once, so the child neither goes on into the remaining tests nor runs the
        // destructor of dir, whose folder the parent still reads.
        _exit(!ok && !error.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadWholeFile(path), "old contents");
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

} // namespace
