// The strongly stylised texture: the main region painted flat in the skin colour with the
// lips blended in, the eyebrows painted in their colour measured on the photo, then the
// stylised template's ambient occlusion.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

// A new image from `texture` (CV_8UC3): in `mainRect`, skin x (1 - a) + lips x a with
// a = clamp(2 lipsMask / 255, 0, 1); everywhere, brows x (1 - b) + colour x b with
// b = browsMask / 255 and brows = estimateBrowsColor(photo, landmarks); then multiplied by
// "AO.jpg" / 255. Masks and AO are the resources "brows_mask.png" and "AO.jpg" of
// templatesFolder/"parametric_cartoonish". Fails a check on the texture type, a lips or
// brows mask of another size or not CV_8UC1, a missing resource; an AO image of another
// size or type raises OpenCV's exception. `texture` is not changed.
cv::Mat makeStrongCartoonishTexture(const cv::Mat& texture, const cv::Mat& lipsMask, const cv::Rect& mainRect,
                                    const cv::Scalar_<double>& skinColor, const cv::Scalar_<double>& lipsColor,
                                    const cv::Mat& photo, const std::vector<cv::Point_<float>>& landmarks,
                                    const std::string& templatesFolder);

}  // namespace korvilan
