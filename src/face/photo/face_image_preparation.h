// Developer tools that prepare a face photo: the orientation in which the HOG detector finds
// a face best, the rotation that makes the face's centre line vertical, the whole preparation
// (scaling, orientation, straightening, colour temperature) and an older model's input frame.
// Landmarks are the 68 points of the iBUG 300-W layout in photo pixels; shorter lists fail a
// check. Each call builds its own FaceDetector; the FaceAligner passed in serves one call at a
// time.
#pragma once

#include "core/enumerations.h"
#include "face/alignment/face_aligner.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

struct PLENMOR_EXPORT ImagePreprocessingParams {
    ImagePreprocessingParams();

    int minImageSide;              // the shorter side is scaled to this many pixels (960)
    bool findOrientation;          // turn the photo upright where the face is found best (true)
    bool correctColorTemperature;  // correct the white balance from the face's skin (false)
    cv::Scalar borderValue;        // colour of what the rotation uncovers (127, 127, 127, 127)
};

// The 41 landmark pairs whose midpoints lie on the face's vertical centre line (a centre-line
// landmark pairs with itself; the nostril pairs appear in both orders).
PLENMOR_EXPORT void getCentralIndices(std::vector<std::pair<int, int>>& pairs);
// The midpoints of the central pairs, in their order.
PLENMOR_EXPORT void getCentralLine(const std::vector<cv::Point_<float>>& landmarks,
                                   std::vector<cv::Point_<float>>& line);

// `image` rotated about its centre so that the line fitted to the landmarks' centre line runs
// straight down; `angle`, when not null, receives the rotation applied in radians
// (counter-clockwise positive, as cv::getRotationMatrix2D). An empty photo fails a check.
PLENMOR_EXPORT void alignFaceImageVertically(const std::vector<cv::Point_<float>>& landmarks, const cv::Mat& image,
                                             cv::Mat& aligned, double* angle, cv::Scalar borderValue);
// The same with the aligner's landmarks of `*face`, or of the detected central face when
// `face` is null; with no face found `aligned` shares `image` and `angle` is left alone.
PLENMOR_EXPORT void alignFaceImageVertically(const FaceAligner& aligner, const cv::Mat& image,
                                             const cv::Rect_<int>* face, cv::Mat& aligned, double* angle,
                                             cv::Scalar borderValue);

// Tries portrait, upside down, landscape left and right, each judged by its most confident
// face; true when some gives a face, and each non-null output then receives the most confident
// orientation (the first of equal ones), the photo turned upright in it, and that face's
// rectangle in the photo's frame. False leaves them.
PLENMOR_EXPORT bool findFacePhotoOrientation(const cv::Mat& image, DeviceOrientation* orientation,
                                             cv::Mat* orientedImage, cv::Rect_<int>* face);

// Replaces `image` by the prepared photo: shorter side scaled to `minImageSide`, turned
// upright ("isImageOrientationFound" fails without a face), straightened, and colour-corrected
// from its central face ("isFaceDetected" fails without one). An empty photo fails a check.
PLENMOR_EXPORT void preprocessImage(cv::Mat& image, const FaceAligner& aligner, const ImagePreprocessingParams& params);
PLENMOR_EXPORT void preprocessImage(cv::Mat& image, const FaceAligner& aligner, int minImageSide,
                                    bool findOrientation, cv::Scalar borderValue, bool correctColorTemperature);

// An older model's input frame: scale 0.437607, region (114, 31, 64, 64), size 284 x 212.
PLENMOR_EXPORT float getModelScale();
PLENMOR_EXPORT cv::Rect_<int> getModelRoi();
PLENMOR_EXPORT cv::Size_<int> getModelSize();
