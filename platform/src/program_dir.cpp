/*
 * Finds the program's folder, from PONTYX_HOME or else from the running executable, and builds
 * file paths in it; the folder ends in '/', so a name can be appended directly.
 */
#include "platform/program_dir.h"

#include <cstdlib>
#include <unistd.h>

#include <vector>

namespace {

std::string ExecutableDirectory() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return "./";
        // readlink cuts a long path without an error, so a result that fills the buffer is retried
        // with twice the size.
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            const size_t slash = path.rfind('/');
            return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
        }
        if (buf.size() >= 1 << 20)
            return "./";
        buf.resize(buf.size() * 2);
    }
}

} // namespace

std::string ProgramDirectory() {
    const char* home = std::getenv("PONTYX_HOME");
    if (home && *home) {
        std::string dir(home);
        if (dir.back() != '/')
            dir += '/';
        return dir;
    }
    static const std::string exeDir = ExecutableDirectory();
    return exeDir;
}

std::string ProgramFile(const std::string& name) { return ProgramDirectory() + name; }
