/*
 * Runs the worker threads of a task pool against a fake Java VM and checks what they log and call
 * as they end. JNI_OnLoad publishes the VM handle in a global, and each finishing worker then asks
 * that VM through its function table whether the thread is attached. The fake's answers and
 * counters are static, so the fixture resets them before each test and clears the global handle
 * after it.
 */
#include "foundation/java_vm.h"
#include "foundation/task_manager.h"

#include "platform/android_log.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// A VM whose function table answers GetEnv as the test says and counts the calls.
struct FakeVm {
    // Atomic because pool workers update the counters through the table while the test thread sets
    // and reads them.
    static std::atomic<bool> attached;
    static std::atomic<int> getEnvCalls;
    static std::atomic<int> detachCalls;
    static std::atomic<jint> lastVersion;

    static jint GetEnv(JavaVM*, void** env, jint version) {
        ++getEnvCalls;
        lastVersion = version;
        // Its address merely serves as a non-null environment pointer; no JNI call may be made
        // through it.
        static int fakeEnv;
        *env = attached ? &fakeEnv : nullptr;
        return attached ? JNI_OK : JNI_EDETACHED;
    }
    static jint DetachCurrentThread(JavaVM*) {
        ++detachCalls;
        return JNI_OK;
    }
};
std::atomic<bool> FakeVm::attached{false};
std::atomic<int> FakeVm::getEnvCalls{0};
std::atomic<int> FakeVm::detachCalls{0};
std::atomic<jint> FakeVm::lastVersion{0};

// Entries are positional: three reserved slots, DestroyJavaVM, AttachCurrentThread,
// DetachCurrentThread, GetEnv and AttachCurrentThreadAsDaemon. A call through a null slot would
// crash.
const JNIInvokeInterface kFakeTable = {
    nullptr, nullptr, nullptr, nullptr, nullptr, &FakeVm::DetachCurrentThread, &FakeVm::GetEnv, nullptr,
};

class JavaVmTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeVm::attached = false;
        FakeVm::getEnvCalls = 0;
        FakeVm::detachCalls = 0;
        FakeVm::lastVersion = 0;
    }
    // vm_ dies with the fixture, so the global must stop pointing at it.
    void TearDown() override { JNI_OnLoad(nullptr, nullptr); }

    // Starts and stops a pool of three workers; each logs and checks the VM as it ends.
    static void runWorkersToTheirEnd() {
        CTaskManager pool(false);
        pool.set_num_threads(3, 0);
        // Callers read the log and counters as soon as this returns, so all three workers must
        // have finished by then.
        pool.set_num_threads(0, 0);
    }

    JavaVM vm_{&kFakeTable};
};

TEST_F(JavaVmTest, OnLoadKeepsTheHandleAndLogsToTheDevice) {
    struct Entry {
        int priority;
        std::string tag, text;
    };
    std::vector<Entry> entries;
    platform::setAndroidLogHook(
        [&entries](int priority, const std::string& tag, const std::string& text) {
            entries.push_back({priority, tag, text});
        });
    EXPECT_EQ(JNI_OnLoad(&vm_, nullptr), 0x10006);
    // The hook holds a reference to the local entries and must go before they do.
    platform::setAndroidLogHook(nullptr);
    EXPECT_EQ(g_java_vm, &vm_);
    EXPECT_EQ(korvilan::javaVm(), &vm_);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].priority, 4);
    EXPECT_EQ(entries[0].tag, "ANDROID_GLOG");
    EXPECT_EQ(entries[0].text, "JNI_OnLoad called!");
}

TEST_F(JavaVmTest, WorkerWithoutAVmOnlyLogsItsEnd) {
    JNI_OnLoad(nullptr, nullptr);
    testing_support::LogCapture log;
    runWorkersToTheirEnd();
    EXPECT_EQ(log.count("WorkThreadFunction g_java_vm: 0 thread id: "), 3u) << log.text();
    EXPECT_EQ(log.count("jniEnv"), 0u);
    EXPECT_EQ(FakeVm::getEnvCalls.load(), 0);
}

TEST_F(JavaVmTest, WorkerNotAttachedSaysSo) {
    JNI_OnLoad(&vm_, nullptr);
    testing_support::LogCapture log;
    runWorkersToTheirEnd();
    EXPECT_EQ(log.count("WorkThreadFunction g_java_vm: "), 3u) << log.text();
    // -2 is JNI_EDETACHED, and the null environment pointer prints as 0.
    EXPECT_EQ(log.count("Could not obtain pointer to jniEnv: 0 status: -2"), 3u) << log.text();
    EXPECT_EQ(log.count("Thread is not attached to JVM, this is great!"), 3u);
    EXPECT_EQ(FakeVm::getEnvCalls.load(), 3);
    EXPECT_EQ(FakeVm::lastVersion.load(), JNI_VERSION_1_6);
    EXPECT_EQ(FakeVm::detachCalls.load(), 0);
}

TEST_F(JavaVmTest, AttachedWorkerWarnsAndDetaches) {
    JNI_OnLoad(&vm_, nullptr);
    FakeVm::attached = true;
    testing_support::LogCapture log;
    runWorkersToTheirEnd();
    EXPECT_EQ(log.count("Thread somehow got attached to JVM! Detaching "), 3u) << log.text();
    EXPECT_TRUE(log.contains("Thread somehow got attached to JVM!", google::GLOG_WARNING));
    EXPECT_EQ(log.count("Thread is not attached"), 0u);
    EXPECT_EQ(FakeVm::detachCalls.load(), 3);
}

}  // namespace
