// The ad parsers' fuzz targets share one SDK context on a scratch folder and a
// manual clock (nothing is written there by the parsers under test).
#pragma once

#include "ads/core/zlv_context.hpp"
#include "platform/clock.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace vqfuzz {

inline velquor::ads::ZLVContext& adContext() {
    static velquor::ads::ZLVContext* context = [] {
        auto dir = std::filesystem::temp_directory_path() / ("vqfuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return new velquor::ads::ZLVContext(dir, dir, std::make_shared<velquor::platform::ManualClock>());
    }();
    return *context;
}

}  // namespace vqfuzz
