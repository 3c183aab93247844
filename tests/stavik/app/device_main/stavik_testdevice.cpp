// A small device of the stack for tests and benchmarks: starts BACnet/IP on
// 127.0.0.1, creates objects, reports property changes on stdout and takes
// value updates on stdin, the way the gateway program drives the stack.
//
//   stavik_testdevice [--instance N] [--port P] [--analog-values N] [--file PATH] [--log PATH]
//                     [--connect STRING]   the one port's connect string instead of BACnet/IP on 127.0.0.1
//   stdin:  pv <type> <instance> <number>   program write of Present_Value
//           rel <type> <instance> <n>        program write of Reliability
//           quit
//   stdout: READY <port>, then CHANGE <type> <instance> <property> <forward> <value>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "stavik.h"
#include "../stack_tables.h"

namespace {

using stack_tables::CompareRecords;
using stack_tables::CompareValues;
using stack_tables::FreeValue;

// Runs one device as a separate process that a test can steer through pipes. The start loop in
// main finds a port, the objects are created, and READY tells the parent that commands may be
// sent. Each command line then becomes a one-element write through WriteOne, and the stack's
// change callback prints what happened. Output is flushed line by line because a pipe is
// block-buffered and the parent would otherwise wait for lines that are already written.
int32_t g_instance = 1234;

// Runs inside the stack's change reporting. The text made from the value belongs to this function
// and is released after printing; a question mark stands in when there is none, since printing a
// null string is undefined.
void OnChange(const int32_t* ref, uint8_t reported, const BACnetData* value, int32_t status, void*, uint8_t forward) {
    char* text = stavik_string_get(value);
    std::printf("CHANGE %d %d %d %d %s status=%d reported=%d\n", ref[0], ref[1], ref[2], forward, text ? text : "?",
                status, reported);
    std::fflush(stdout);
    stavik_string_destroy(text);
}

// Writes through a list of one element. The value is assigned without a deep copy and goes with
// the list, so callers pass plain numbers or flags. A failure is printed to stderr and not
// returned, and the error word is read before the list is deleted.
void WriteOne(int type, int instance, int property, const BACnetData& value) {
    StavikTable* list = stavik_st_create(112, FreeValue, 1, CompareValues, 0, 0);
    auto* e = static_cast<StavikPropertyValue*>(stavik_malloc(sizeof(StavikPropertyValue)));
    e->object_type = type;
    e->object_instance = instance;
    e->property_id = property;
    e->array_index = -1;
    e->kind = 8;
    e->device_instance = g_instance;
    e->value = value;
    e->error = STAVIK_PV_NOT_DONE;
    stavik_st_insert(list, e, 0, 0);
    if (stavik_object_write_properties_ex(list, 0) != 0)
        std::fprintf(stderr, "write %d %d %d failed: %08x\n", type, instance, property, e->error);
    stavik_st_delete(list);
}

// Builds the creation texts first and takes pointers into them only when the vector is complete,
// because a growing vector may move its strings. Five fixed objects come before the analog values.
void CreateObjects(int analogValues) {
    std::vector<std::string> texts;
    auto add = [&](int type, int instance, const std::string& name) {
        texts.push_back(std::to_string(g_instance) + ";" + std::to_string(type) + ";" + std::to_string(instance) +
                        ";" + name + ";");
    };
    add(0, 1, "Input 1");
    add(1, 1, "Output 1");
    add(3, 1, "Binary Input 1");
    add(4, 1, "Binary Output 1");
    add(5, 1, "Binary Value 1");
    for (int i = 1; i <= analogValues; ++i)
        add(2, i, "AV-" + std::to_string(i));
    // Sends at most 256 texts per call: 300 analog values make 305 texts, which go as 256 and 49.
    for (size_t start = 0; start < texts.size(); start += 256) {
        std::vector<char*> batch;
        for (size_t i = start; i < texts.size() && i < start + 256; ++i)
            batch.push_back(texts[i].data());
        std::vector<int32_t> results(batch.size());
        stavik_insert_object(batch.data(), results.data(), static_cast<int>(batch.size()));
    }
}

// Creates the file object from a record, as the path has no place in a creation text. Both strings
// come from stavik_malloc, because the table frees the record, and their lengths count the
// terminator.
void CreateFile(const std::string& path) {
    StavikTable* table = stavik_st_create(104, stavik_object_free_ex, 1, CompareRecords, 0, 0);
    StavikObjectKey key{g_instance, 10, 1};
    StavikObject* record = stavik_object_alloc_ex(&key);
    StavikPropertyBlock* block = stavik_object_property_block(record);
    block->file_path.data = static_cast<char*>(stavik_malloc(path.size() + 1));
    std::memcpy(block->file_path.data, path.c_str(), path.size() + 1);
    block->file_path.length = static_cast<uint32_t>(path.size() + 1);
    const char name[] = "Test File";
    record->object_name.data = static_cast<char*>(stavik_malloc(sizeof name));
    std::memcpy(record->object_name.data, name, sizeof name);
    record->object_name.length = sizeof name;
    stavik_st_insert(table, record, 0, 0);
    stavik_object_create_multi_ex(table);
    stavik_st_delete(table);
    // A zeroed boolean is false. Written to property 99, Read_Only, it makes the file writable,
    // and it can only follow the creation because the object must exist.
    BACnetData writable{};
    writable.tag = STAVIK_TYPE_BOOLEAN;
    WriteOne(10, 1, 99, writable);
}

} // namespace

int main(int argc, char** argv) {
    int port = 0, analogValues = 100;
    std::string file, log, connect;
    // Arguments are read in pairs, so a last flag without a value is ignored, and an unknown flag
    // is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--instance")
            g_instance = std::atoi(argv[i + 1]);
        else if (flag == "--port")
            port = std::atoi(argv[i + 1]);
        else if (flag == "--analog-values")
            analogValues = std::atoi(argv[i + 1]);
        else if (flag == "--file")
            file = argv[i + 1];
        else if (flag == "--log")
            log = argv[i + 1];
        else if (flag == "--connect")
            connect = argv[i + 1];
    }
    stavik_mem_init();
    std::mt19937 random(std::random_device{}());
    int started = -1;
    for (int attempt = 0; attempt < 20 && started != 0; ++attempt) {
        // A port given on the command line is tried again on each attempt; otherwise every attempt
        // draws a new one from 20000 to 59999.
        const int tryPort = port ? port : 20000 + static_cast<int>(random() % 40000);
        StavikInitParams params{};
        params.device_instance = g_instance;
        if (!log.empty()) {
            params.log_path = log.c_str();
            std::memset(params.trace, 255, sizeof params.trace);
        }
        char* cs = stavik_allocate_connect_string(params.ports, 0, STAVIK_CONNECT_STRING_SIZE);
        if (!connect.empty())
            std::snprintf(cs, STAVIK_CONNECT_STRING_SIZE, "%s", connect.c_str());
        else
            std::snprintf(cs, STAVIK_CONNECT_STRING_SIZE,
                      "TYPE=BACNETIP;NETWORK=1;UDPPORT=%d;ETH=0;BBMDMAXFOREIGNDEVICES=8;FOREIGNDEVICEEXPIRYTIME=120;"
                      "BBMDPORTNO=47808;IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;",
                      tryPort);
        started = stavik_init(&params);
        if (started != 0)
            std::fprintf(stderr, "start on %d failed: %s\n", tryPort, params.ports[0].error_text);
        else
            port = tryPort;
        // Comes after the error text has been printed, since that text lives in the same ports
        // array.
        stavik_destroy_connect_strings(params.ports);
        // A given connect string does not use the drawn port, so further attempts would only
        // repeat the same start. The environment variable stops after one failure in the same way.
        if (started != 0 && (std::getenv("STAVIK_FIXED_PORT") || !connect.empty()))
            break;
    }
    if (started != 0)
        return 1;
    stavik_set_callback(STAVIK_CALLBACK_PROPERTY_CHANGED, reinterpret_cast<void (*)(void)>(OnChange));
    CreateObjects(analogValues);
    if (!file.empty())
        CreateFile(file);
    // Printed after the objects exist, so a parent that waits for this line can write to them at
    // once.
    std::printf("READY %d\n", port);
    std::fflush(stdout);

    std::string line;
    // The end of input stops the device just as quit does, so it does not outlive a parent that
    // has closed the pipe.
    while (std::getline(std::cin, line)) {
        char verb[16] = {};
        int type = 0, instance = 0;
        double number = 0;
        // Blank lines are skipped. Missing numbers stay 0, and the width of 15 leaves room for the
        // terminator in verb.
        if (std::sscanf(line.c_str(), "%15s %d %d %lf", verb, &type, &instance, &number) < 1)
            continue;
        const std::string v = verb;
        if (v == "quit")
            break;
        BACnetData value{};
        if (v == "pv") {
            // Types 0 to 2 are the analog objects and take a REAL. The others take an enumerated 0
            // or 1, so 0.5 is written as 0.5 to type 2 but as 1 to type 5.
            if (type <= 2) {
                value.tag = STAVIK_TYPE_REAL;
                value.u.real = static_cast<float>(number);
            } else {
                value.tag = STAVIK_TYPE_ENUMERATED;
                value.u.enumerated = number != 0 ? 1 : 0;
            }
            WriteOne(type, instance, 85, value);
        } else if (v == "rel") {
            value.tag = STAVIK_TYPE_ENUMERATED;
            value.u.enumerated = static_cast<uint32_t>(number);
            WriteOne(type, instance, 103, value);
        }
        // Every line with a verb other than quit gets this answer, even an unknown verb or a
        // failed write. It marks the command as handled, not as successful.
        std::printf("OK %s\n", verb);
        std::fflush(stdout);
    }
    // The device has to be gone before the memory layer it uses is closed.
    stavik_destroy();
    stavik_mem_term();
    return 0;
}
