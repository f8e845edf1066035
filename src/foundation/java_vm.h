// The Java VM handle the host's VM hands over when it loads the library. Worker threads use
// it to detach themselves should something have attached them while they ran.
#pragma once

#include "platform/jni.h"
#include "plenmor_2/export.h"

// Null until JNI_OnLoad runs. Written and read atomically.
extern "C" PLENMOR_EXPORT JavaVM* g_java_vm;

// Called by the VM on load: writes "JNI_OnLoad called!" to the device log (information
// priority, tag "ANDROID_GLOG"), keeps `vm` and returns JNI_VERSION_1_6. Registers nothing.
extern "C" PLENMOR_EXPORT jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace korvilan {

// The handle JNI_OnLoad kept, or null.
JavaVM* javaVm();

// Before a native thread ends: when the VM reports the calling thread attached, logs the
// warning "Thread somehow got attached to JVM! Detaching <threadId>" and detaches it;
// otherwise logs that it is not attached. Without a VM handle it does nothing.
void detachCurrentThreadFromJavaVm(long threadId);

}  // namespace korvilan
