// What a host sees of libplenmor_2.so: the exported interface and nothing of the internals.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// Opens the library anew for each test and looks symbols up by name, as a host would. RTLD_NOW
// resolves undefined functions at load, so a missing dependency fails in SetUp and not in the
// middle of a call.
class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(PLENMOR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle can still be
        // null here.
        if (handle_) dlclose(handle_);
    }
    // A lookup through a handle also searches the library's own dependencies, so null means that
    // none of them exports the name either.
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
        // The __cxx11 part ties these names to the newer libstdc++ string ABI; a build with the
        // older one would export different symbols and fail here.
        EXPECT_NE(symbol(name), nullptr) << name;
    }
    // The mesh and the mesh queries only hosts call (Mesh(filename, ...), getHeight,
    // findBarycentricCoordinates, computeBBox).
    for (const char* name : {"_ZN8korvilan4MeshC1ERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEbbbPS6_",
                             "_ZNK8korvilan4Mesh9getHeightERKN2cv3VecIfLi3EEE",
                             "_ZN8korvilan26findBarycentricCoordinatesERKSt6vectorIN2cv7Point3_IfEESaIS3_EERKS0_"
                             "ImSaImEERKS3_",
                             "_ZN8korvilan11computeBBoxERKSt6vectorIN2cv7Point3_IfEESaIS3_EEPS3_S8_"}) {
        // The constructor is looked up under its C1 form, the one called when a host creates a
        // complete Mesh object.
        EXPECT_NE(symbol(name), nullptr) << name;
    }
}

TEST_F(SharedLibrary, ExportsTheResourceListingReaders) {
    for (const char* name :
         {"_Z34getResourcesJsonFirPipelineSubtypeRN4Json5ValueERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
          "_Z30getResourcesForPipelineSubtypeRSiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPSt6vectorIS5_"
          "SaIS5_EESB_",
          "_Z37getDefaultResourcesForPipelineSubtypeRSiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPSt6vector"
          "IS5_SaIS5_EESB_"}) {
        EXPECT_NE(symbol(name), nullptr) << name;
    }
}

TEST_F(SharedLibrary, ExportsTheTemplateFit) {
    // getNicpLandmarks, runNicp, runMeshRetopology.
    for (const char* name :
         {"_Z16getNicpLandmarksRKSt6vectorIN2cv7Point3_IfEESaIS2_EERKS_IS_ImSaImEESaIS8_EERS4_",
          "_Z7runNicpRKSt6vectorIN2cv7Point3_IfEESaIS2_EERKS_IS_ImSaImEESaIS8_EES6_RN8korvilan4MeshES6_SC_RS4_RKS_IfSaIfEE"
          "S6_RK30HeadPipelineInternalParameters",
          "_Z17runMeshRetopologyRKN8korvilan4MeshERKSt6vectorIN2cv7Point3_IfEESaIS6_EERKNSt7__cxx1112basic_stringIcSt11"
          "char_traitsIcESaIcEEERS8_RS0_RK30HeadPipelineInternalParameters"}) {
        // A struct parameter appears in the symbol by name only. Changing the fields of
        // HeadPipelineInternalParameters therefore leaves this test passing, although hosts built
        // against the old layout would no longer match.
        EXPECT_NE(symbol(name), nullptr) << name;
    }
}

TEST_F(SharedLibrary, ExportsTheVmHookAndTheWorkerPools) {
    // The Java VM looks JNI_OnLoad up by its C name.
    auto* onLoad = reinterpret_cast<int (*)(void*, void*)>(symbol("JNI_OnLoad"));
    // Fatal, because the next line calls through this pointer.
    ASSERT_NE(onLoad, nullptr);
    // The hook has to cope with a null VM and still report its version; 0x10006 is JNI 1.6.
    EXPECT_EQ(onLoad(nullptr, nullptr), 0x10006);
    for (const char* name : {"g_java_vm", "NUM_THREADS", "g_task_manager", "_Z11do_parallelPFvPvES_mi",
                             "_Z11get_task_idv", "_Z15_aligned_mallocmm", "_Z13create_workerPFvPvES_iiPFvS_iE"}) {
        EXPECT_NE(symbol(name), nullptr) << name;
    }
}

TEST_F(SharedLibrary, HidesTheInternals) {
    for (const char* name : {"_Z8pathJoinNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES4_",
                             "_Z15setLibraryErrorRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                             "_Z17isCancelRequestedv"}) {
        // A misspelt or outdated name is also null, so when one of these signatures changes, its
        // string must follow or the check proves nothing.
        EXPECT_EQ(symbol(name), nullptr) << name;
    }
}

TEST_F(SharedLibrary, ExportsTheNetworkDeveloperChecksOnlyInDeveloperBuilds) {
    for (const char* name : {"_Z21writeNetworkFromDumpsPKciS0_", "_Z15mxnet_head_testPKc",
                             "_Z19mxnet_seg_test_fullPKc", "_Z18mxnet_cl_test_fullPKc"}) {
        // Tested in both directions: a developer build must export each of these and any other
        // build must export none.
        EXPECT_EQ(symbol(name) != nullptr, bool(PLENMOR_DEVELOPER_CHECKS)) << name;
    }
}

TEST_F(SharedLibrary, HostCancelRequestReachesTheLibrarysFlag) {
    // This points at the library's own variable, so writes and reads here act on the same flag the
    // handler sets.
    auto* flag = static_cast<int*>(symbol("die_morvane_die"));
    auto* handler = reinterpret_cast<void (*)(int)>(symbol("cancelRequestHandler"));
    ASSERT_NE(flag, nullptr);
    ASSERT_NE(handler, nullptr);
    *flag = 0;
    // Called directly, with no signal raised. The argument is not what gets stored: passing 2
    // still leaves the flag at 1.
    handler(2);
    // Being non-fatal, this lets the reset below run even on a mismatch, so a raised flag is not
    // left behind if the library stays loaded.
    EXPECT_EQ(*flag, 1);
    *flag = 0;
}

}  // namespace
