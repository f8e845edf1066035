// Raw captures as the scanning device writes them: colour images and depth maps named by time
// stamps or key-frame numbers, paired row by row in a time table.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Reads folder/timeImageData.txt (areKeyframes: header "imageNumber imageTime depthTime", rows
// of number, colour time, depth time) or folder/timeData.txt (header "imageTime depthTime").
// Per row and output given (null: not wanted): the colour image "<colour time>.jpg", the
// key-frame image "ios_image_" + the number's first five characters + ".jpg" (appended after
// what `keyframeImages` holds; key-frame mode only, else the assertion "areKeyframes"), the
// depth "depth_" + (number's five characters or depth time) + ".png" as CV_32FC1 metres, and
// both times (strtod; a word that is no number gives 0). Images are read unchanged, with
// `convertToRgba` turned from BGR to RGBA. A table word holding "/", "\\" or ".." raises
// cv::Exception -5: names stay inside the folder. Prints the largest |colour - depth time| and
// its row to standard output. A table that does not open or an unreadable image raises -2;
// the lists keep the rows read before an error.
PLENMOR_EXPORT void importRawDataset(const std::string& folder, bool areKeyframes, std::vector<cv::Mat>* images,
                                     std::vector<cv::Mat>* depths, std::vector<cv::Mat>* keyframeImages,
                                     std::vector<double>* imageTimes, std::vector<double>* depthTimes,
                                     bool convertToRgba);

// d + k d^2 (addBias) or d - k d^2 in place, k = 0.0075f in double precision; NaN stays NaN.
// The matrix must be CV_32FC1.
PLENMOR_EXPORT void compensateDepthBias(cv::Mat& depth32F, bool addBias);
