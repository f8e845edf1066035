// dlib_hog_reference <photo> <output folder>
//
// The reference of the HOG detector tests, computed by dlib itself on the photo in grey (dlib's
// rule, the mean of the three channels):
//   grey.pgm            the grey photo, so that both sides read the same bytes;
//   fhog_10.bin         extract_fhog_features(grey, planes, 8, 10, 10), planar;
//   fhog_1.bin          the same with paddings 1 and 1;
//   detections.txt      "sub0" and "full" lines: left top right bottom confidence of the most
//                       confident face of the first sub-detector alone and of the whole detector.
// A feature file holds int32 rows, int32 cols, then 31 planes of rows x cols float32.
#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/fhog.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void writeFeatures(const dlib::array2d<unsigned char>& grey, int padding, const std::string& path) {
    dlib::array<dlib::array2d<float>> planes;
    dlib::extract_fhog_features(grey, planes, 8, padding, padding);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const int32_t rows = int32_t(planes[0].nr()), cols = int32_t(planes[0].nc());
    out.write(reinterpret_cast<const char*>(&rows), 4);
    out.write(reinterpret_cast<const char*>(&cols), 4);
    for (unsigned long p = 0; p < planes.size(); ++p)
        for (long r = 0; r < rows; ++r) out.write(reinterpret_cast<const char*>(&planes[p][r][0]), 4 * cols);
    if (!out) throw std::runtime_error("cannot write " + path);
}

template <typename Detector>
void writeTopFace(std::ofstream& out, const char* name, Detector& detector, const dlib::array2d<unsigned char>& grey) {
    std::vector<dlib::rect_detection> faces;
    detector(grey, faces);
    if (faces.empty()) throw std::runtime_error(std::string(name) + " finds no face");
    const dlib::rect_detection* best = &faces[0];
    for (const dlib::rect_detection& d : faces)
        if (d.detection_confidence > best->detection_confidence) best = &d;
    out << name << ' ' << best->rect.left() << ' ' << best->rect.top() << ' ' << best->rect.right() << ' '
        << best->rect.bottom() << ' ' << best->detection_confidence << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dlib_hog_reference <photo> <output folder>\n");
        return 2;
    }
    try {
        const std::string folder = argv[2];
        dlib::array2d<dlib::rgb_pixel> colour;
        dlib::load_image(colour, argv[1]);
        dlib::array2d<unsigned char> grey;
        dlib::assign_image(grey, colour);
        {
            std::ofstream pgm(folder + "/grey.pgm", std::ios::binary | std::ios::trunc);
            pgm << "P5\n" << grey.nc() << ' ' << grey.nr() << "\n255\n";
            for (long r = 0; r < grey.nr(); ++r) pgm.write(reinterpret_cast<const char*>(&grey[r][0]), grey.nc());
            if (!pgm) throw std::runtime_error("cannot write grey.pgm");
        }
        writeFeatures(grey, 10, folder + "/fhog_10.bin");
        writeFeatures(grey, 1, folder + "/fhog_1.bin");

        dlib::frontal_face_detector full = dlib::get_frontal_face_detector();
        dlib::frontal_face_detector first(full.get_scanner(), full.get_overlap_tester(), full.get_w(0));
        std::ofstream out(folder + "/detections.txt", std::ios::trunc);
        out.precision(9);
        writeTopFace(out, "sub0", first, grey);
        writeTopFace(out, "full", full, grey);
        if (!out) throw std::runtime_error("cannot write detections.txt");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dlib_hog_reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
