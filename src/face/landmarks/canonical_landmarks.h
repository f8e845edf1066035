// The two canonical 68-point sets that landmark-aligned crops map a face onto, as 68 x 2
// CV_32F matrices (one (x, y) row per landmark) scaled to a square frame.
#pragma once

#include <opencv2/core.hpp>

namespace korvilan {

// The head framing: the face spans about 30 % of the frame's width, centred horizontally, a
// little above the middle. Stored for 512 x 512 and scaled by resolution.width / 512. A frame
// that is not square fails "resolution.width == resolution.height".
cv::Mat getCanonicLandmarks_head(const cv::Size& resolution);

// The tighter face framing (about 35 % of the width, a little below the middle), stored for
// 256 x 256 and scaled by resolution.width / 256; same check.
cv::Mat getCanonicLandmarks_face(const cv::Size& resolution);

}  // namespace korvilan
