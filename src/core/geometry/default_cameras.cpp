/*
 * Builds the camera of a device at a supported image size from focal lengths held in this code.
 * The two 1920-wide sizes take a focal length directly, while the other seven start from a 640x480
 * calibration that PinholeCamera::resize() scales. Both paths then meet in a common tail that
 * averages fx and fy and recentres the principal point, so the centre set earlier on either path
 * does not survive.
 */
#include "core/geometry/default_cameras.h"

#include "foundation/check.h"
#include "foundation/cv_assert.h"

const cv::Size imageSize320x240(320, 240);
const cv::Size imageSize640x480(640, 480);
const cv::Size imageSize2048x1536(2048, 1536);
const cv::Size imageSize2560x1920(2560, 1920);
const cv::Size imageSize2592x1936(2592, 1936);
const cv::Size imageSize3264x2448(3264, 2448);
const cv::Size imageSize4032x3024(4032, 3024);
const cv::Size imageSize1920x1440(1920, 1440);
const cv::Size imageSize1920x1080(1920, 1080);

namespace {

// Focal length of the 1920-pixel-wide video modes.
double wideFocalLength(int deviceType) {
    const bool laterIpad = deviceType == 2 || deviceType == 3 || (deviceType >= 5 && deviceType <= 14);
    return laterIpad ? 1724.324829101 : 2224.324829101;
}

// Calibrated fx and fy at 640x480.
void baseFocalLengths(int deviceType, double& fx, double& fy) {
    switch (deviceType) {
        case 2: fx = 589.9160099469293; fy = 591.8204821726093; return;
        case 3: fx = fy = 588.9886753001953; return;
        case 5: case 6: case 7: case 8: fx = 587.379820192129; fy = 588.5904309456305; return;
        case 9: case 12: fx = fy = 600.9927498044285; return;
        case 10: fx = fy = 566.4879639326891; return;
        case 11: fx = fy = 599.0245048810629; return;
        case 13: fx = fy = 538.669175980468; return;
        case 14: fx = fy = 534.8875187438119; return;
        default: fx = fy = 608.3070406014448; return;
    }
}

}  // namespace

PinholeCamera getDefaultBGRCamera(DeviceType deviceType, cv::Size imageSize) {
    PinholeCamera bgrCamera{cv::Mat(), cv::Mat(), PoseRT(), cv::Size(0, 0)};
    if (imageSize == imageSize1920x1440 || imageSize == imageSize1920x1080) {
        const double f = wideFocalLength(deviceType);
        // Only the focal length lasts from this call: the tail replaces the centre, so 1920x1080
        // ends with (959.5, 539.5), not (960, 540).
        bgrCamera.setIntrinsicParameters(f, f, 960.0, imageSize.height / 2);
        bgrCamera.imageSize = imageSize;
    } else if (imageSize == imageSize320x240 || imageSize == imageSize640x480 || imageSize == imageSize2048x1536 ||
               imageSize == imageSize2592x1936 || imageSize == imageSize3264x2448 ||
               imageSize == imageSize4032x3024 || imageSize == imageSize2560x1920) {
        double fx = 0.0, fy = 0.0;
        baseFocalLengths(deviceType, fx, fy);
        bgrCamera.setIntrinsicParameters(fx, fy, 319.5, 239.5);
        // resize() takes its ratios from imageSize, so the calibration's own size must be in place
        // first.
        bgrCamera.imageSize = imageSize640x480;
        bgrCamera.resize(imageSize);
    } else {
        LOG(FATAL) << "Unknown image size: " << imageSize;
    }
    double fx = 0.0, fy = 0.0;
    bgrCamera.getIntrinsicParameters(&fx, &fy, nullptr, nullptr);
    // The two ratios can differ: 2592x1936 scales by 4.05 and 4.0333, so the generic 608.307
    // becomes fx = 2463.64 and fy = 2453.51, and both end as 2458.57.
    const double f = (fx + fy) * 0.5;
    bgrCamera.setIntrinsicParameters(f, f, (imageSize.width - 1) * 0.5, (imageSize.height - 1) * 0.5);
    CV_Assert(bgrCamera.imageSize == imageSize);
    return bgrCamera;
}
