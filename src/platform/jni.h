// The few JNI types the library needs, declared from the JNI invocation interface's ABI
// (the function table layout of JavaVM). Only what the task manager and JNI_OnLoad use.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t jint;

#define JNI_OK 0
#define JNI_ERR (-1)
#define JNI_EDETACHED (-2)
#define JNI_EVERSION (-3)
#define JNI_VERSION_1_6 0x00010006

struct JavaVM;

// Invocation interface table, in the order fixed by the JNI ABI.
struct JNIInvokeInterface {
    void* reserved0;
    void* reserved1;
    void* reserved2;
    jint (*DestroyJavaVM)(JavaVM* vm);
    jint (*AttachCurrentThread)(JavaVM* vm, void** env, void* args);
    jint (*DetachCurrentThread)(JavaVM* vm);
    jint (*GetEnv)(JavaVM* vm, void** env, jint version);
    jint (*AttachCurrentThreadAsDaemon)(JavaVM* vm, void** env, void* args);
};

// The VM handle as the host passes it: a pointer to the function table.
struct JavaVM {
    const JNIInvokeInterface* functions;
};

}  // extern "C"
