// Shared fixture of the engine tests: a private program directory, captured
// error lines and a recording object inserter.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tag_database.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "temp_home.h"

// Error lines posted to the on-screen sink.
class LogCapture {
public:
    LogCapture()
    {
        SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { SetLogSink({}); }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    bool Contains(const std::string& text)
    {
        for (const auto& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_);
        lines_.clear();
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Records every handover of the creation batch.
struct InsertRecorder {
    std::vector<std::vector<std::string>> calls;
    ObjectInserter Inserter()
    {
        return [this](char** texts, int32_t*, int count) {
            calls.emplace_back(texts, texts + count);
            return 0;
        };
    }
};

// Program directory and registry files in a private folder.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<TagDatabase>(BinaryTextMap{{"ON", 1}, {"OFF", 0}});
        db->SetHooks({recorder.Inserter(), {}, {}});
    }

    TagRecord Tag(const std::string& name, int32_t type, int32_t instance, std::string objectName = "")
    {
        TagRecord r;
        r.TagName = name;
        r.ObjectType = type;
        r.Instance = instance;
        r.ObjectName = objectName.empty() ? name : objectName;
        return r;
    }

    TempHome dir;
    LogCapture log;
    InsertRecorder recorder;
    std::unique_ptr<TagDatabase> db;
};
