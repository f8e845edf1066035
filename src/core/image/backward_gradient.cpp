/*
 * Walks the volume row by row along its last dimension and subtracts from each element its
 * neighbour one step back along each dimension, writing the three differences into a separate
 * matrix.
 */
#include "core/image/backward_gradient.h"

#include "foundation/cv_assert.h"

cv::Mat computeBackwardGradient3d(const cv::Mat& matrix3d) {
    CV_Assert(matrix3d.type() == CV_32FC1);
    // Any other dimension count would be read out of bounds.
    CV_Assert(matrix3d.dims == 3);
    cv::Mat gradient(3, matrix3d.size.p, CV_32FC3);
    const int n0 = matrix3d.size[0], n1 = matrix3d.size[1], n2 = matrix3d.size[2];
    for (int i = 0; i < n0; ++i) {
        for (int j = 0; j < n1; ++j) {
            const float* m = matrix3d.ptr<float>(i, j);
            // Clamping to index 0 makes a first-layer element its own predecessor, so no border
            // branch is needed: 2, 5, 4 along a dimension give 0, 3, -1.
            const float* up = matrix3d.ptr<float>(i > 0 ? i - 1 : 0, j);
            const float* left = matrix3d.ptr<float>(i, j > 0 ? j - 1 : 0);
            cv::Vec3f* out = gradient.ptr<cv::Vec3f>(i, j);
            for (int k = 0; k < n2; ++k) {
                out[k] = cv::Vec3f(m[k] - up[k], m[k] - left[k], m[k] - m[k > 0 ? k - 1 : 0]);
            }
        }
    }
    return gradient;
}
