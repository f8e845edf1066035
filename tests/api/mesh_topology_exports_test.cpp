// The topology, blendshape-set, skeleton and side-file functions that only hosts call are
// exported from libplenmor_2.so.
#include <dlfcn.h>

#include <gtest/gtest.h>

TEST(MeshTopologyExports, HostOnlyFunctionsAreVisible) {
    // The load has to be asserted first: glibc reads a null handle in dlsym as the global scope,
    // so lookups after a failed dlopen would be misleading.
    void* handle = dlopen(PLENMOR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name :
         {"_ZN8korvilan23findConnectedComponentsERKNS_4MeshERSt6vectorImSaImEE",
          "_ZN8korvilan4Mesh19facesClusterizationERSt6vectorImSaImEEm",
          "_Z16saveSkeletonDataRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKSt6vectorIN2cv7Point3_IfEESaISA_"
          "EERKS7_IS7_ImSaImEESaISG_EERKS7_INS8_3VecIfLi4EEESaISM_EERKS7_INSL_IiLi4EEESaISR_EE",
          "_Z27loadMorphPosesFromTextFilesRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERSt6vectorI9MorphPoseSaIS8_"
          "EE",
          "_ZN7morvane11loadStrandsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPSt6vectorIS8_IN2cv7Point3_"
          "IfEESaISB_EESaISD_EE"}) {
        // Mangled names encode the namespace and parameter types, so a changed signature makes the
        // lookup return null until its string is updated too. EXPECT lets the loop report each
        // missing name.
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    dlclose(handle);
}
