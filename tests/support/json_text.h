// JSON text that a test writes or a program under test printed, as a value.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

// Text that is not JSON fails the test and gives null.
inline Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        ADD_FAILURE() << "not JSON: " << errors << " in: " << text.substr(0, 200);
    }
    return value;
}
