#include "engine/object_create_batch.h"

#include <cstdio>
#include <cstring>

#include "stavik.h"

ObjectInserter StackObjectInserter()
{
    return [](char** texts, int32_t* results, int count) { return stavik_insert_object(texts, results, count); };
}

namespace {

// Length of "%d;%d;%d;" for the numbers.
size_t PrefixLength(int32_t device, int32_t type, int32_t instance)
{
    char prefix[48];
    int n = std::snprintf(prefix, sizeof prefix, "%d;%d;%d;", device, type, instance);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

} // namespace

ObjectCreateBatch::ObjectCreateBatch(ObjectInserter inserter)
    : inserter_(std::move(inserter)), storage_(new char[kCapacity * kRecordSize]())
{
    for (int i = 0; i < kCapacity; ++i)
        texts_[i] = storage_.get() + static_cast<size_t>(i) * kRecordSize;
    std::memset(results_, 0, sizeof results_);
}

size_t ObjectCreateBatch::MaxObjectName(int32_t device, int32_t type, int32_t instance)
{
    // prefix + name + ';' + terminator
    return kRecordSize - 2 - PrefixLength(device, type, instance);
}

bool ObjectCreateBatch::Fits(int32_t device, int32_t type, int32_t instance, std::string_view objectName)
{
    return objectName.size() <= MaxObjectName(device, type, instance) &&
           objectName.find('\0') == std::string_view::npos;
}

bool ObjectCreateBatch::Queue(int32_t device, int32_t type, int32_t instance, std::string_view objectName)
{
    if (!Fits(device, type, instance, objectName))
        return false;
    char* text = texts_[count_];
    int n = std::snprintf(text, kRecordSize, "%d;%d;%d;", device, type, instance);
    std::memcpy(text + n, objectName.data(), objectName.size());
    text[static_cast<size_t>(n) + objectName.size()] = ';';
    text[static_cast<size_t>(n) + objectName.size() + 1] = '\0';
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
    if (inserter_)
        inserter_(texts_, results_, count);
}
