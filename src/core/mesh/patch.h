// One texture patch of a patch-based parametrisation: a region of a source image placed into
// the texture, with the pose that carries mesh vertices into that image's camera frame.
#pragma once

#include "core/geometry/articulated_pose.h"
#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <cstddef>

namespace korvilan {

struct Patch {
    cv::Point_<int> textureOffset{0, 0};  // where the patch starts in the texture
    cv::Point_<int> imageOffset{0, 0};    // where the patch starts in its source image
    Pose pose{PoseRT()};                  // mesh vertices into the source image's camera frame
    cv::Mat image;                        // the patch's pixels; its size is the patch's size
    cv::Mat mask;                         // a second image of the patch, carried along
    cv::Vec<int, 4> extraInts{0, 0, 0, 0};
    size_t imageIndex = 0;                // the source image, set by whoever fills the patch

    Patch() = default;
    // Deep copies: both images are cloned.
    Patch(const Patch& other);
    Patch& operator=(const Patch& other);
    Patch(Patch&&) = default;
    Patch& operator=(Patch&&) = default;
};

}  // namespace korvilan
