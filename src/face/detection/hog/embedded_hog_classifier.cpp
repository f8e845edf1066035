// The classifier built into the library: dlib's built-in frontal face detector (its first
// sub-detector, split into separable terms) written in the classifier format at build time by
// tools/hog_classifier, as three pieces of base64 text.
#include "face/detection/hog/hog_face_detector.h"

// Defines kHogClassifierPiece0, 1 and 2 (src/face/CMakeLists.txt generates it).
#include "hog_face_classifier_pieces.inc"

std::string file_dlib_classifier_dat[3] = {kHogClassifierPiece0, kHogClassifierPiece1, kHogClassifierPiece2};
