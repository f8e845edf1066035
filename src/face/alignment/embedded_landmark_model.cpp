// The block is assembled straight from the converted model file (PLENMOR_EMBEDDED_LANDMARK_MODEL,
// set by src/face/CMakeLists.txt when the model was converted): compiling megabytes of array
// text would cost far more than the bytes.
#include "face/alignment/embedded_landmark_model.h"

#include <cstdint>

#ifdef PLENMOR_EMBEDDED_LANDMARK_MODEL
#define PLENMOR_LANDMARK_MODEL_BYTES ".incbin \"" PLENMOR_EMBEDDED_LANDMARK_MODEL "\"\n"
#else
#define PLENMOR_LANDMARK_MODEL_BYTES ""
#endif

__asm__(".section .rodata.file_shape_predictor_68_face_landmarks_dat,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl file_shape_predictor_68_face_landmarks_dat\n"
        ".hidden file_shape_predictor_68_face_landmarks_dat\n"
        ".type file_shape_predictor_68_face_landmarks_dat, @object\n"
        "file_shape_predictor_68_face_landmarks_dat:\n" PLENMOR_LANDMARK_MODEL_BYTES
        ".globl plenmor_landmark_model_end\n"
        ".hidden plenmor_landmark_model_end\n"
        "plenmor_landmark_model_end:\n"
        ".size file_shape_predictor_68_face_landmarks_dat, plenmor_landmark_model_end - "
        "file_shape_predictor_68_face_landmarks_dat\n"
        ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const unsigned char file_shape_predictor_68_face_landmarks_dat[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char plenmor_landmark_model_end[];

const unsigned char* get_file_shape_predictor_68_face_landmarks_dat(unsigned int& size) {
    size = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(plenmor_landmark_model_end) -
                                     reinterpret_cast<uintptr_t>(file_shape_predictor_68_face_landmarks_dat));
    return file_shape_predictor_68_face_landmarks_dat;
}
