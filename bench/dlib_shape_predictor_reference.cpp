// dlib's own shape predictor behind a few C functions, built as a shared module of hidden
// symbols: dlib's class shares its linker names with the library's, so the benchmark reaches
// it only through these entry points, and each side keeps its own definitions.
#include <dlib/image_io.h>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <cstdio>
#include <exception>

#define REFERENCE_API extern "C" __attribute__((visibility("default")))

// dlib's model at `path`, or null (the error is printed).
REFERENCE_API void* dlib_reference_load(const char* path) {
    try {
        auto* predictor = new dlib::shape_predictor;
        dlib::deserialize(path) >> *predictor;
        return predictor;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlib_reference_load: %s\n", e.what());
        return nullptr;
    }
}

REFERENCE_API void dlib_reference_free(void* predictor) { delete static_cast<dlib::shape_predictor*>(predictor); }

// The photo at `path` in grey (the channel mean) and dlib's most confident frontal face in it
// as left, top, right, bottom; null when either is missing.
REFERENCE_API void* dlib_reference_photo(const char* path, long* box) {
    try {
        dlib::array2d<dlib::rgb_pixel> colour;
        dlib::load_image(colour, path);
        auto* grey = new dlib::array2d<unsigned char>;
        dlib::assign_image(*grey, colour);
        dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
        std::vector<dlib::rect_detection> faces;
        detector(*grey, faces);
        if (faces.empty()) {
            delete grey;
            return nullptr;
        }
        const dlib::rect_detection* best = &faces[0];
        for (const dlib::rect_detection& d : faces)
            if (d.detection_confidence > best->detection_confidence) best = &d;
        box[0] = best->rect.left();
        box[1] = best->rect.top();
        box[2] = best->rect.right();
        box[3] = best->rect.bottom();
        return grey;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlib_reference_photo: %s\n", e.what());
        return nullptr;
    }
}

REFERENCE_API void dlib_reference_free_photo(void* grey) { delete static_cast<dlib::array2d<unsigned char>*>(grey); }

// dlib's 68 points in the box, written as x, y pairs into `points`.
REFERENCE_API void dlib_reference_predict(void* predictor, const void* grey, const long* box, long* points) {
    const dlib::full_object_detection found = (*static_cast<dlib::shape_predictor*>(predictor))(
        *static_cast<const dlib::array2d<unsigned char>*>(grey), dlib::rectangle(box[0], box[1], box[2], box[3]));
    for (unsigned long k = 0; k < found.num_parts(); ++k) {
        points[2 * k] = found.part(k).x();
        points[2 * k + 1] = found.part(k).y();
    }
}
