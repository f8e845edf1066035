/*
 * Records what is written to the device log through the platform's hook, and checks both direct
 * writes and the copies made of glog lines. The recorder installs its hook when constructed and
 * removes it when destroyed, so it has to exist before the line under test is logged. Entries are
 * added and copied out under one mutex.
 */
#include "platform/android_log.h"

#include <glog/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

struct Entry {
    int priority;
    std::string tag;
    std::string text;
};

// Collects what reaches the device log while it lives.
class DeviceLogRecorder {
public:
    DeviceLogRecorder() {
        platform::setAndroidLogHook([this](int priority, const std::string& tag, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back({priority, tag, text});
        });
    }
    // The hook holds a pointer to this object, so it is removed here, before the mutex and the
    // entries are destroyed.
    ~DeviceLogRecorder() { platform::setAndroidLogHook(nullptr); }
    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

TEST(AndroidLog, WriteReachesTheHookAndReturnsTheTextLength) {
    DeviceLogRecorder recorder;
    EXPECT_EQ(platform::androidLogWrite(platform::ANDROID_LOG_WARN, "tag", "hello"), 5);
    // A null tag and text are taken as empty: the result is 0, but an entry is still recorded.
    EXPECT_EQ(platform::androidLogWrite(platform::ANDROID_LOG_INFO, nullptr, nullptr), 0);
    const auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].priority, platform::ANDROID_LOG_WARN);
    EXPECT_EQ(entries[0].tag, "tag");
    EXPECT_EQ(entries[0].text, "hello");
    EXPECT_EQ(entries[1].tag, "");
}

TEST(AndroidLog, EveryGlogLineIsCopiedOnceAtDebugPriority) {
    platform::ensureGlogAndroidCopy();
    // The repeated call must not add another copy, or the single log line below would give two
    // entries.
    platform::ensureGlogAndroidCopy();
    DeviceLogRecorder recorder;
    LOG(ERROR) << "copied line";
    const auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].priority, platform::ANDROID_LOG_DEBUG);
    EXPECT_EQ(entries[0].tag, "ANDROID_GLOG");
    EXPECT_THAT(entries[0].text, ::testing::HasSubstr("copied line"));
}

}  // namespace
