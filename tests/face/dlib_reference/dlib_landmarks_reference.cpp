// dlib_landmarks_reference <photo> <float model> <dequantised model> <output>
//
// The reference of the shape-predictor tests, computed by dlib itself: the photo in grey (dlib's
// rule, the mean of the three channels), dlib's most confident frontal face, and dlib's 68
// points in that box and in the box moved to stick out of the photo's top-left corner, with the
// trained float model and with its dequantised twin. It uses dlib's own predictor, which shares
// its names with the library's, so it never links the library. Output lines:
//   box <left> <top> <right> <bottom>
//   float <x0> <y0> ... <x67> <y67>
//   dequantised <x0> <y0> ... <x67> <y67>
#include <dlib/image_io.h>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

namespace {

void writePoints(std::ofstream& out, const char* name, const dlib::full_object_detection& found) {
    out << name;
    for (unsigned long k = 0; k < found.num_parts(); ++k) out << ' ' << found.part(k).x() << ' ' << found.part(k).y();
    out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: dlib_landmarks_reference <photo> <float model> <dequantised model> <output>\n");
        return 2;
    }
    try {
        dlib::array2d<dlib::rgb_pixel> colour;
        dlib::load_image(colour, argv[1]);
        dlib::array2d<unsigned char> grey;
        dlib::assign_image(grey, colour);

        dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
        std::vector<dlib::rect_detection> faces;
        detector(grey, faces);
        if (faces.empty()) throw std::runtime_error("dlib finds no face");
        const dlib::rect_detection* best = &faces[0];
        for (const dlib::rect_detection& d : faces)
            if (d.detection_confidence > best->detection_confidence) best = &d;
        const dlib::rectangle face = best->rect;
        const dlib::rectangle outside = dlib::translate_rect(face, dlib::point(-20 - face.left(), -20 - face.top()));

        dlib::shape_predictor trained, dequantised;
        dlib::deserialize(argv[2]) >> trained;
        dlib::deserialize(argv[3]) >> dequantised;

        std::ofstream out(argv[4], std::ios::trunc);
        for (const dlib::rectangle& box : {face, outside}) {
            out << "box " << box.left() << ' ' << box.top() << ' ' << box.right() << ' ' << box.bottom() << '\n';
            writePoints(out, "float", trained(grey, box));
            writePoints(out, "dequantised", dequantised(grey, box));
        }
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[4]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlib_landmarks_reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
