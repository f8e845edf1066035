#include "foundation/java_vm.h"

#include "foundation/check.h"
#include "platform/android_log.h"

JavaVM* g_java_vm = nullptr;

jint JNI_OnLoad(JavaVM* vm, void* reserved) {
    platform::androidLogWrite(platform::ANDROID_LOG_INFO, platform::kGlogAndroidTag, "JNI_OnLoad called!");
    __atomic_store_n(&g_java_vm, vm, __ATOMIC_RELEASE);
    return JNI_VERSION_1_6;
}

namespace korvilan {

JavaVM* javaVm() { return __atomic_load_n(&g_java_vm, __ATOMIC_ACQUIRE); }

void detachCurrentThreadFromJavaVm(long threadId) {
    JavaVM* vm = javaVm();
    if (vm == nullptr) return;
    void* env = nullptr;
    jint status = JNI_ERR;
    if (vm->functions != nullptr && vm->functions->GetEnv != nullptr) {
        status = vm->functions->GetEnv(vm, &env, JNI_VERSION_1_6);
    }
    if (status == JNI_OK && env != nullptr) {
        LOG(WARNING) << "Thread somehow got attached to JVM! Detaching " << threadId;
        if (vm->functions->DetachCurrentThread != nullptr) vm->functions->DetachCurrentThread(vm);
        return;
    }
    LOG(INFO) << "Could not obtain pointer to jniEnv: " << env << " status: " << status;
    LOG(INFO) << "Thread is not attached to JVM, this is great!";
}

}  // namespace korvilan
