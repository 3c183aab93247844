// Builds a connect string of "KEY=value;" pairs, remembering the first text
// that the reader could not read back (it holds ";" or is too long).
#pragma once

#include <string>

#include "portconfig/connect_string_reader.h"

class PairWriter {
public:
    explicit PairWriter(const char* type) : text_(std::string("TYPE=") + type + ";") {}

    PairWriter& Int(const char* key, int value) { return Pair(key, std::to_string(value)); }
    PairWriter& Text(const char* key, const std::string& value) {
        if (!bad_ && (value.find(';') != std::string::npos || value.size() >= connect_string::kMaxPartLength))
            bad_ = key;
        return Pair(key, value);
    }
    PairWriter& TextIfAny(const char* key, const std::string& value) {
        return value.empty() ? *this : Text(key, value);
    }

    const std::string& Result() const { return text_; }
    // The key of the first text that cannot be stored, or null.
    const char* BadKey() const { return bad_; }

private:
    PairWriter& Pair(const char* key, const std::string& value) {
        text_ += key;
        text_ += '=';
        text_ += value;
        text_ += ';';
        return *this;
    }

    std::string text_;
    const char* bad_ = nullptr;
};
