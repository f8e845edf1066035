// Point and normal images of a generated depth image, by the RGB-D module of OpenCV's contrib.
#include "face/segmentation/face_segmentation.h"

#include "foundation/check.h"

#include <opencv2/rgbd.hpp>

void reconstructGeneratedPointCloud(PinholeCamera camera, const cv::Mat& depth, cv::Mat* points, cv::Mat* normals) {
    CHECK(!depth.empty() && depth.channels() == 1 && (depth.depth() == CV_32F || depth.depth() == CV_16U))
        << "the depth image must be one channel of 32-bit floats or 16-bit integers";
    CHECK(depth.size() == camera.imageSize) << "the depth image is " << depth.cols << " x " << depth.rows
                                            << ", the camera's image " << camera.imageSize.width << " x "
                                            << camera.imageSize.height;
    // The points take the camera matrix's depth: single precision, as the normals want them.
    cv::Mat K, points3d;
    camera.cameraMatrix.convertTo(K, CV_32F);
    cv::rgbd::depthTo3d(depth, K, points3d);
    if (points) *points = points3d;
    if (normals) {
        cv::rgbd::RgbdNormals estimator(camera.imageSize.height, camera.imageSize.width, CV_32F, K, 3,
                                        cv::rgbd::RgbdNormals::RGBD_NORMALS_METHOD_SRI);
        estimator.initialize();
        estimator(points3d, *normals);
    }
}
