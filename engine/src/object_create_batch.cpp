/*
 * Collects object creations as "device;type;instance;name;" texts in fixed-size records and hands
 * them to the inserter in batches, when the batch is full or on Flush. Type and instance are kept
 * beside each text, so that a result code can be traced back to its object; refusals gather until
 * the owner takes them.
 */
#include "engine/object_create_batch.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "stavik.h"

ObjectInserter StackObjectInserter()
{
    return [](char** texts, int32_t* results, int count) { return stavik_insert_object(texts, results, count); };
}

namespace {

// Writes "%d;%d;%d;" for the numbers to out (room for 36 characters) and
// gives its length.
size_t FormatPrefix(char* out, int32_t device, int32_t type, int32_t instance)
{
    char* p = out;
    // 36 characters are enough: an int32_t takes at most 11 with its sign, plus one semicolon,
    // three times.
    for (int32_t v : {device, type, instance}) {
        p = std::to_chars(p, out + 36, v).ptr;
        *p++ = ';';
    }
    return static_cast<size_t>(p - out);
}

} // namespace

ObjectCreateBatch::ObjectCreateBatch(ObjectInserter inserter)
    : inserter_(std::move(inserter)), storage_(new char[kCapacity * kRecordSize]())
{
    for (int i = 0; i < kCapacity; ++i)
        texts_[i] = storage_.get() + static_cast<size_t>(i) * kRecordSize;
    std::memset(results_, 0, sizeof results_);
    std::memset(types_, 0, sizeof types_);
    std::memset(instances_, 0, sizeof instances_);
}

const char* CreationRefusalReason(int32_t code)
{
    switch (code) {
    case -1: return "the BACnet device is not running";
    case 36: return "the device does not support the object type";
    case 37: return "the instance or the name is out of range";
    case 48: return "the object name is taken by another object of the device (duplicate-name)";
    default: return "the device refused the object";
    }
}

size_t ObjectCreateBatch::MaxObjectName(int32_t device, int32_t type, int32_t instance)
{
    // prefix + name + ';' + terminator
    char prefix[36];
    // For device 1, type 0, instance 12 the prefix "1;0;12;" takes 7 characters, which leaves
    // kRecordSize - 9 for the name.
    return kRecordSize - 2 - FormatPrefix(prefix, device, type, instance);
}

bool ObjectCreateBatch::Fits(int32_t device, int32_t type, int32_t instance, std::string_view objectName)
{
    // A NUL inside the name would end the record text early.
    return objectName.size() <= MaxObjectName(device, type, instance) &&
           objectName.find('\0') == std::string_view::npos;
}

bool ObjectCreateBatch::Queue(int32_t device, int32_t type, int32_t instance, std::string_view objectName)
{
    if (!Fits(device, type, instance, objectName))
        return false;
    types_[count_] = type;
    instances_[count_] = instance;
    char* text = texts_[count_];
    size_t n = FormatPrefix(text, device, type, instance);
    std::memcpy(text + n, objectName.data(), objectName.size());
    text[n + objectName.size()] = ';';
    text[n + objectName.size() + 1] = '\0';
    // Handing over at once keeps count_ below kCapacity, so the next call has a free slot.
    if (++count_ == kCapacity)
        HandOver();
    return true;
}

void ObjectCreateBatch::Flush()
{
    if (count_ > 0)
        HandOver();
}

void ObjectCreateBatch::HandOver()
{
    int count = count_;
    count_ = 0;
    // Without an inserter the queued records are dropped and no refusal is noted.
    if (!inserter_)
        return;
    // Cleared, so that a code left from an earlier batch is not read as a new refusal.
    std::fill(results_, results_ + count, 0);
    if (inserter_(texts_, results_, count) == 0)
        return;
    for (int i = 0; i < count; ++i)
        if (results_[i] != 0)
            refusals_.push_back({types_[i], instances_[i], results_[i]});
}
