#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/AppConfig.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "helpers/TempDir.h"

namespace orv::test {

// A data directory with the usual layout in a temporary folder, and the log beside it
// (outside the data directory, so that it does not count against the budget).
class MediaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        config.data_dir = dir / "data";
        config.cache_dir = CombinePath(config.data_dir, "cache");
        config.media_dir = config.data_dir;
        config.log_dir = dir / "logs";
        config.max_data_bytes = 0;
        config.audio_base_url = "http://127.0.0.1:9/media/";
        EnsureDirectoryTree(config.cache_dir);
        Logger::Init(config.log_dir);
    }
    void TearDown() override { Logger::Reset(); }

    std::string Category(const std::string& name) const { return config.CategoryDir(name); }
    std::string LogText() const { return ReadFileText(CombinePath(config.log_dir, "Orvantis.log")); }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    TempDir dir;
    AppConfig config;
};

}  // namespace orv::test
