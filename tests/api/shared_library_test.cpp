// What a host sees of libplenmor_2.so: the exported interface and nothing of the internals.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(PLENMOR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_) dlclose(handle_);
    }
    void* symbol(const char* name) const { return dlsym(handle_, name); }

    void* handle_ = nullptr;
};

TEST_F(SharedLibrary, ExportsTheHostInterface) {
    for (const char* name : {"die_morvane_die", "cancelRequestHandler"}) {
        EXPECT_NE(symbol(name), nullptr) << name;
    }
    // C++ entry points exported for hosts (cleanDirectory, moveFile, copyDirectory,
    // areFilesIdentical, areFoldersIdentical).
    for (const char* name : {"_Z14cleanDirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEb",
                             "_Z8moveFileRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_",
                             "_Z13copyDirectoryRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_",
                             "_Z17areFilesIdenticalRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_",
                             "_Z19areFoldersIdenticalRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_"}) {
        EXPECT_NE(symbol(name), nullptr) << name;
    }
}

TEST_F(SharedLibrary, HidesTheInternals) {
    for (const char* name : {"_Z8pathJoinNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES4_",
                             "_Z15setLibraryErrorRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                             "_Z17isCancelRequestedv"}) {
        EXPECT_EQ(symbol(name), nullptr) << name;
    }
}

TEST_F(SharedLibrary, HostCancelRequestReachesTheLibrarysFlag) {
    auto* flag = static_cast<int*>(symbol("die_morvane_die"));
    auto* handler = reinterpret_cast<void (*)(int)>(symbol("cancelRequestHandler"));
    ASSERT_NE(flag, nullptr);
    ASSERT_NE(handler, nullptr);
    *flag = 0;
    handler(2);
    EXPECT_EQ(*flag, 1);
    *flag = 0;
}

}  // namespace
