// dlib's HOG features and its frontal face detector restricted to its first sub-detector,
// behind a few C functions in a shared module of hidden symbols, so that the benchmark links
// none of dlib's classes beside the library's.
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/fhog.h>

#include <vector>

#define REFERENCE_API extern "C" __attribute__((visibility("default")))

namespace {

struct Reference {
    dlib::array2d<unsigned char> grey;
    dlib::frontal_face_detector first;
};

}  // namespace

// A copy of the grey image (rows of `cols` bytes, `step` apart) with the detector.
REFERENCE_API void* dlib_hog_reference_create(const unsigned char* data, long rows, long cols, long step) {
    auto* r = new Reference;
    r->grey.set_size(rows, cols);
    for (long y = 0; y < rows; ++y)
        for (long x = 0; x < cols; ++x) r->grey[y][x] = data[y * step + x];
    const dlib::frontal_face_detector full = dlib::get_frontal_face_detector();
    r->first = dlib::frontal_face_detector(full.get_scanner(), full.get_overlap_tester(), full.get_w(0));
    return r;
}

REFERENCE_API void dlib_hog_reference_free(void* reference) { delete static_cast<Reference*>(reference); }

// The planar features with cells of 8 and paddings of 10; returns the first plane's rows.
REFERENCE_API long dlib_hog_reference_features(void* reference) {
    dlib::array<dlib::array2d<float>> planes;
    dlib::extract_fhog_features(static_cast<Reference*>(reference)->grey, planes, 8, 10, 10);
    return planes[0].nr();
}

// The number of faces the first sub-detector finds.
REFERENCE_API long dlib_hog_reference_detect(void* reference) {
    Reference* r = static_cast<Reference*>(reference);
    std::vector<dlib::rect_detection> faces;
    r->first(r->grey, faces);
    return long(faces.size());
}
