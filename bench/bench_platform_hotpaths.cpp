// Figures for the platform calls on the value paths: variant conversions,
// log lines (file appender, and errors to a queuing sink), cached registry
// reads.
#include "platform/log.h"
#include "platform/registry.h"
#include "platform/variant.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Calls f with 0 to count - 1 between two steady-clock readings, so everything f does, its own
// setup included, is part of the figure. The rate is count divided by the elapsed seconds: 200000
// calls in 0.5 s print as 400000 per second.
template <typename F>
void Measure(const char* what, int count, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        f(i);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %10.0f per second  (%d in %.3f s)\n", what, count / seconds, count, seconds);
}

} // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("pontyx-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Both variables are set ahead of the first registry and logging calls below.
    setenv("PONTYX_HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    // Each conversion stores its result here; a volatile store cannot be optimised away, so the
    // work that produces the value stays in the loop.
    volatile float sink = 0;
    Measure("VariantChangeType R8 -> R4", 2000000, [&](int i) {
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        in.vt = VT_R8;
        in.dblVal = i * 0.25;
        VariantChangeType(&out, &in, 0, VT_R4);
        sink = out.fltVal;
    });
    // The strings are built before the timing starts, leaving only the parsing to be measured. The
    // index i % 1000 cycles through them, from "0.000000" to "1498.500000".
    std::vector<Variant> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back(Variant::FromString(std::to_string(i * 1.5)));
    Measure("VariantChangeType BSTR -> R4", 2000000, [&](int i) {
        VARIANT out;
        VariantInit(&out);
        VariantChangeType(&out, &texts[static_cast<size_t>(i % 1000)].get(), 0, VT_R4);
        sink = out.fltVal;
    });
    // Building the Variant and its string both count here; storing the length uses the text.
    Measure("Variant R4 -> text", 1000000, [&](int i) {
        sink = static_cast<float>(Variant::FromFloat(static_cast<float>(i) * 0.1f).ToString().size());
    });

    const auto config = dir / "Pontyx.config";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before InitLogging is given its path.
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                             "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
                             "  <appender name=\"f\" class=\"org.apache.log4j.FileAppender\">\n"
                             "    <param name=\"File\" value=\"" << (dir / "bench.log").string() << "\"/>\n"
                             "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
                             "      <param name=\"ConversionPattern\" value=\"%d %-5p %m%n\"/>\n"
                             "    </layout>\n"
                             "  </appender>\n"
                             "  <root><priority value=\"info\"/><appender-ref ref=\"f\"/></root>\n"
                             "</log4j:configuration>\n";
    InitLogging(config.string());
    Measure("LogMessage info to a file", 200000,
            [](int i) { LogMessage(LogInfo, "Error Updating OPC Item (tag=\\Srv\\Tag%d) : bad quality ", i); });
    size_t queued = 0;
    // Installed only after the info run, so that figure has no sink in place. The lambda adds up
    // line lengths in a local variable it holds by reference.
    SetLogSink([&](const std::string& line) { queued += line.size(); });
    Measure("LogMessage error to a file and the sink", 200000,
            [](int i) { LogMessage(LogError, "Unable to write OPC item %d\r\n", i); });
    // Detached while queued is still alive, since the sink refers to it.
    SetLogSink(nullptr);

    registry::WriteDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "RefreshRate", 2000);
    // Forty further values under a second key, so the registry holds more than the single value
    // read below.
    for (int i = 0; i < 40; ++i)
        registry::WriteDword(RegistryRoot::LocalMachine, std::string(kProgramRegistryKey) + "MappingRules",
                             "Rule" + std::to_string(i), static_cast<uint32_t>(i));
    RegistryDword live(std::string(kProgramRegistryKey) + "RefreshRate", 0, true);
    Measure("RegistryDword get, always reload", 200000, [&](int) { sink = static_cast<float>(live.get()); });
    // The value changes with i, so no call repeats the one before it.
    Measure("registry::WriteDword (lock, rewrite, rename)", 500, [](int i) {
        registry::WriteDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "Deadband", static_cast<uint32_t>(i));
    });

    std::filesystem::remove_all(dir);
    // Exit code 1 means the sink received no text, so the error figure did not cover it.
    return queued > 0 ? 0 : 1;
}
