// Fuzz target of the HOG classifier reader: a refused classifier is a failed check; a classifier
// read must have its 3101 weights and term arrays of its counts, and detect on a small image
// whatever its values (NaN, huge) are. Crashes, sanitizer reports, hangs and runaway
// allocations are not accepted answers.
#include "face/detection/hog/hog_face_detector.h"
#include "fuzz_file.h"

#include <sstream>
#include <string>

using fuzz_file::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FLAGS_minloglevel = 3;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    dlib_classifier* classifier = nullptr;
    fuzz_file::attempt([&] { classifier = load_dlib_classifier(in); });
    if (classifier == nullptr) return 0;
    require(classifier->weights.size() == 3101);
    for (int i = 0; i < kHogPlanes; ++i) {
        require(classifier->filterCounts[i] >= 0 && classifier->filterCounts[i] <= 10);
        require(classifier->filters[i].size() == uint64_t(classifier->filterCounts[i]) * 20);
    }
    cv::Mat image(72, 88, CV_8UC1);
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c) image.at<uint8_t>(r, c) = static_cast<uint8_t>(r * 13 + c * 7);
    fvec<rect_detection> found;
    dlib_detect(classifier, image, found, nullptr, 0.0);
    for (uint64_t i = 1; i < found.size(); ++i) require(!(found[i].confidence > found[i - 1].confidence));
    free_dlib_classifier(classifier);
    return 0;
}
