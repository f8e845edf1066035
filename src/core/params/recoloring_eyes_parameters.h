// The constants of eye recolouring: how the template's 512 x 512 eye texture is shifted
// from its reference colours towards the estimated or requested iris and sclera colours.
#pragma once

#include <opencv2/core.hpp>

#include <istream>
#include <string>

struct RecoloringEyesParameters {
    bool addGlare;                          // "addGlare", false
    bool addEyelidShadow;                   // "addEyelidShadow", false
    bool ignoreBlackPixels;                 // "ignoreBlackPixels", true: black stays black
    cv::Scalar_<double> scleraDefaultColor;  // "scleraDefaultColor", (194, 194, 194, 0), BGR
    cv::Scalar_<double> irisDefaultColor;    // "irisDefaultColor", (40, 40, 40, 0), BGR
    cv::Point2f eyeCenter;                  // "eyeCenter", (255, 256): iris centre in pixels
    float irisMinRadius;                    // "irisMinRadius", 100: the iris edge band
    float irisMaxRadius;                    // "irisMaxRadius", 107
    float pupilMaxColorValue;               // "pupilMaxColorValue", 50: darker is pupil

    // "" gives the defaults; a file that does not open logs the ERROR "Cannot open the file
    // <path>" and gives the defaults; otherwise the file is read as by init.
    explicit RecoloringEyesParameters(const std::string& path = std::string());
    explicit RecoloringEyesParameters(std::istream* stream);

    // The defaults, then (for a non-null stream) the keys of its document. A document that
    // does not parse logs "Cannot parse json configuration file." and "error: ..." and keeps
    // the defaults. An array key holding another kind is ignored; an array of the wrong
    // length or with a non-numeric element fails a check ("scleraDefaultColorValue.size()
    // == 3", "eyeCenterValue[i].isConvertibleTo(Json::realValue)", ...); a scalar key of
    // the wrong kind raises jsoncpp's exception. Fields read before a failure keep their values.
    void init(std::istream* stream);
};
