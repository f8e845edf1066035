// Shared pieces of the HOG detector tests: the embedded classifier, the astronaut photo (when
// the build found python3-skimage) and small synthetic frames cut from it.
#pragma once

#include "face/detection/hog/hog_face_detector.h"
#include "foundation/codecs/base64.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hog_fixture {

struct ClassifierDeleter {
    void operator()(dlib_classifier* c) const { free_dlib_classifier(c); }
};
using Classifier = std::unique_ptr<dlib_classifier, ClassifierDeleter>;

inline std::string embeddedBytes() {
    std::string bytes;
    base64::decoder(65536).decode(get_file_dlib_classifier_dat(), bytes);
    return bytes;
}

inline Classifier classifierFrom(const std::string& bytes) {
    std::istringstream in(bytes);
    return Classifier(load_dlib_classifier(in));
}

inline Classifier embedded() { return classifierFrom(embeddedBytes()); }

inline std::vector<rect_detection> toVector(const fvec<rect_detection>& d) {
    return std::vector<rect_detection>(d.data(), d.data() + d.size());
}

#ifdef PLENMOR_HOG_ASTRONAUT_PHOTO
inline const cv::Mat& astronautColour() {
    static const cv::Mat photo = cv::imread(PLENMOR_HOG_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
    return photo;
}
// dlib's grey photo (the channel mean), the bytes both sides of the comparison read.
inline const cv::Mat& astronautGrey() {
    static const cv::Mat grey = cv::imread(std::string(PLENMOR_DLIB_HOG_REFERENCE) + "/grey.pgm", cv::IMREAD_UNCHANGED);
    return grey;
}
#endif

}  // namespace hog_fixture
