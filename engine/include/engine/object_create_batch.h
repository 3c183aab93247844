// Up to 256 object-creation records "%d;%d;%d;%s;" (device instance; object
// type; instance; object name) collected and handed to the stack at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// Creates `count` objects from the texts; results[i] is filled by the callee.
using ObjectInserter = std::function<int(char** texts, int32_t* results, int count)>;

// The stack's stavik_insert_object.
ObjectInserter StackObjectInserter();

// An object the stack did not create: code is the BACnet error code of its
// result, or -1 when the device did not run.
struct CreationRefusal {
    int32_t Type = 0;
    int32_t Instance = 0;
    int32_t Code = 0;
};
// Text of a refusal's code ("the object name is taken by another object").
const char* CreationRefusalReason(int32_t code);

class ObjectCreateBatch {
public:
    static constexpr int kCapacity = 256;
    static constexpr size_t kRecordSize = 2056; // including the terminator

    explicit ObjectCreateBatch(ObjectInserter inserter);
    ObjectCreateBatch(const ObjectCreateBatch&) = delete;
    ObjectCreateBatch& operator=(const ObjectCreateBatch&) = delete;

    // Whether the record of these values fits one buffer (a name with a NUL
    // character never does).
    static bool Fits(int32_t device, int32_t type, int32_t instance, std::string_view objectName);
    // Longest object name that fits with these numbers.
    static size_t MaxObjectName(int32_t device, int32_t type, int32_t instance);

    // Formats the next record; a full batch is handed over at once.  False
    // (nothing queued) when the record does not fit.
    bool Queue(int32_t device, int32_t type, int32_t instance, std::string_view objectName);
    // Hands over the records queued so far, if any.
    void Flush();
    int Count() const { return count_; }
    // The objects refused since the last call.
    std::vector<CreationRefusal> TakeRefusals() { return std::move(refusals_); }
    const char* Record(int i) const { return texts_[i]; }
    void SetInserter(ObjectInserter inserter) { inserter_ = std::move(inserter); }

private:
    void HandOver();
    ObjectInserter inserter_;
    std::unique_ptr<char[]> storage_;
    char* texts_[kCapacity];
    int32_t results_[kCapacity];
    int32_t types_[kCapacity];
    int32_t instances_[kCapacity];
    int count_ = 0;
    std::vector<CreationRefusal> refusals_;
};
