// The 68 landmarks of a face rectangle in a colour photo, from the compact shape predictor:
// the photo becomes grey (the mean of its three channels), the predictor runs once or averages
// jittered runs, and the orientation form works in the upright frame of a device orientation.
//
//   FaceAligner aligner;                            // the model built into the library
//   std::vector<cv::Point> points;
//   aligner.detectLandmarks(photo, face, orientation, points);
#pragma once

#include "core/enumerations.h"
#include "face/alignment/shape_predictor.h"
#include "plenmor_2/export.h"

#include <dlib/serialize.h>
#include <opencv2/core.hpp>

#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

// A read-only stream buffer over the bytes [begin, end), read in place.
class PLENMOR_EXPORT membuf : public std::basic_streambuf<char> {
public:
    membuf(const char* begin, const char* end);
    ~membuf() override;
};

namespace dlib {

// The in-memory counterpart of dlib's file proxy: a string stream over a copy of `data`.
// Throws serialization_error("Error") when the stream cannot be set up.
class PLENMOR_EXPORT memory_deserialize {
public:
    explicit memory_deserialize(const std::string& data);
    std::istream& stream() { return *in_; }

private:
    std::shared_ptr<std::istringstream> in_;
};

}  // namespace dlib

// One aligner serves one thread at a time: every call writes its grey working image, and a
// single run the predictor's tracking state. Not copyable (it owns its predictor and image).
class PLENMOR_EXPORT FaceAligner {
public:
    // The model built into the library; without one (a build without libdlib-data), or with a
    // model that cannot be read, throws dlib::serialization_error.
    FaceAligner();
    // The compact model at `path` ("Unable to open <path> for reading." when it cannot be opened).
    explicit FaceAligner(const std::string& path);
    // Borrows an existing dlib::shape_predictor, which must outlive the aligner; reads nothing.
    // A null predictor fails a check.
    explicit FaceAligner(void* predictor);
    // The compact model in `size` bytes at `data`, copied; a negative size, or null data with
    // a positive size, fails a check.
    FaceAligner(const void* data, int size);
    ~FaceAligner();
    FaceAligner(const FaceAligner&) = delete;
    FaceAligner& operator=(const FaceAligner&) = delete;

    // The predictor, as the borrowing constructor takes it.
    void* getShapePredictor() const;

    // Landmarks of the face (x, y, w, h) in `data`: height rows of width pixels, three bytes
    // each, packed without padding. runs >= 2 averages min(runs, 16) jittered runs and ignores
    // `track`; otherwise one single run with `track`. The predictor receives the rectangle
    // (x, y, x + w, y + h); pixels outside the photo read 0, so any rectangle gives 68 points.
    // Null data or a width or height below 1 fails a check.
    void detectLandmarks(const unsigned char* data, int width, int height, int x, int y, int w, int h,
                         std::vector<std::pair<float, float>>& points, bool track, int runs) const;
    // The same on a continuous CV_8UC3 matrix (anything else fails a check).
    void detectLandmarks(const cv::Mat& image, const cv::Rect_<int>& rect, std::vector<cv::Point_<float>>& points,
                         bool track, int runs) const;
    // One untracked run in the upright frame of `orientation` (orientImage, orientRectangle);
    // the points, rounded half to even, are mapped back into the photo (deorientPoint). A
    // window of a larger photo is copied first; a point beyond the int range fails a check.
    void detectLandmarks(const cv::Mat& image, const cv::Rect_<int>& rect, const DeviceOrientation& orientation,
                         std::vector<cv::Point_<int>>& points) const;

private:
    dlib::shape_predictor* predictor;
    dlib::array2d<unsigned char>* image;
    bool ownsPredictor;
};
