#include "mesh/normals/sri_without_remapping.h"

#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/rgbd.hpp>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// A field of view of 22 x 17 degrees. The vertical derivative divides by one mean angle step
// per row, so the error grows with the field of view: about 5 degrees in the corners of a
// 62 x 49 degree view, under 1 degree here.
const cv::Matx33d kCamera(400, 0, 79.5, 0, 400, 59.5, 0, 0, 1);
const int kRows = 120, kCols = 160;

cv::Vec3d ray(int i, int j) {
    return cv::normalize(cv::Vec3d((j - kCamera(0, 2)) / kCamera(0, 0), (i - kCamera(1, 2)) / kCamera(1, 1), 1));
}

// The camera-frame points of a scene hit by the pixel rays, and the analytic normals there
// (towards the camera).
struct Scene {
    const char* name;
    cv::Mat_<cv::Vec3f> points;
    cv::Mat_<cv::Vec3d> normals;
};

Scene makeScene(const char* name, const std::function<double(const cv::Vec3d&)>& hit,
                const std::function<cv::Vec3d(const cv::Vec3d&)>& normalAt) {
    Scene s{name, cv::Mat_<cv::Vec3f>(kRows, kCols), cv::Mat_<cv::Vec3d>(kRows, kCols)};
    for (int i = 0; i < kRows; ++i) {
        for (int j = 0; j < kCols; ++j) {
            const cv::Vec3d d = ray(i, j), p = d * hit(d);
            s.points(i, j) = cv::Vec3f(p);
            cv::Vec3d n = normalAt(p);
            s.normals(i, j) = n[2] > 0 ? -n : n;
        }
    }
    return s;
}

std::vector<Scene> scenes() {
    const cv::Vec3d planeNormal = cv::normalize(cv::Vec3d(0.3, -0.2, -1)), centre(0, 0, 2.2);
    const double planeOffset = planeNormal.dot(cv::Vec3d(0, 0, 2));
    const double radius = 1.6;
    return {makeScene("tilted plane", [&](const cv::Vec3d& d) { return planeOffset / planeNormal.dot(d); },
                      [&](const cv::Vec3d&) { return planeNormal; }),
            makeScene("sphere",
                      [&](const cv::Vec3d& d) {
                          const double b = d.dot(centre);
                          return b - std::sqrt(b * b - centre.dot(centre) + radius * radius);
                      },
                      [&](const cv::Vec3d& p) { return cv::normalize(p - centre); })};
}

double degreesBetween(const cv::Vec3d& a, const cv::Vec3d& b) {
    const double c = a.dot(b) / std::sqrt(a.dot(a) * b.dot(b));
    return std::isnan(c) ? 180.0 : std::acos(std::min(1.0, c)) * 180 / CV_PI;
}

// The largest angle to the analytic normals at least `band` pixels from every border.
double worstDegrees(const Scene& s, const cv::Mat& normals, int band) {
    cv::Mat_<cv::Vec3d> n;
    normals.convertTo(n, CV_64F);
    double worst = 0;
    for (int i = band; i < kRows - band; ++i) {
        for (int j = band; j < kCols - band; ++j) worst = std::max(worst, degreesBetween(n(i, j), s.normals(i, j)));
    }
    return worst;
}

TEST(SRIWithoutRemapping, NormalsOfAPlaneAndASphereAgreeWithTheAnalyticOnesAndOpenCVsMethods) {
    for (const Scene& s : scenes()) {
        for (int w : {3, 5, 7}) {
            SRIWithoutRemapping<float> ours(kRows, kCols, w, CV_32F, cv::Mat(kCamera));
            ours.cache();
            cv::Mat normals;
            ours(s.points, normals);
            ASSERT_EQ(normals.type(), CV_32FC3);
            EXPECT_LT(worstDegrees(s, normals, w / 2), 1.0) << s.name << " w " << w;

            for (int method : {cv::rgbd::RgbdNormals::RGBD_NORMALS_METHOD_SRI, cv::rgbd::RgbdNormals::RGBD_NORMALS_METHOD_FALS}) {
                cv::rgbd::RgbdNormals reference(kRows, kCols, CV_32F, cv::Mat(kCamera), w, method);
                cv::Mat theirs;
                reference(s.points, theirs);
                // The remapped method strays near the border, over a band wider than its window.
                EXPECT_LT(worstDegrees(s, theirs, method == 2 ? 8 : w / 2 + 1), 1.0) << s.name << " w " << w << " method " << method;
            }
        }
    }
}

TEST(SRIWithoutRemapping, UnitNormalsFacingTheCameraNaNBorderAndPointsUnused) {
    const Scene s = scenes()[1];
    for (int w : {3, 7}) {
        SRIWithoutRemapping<double> method(kRows, kCols, w, CV_64F, cv::Mat(kCamera));
        method.cache();
        cv::Mat_<double> r(kRows, kCols);
        for (int i = 0; i < kRows; ++i) {
            for (int j = 0; j < kCols; ++j) r(i, j) = cv::norm(cv::Vec3d(s.points(i, j)));
        }
        cv::Mat normals, fromOtherPoints;
        method.compute(cv::Mat(), r, normals);
        method.compute(cv::Mat::zeros(kRows, kCols, CV_64FC3), r, fromOtherPoints);
        ASSERT_EQ(normals.type(), CV_64FC3);
        // NaN in the band: compare bytes.
        EXPECT_EQ(std::memcmp(normals.data, fromOtherPoints.data, normals.total() * normals.elemSize()), 0);

        const int D = w / 2;
        const cv::Mat_<cv::Vec3d> n = normals;
        for (int i = 0; i < kRows; ++i) {
            for (int j = 0; j < kCols; ++j) {
                const bool border = i < D || j < D || i >= kRows - D || j >= kCols - D;
                const cv::Vec3d v = n(i, j);
                if (border) {
                    ASSERT_TRUE(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2])) << i << " " << j;
                } else {
                    ASSERT_NEAR(cv::norm(v), 1.0, 1e-12) << i << " " << j;
                    ASSERT_LE(v[2], 0.0) << i << " " << j;
                }
            }
        }
    }
}

TEST(SRIWithoutRemapping, ASphereAroundTheCameraUnderAWideLens) {
    // Range 2 everywhere: the derivatives vanish and every normal points back along its ray.
    // Under a 166 degree view the horizontal samples near the sides spread over more than a
    // pixel, and are sampled one by one.
    const cv::Matx33d wide(10, 0, 79.5, 0, 10, 59.5, 0, 0, 1);
    for (int w : {3, 7}) {
        SRIWithoutRemapping<double> method(kRows, kCols, w, CV_64F, cv::Mat(wide));
        method.cache();
        cv::Mat normals;
        method.compute(cv::Mat(), cv::Mat_<double>(kRows, kCols, 2.0), normals);
        double worst = 0;
        for (int i = w / 2; i < kRows - w / 2; ++i) {
            for (int j = w / 2; j < kCols - w / 2; ++j) {
                const cv::Vec3d ray = cv::normalize(cv::Vec3d((j - 79.5) / 10, (i - 59.5) / 10, 1));
                worst = std::max(worst, degreesBetween(normals.at<cv::Vec3d>(i, j), -ray));
            }
        }
        EXPECT_LT(worst, 1e-3) << w;
    }
}

TEST(SRIWithoutRemapping, DegenerateIntrinsicsGiveNaNNormalsNotStrayReads) {
    // A zero focal length through an integer principal point, a NaN entry, and a focal length
    // so long that the float angle steps vanish: the cached directions are not finite there.
    const cv::Matx33d cameras[] = {{0, 0, 10, 0, 400, 9.5, 0, 0, 1},
                                   {400, 0, std::nan(""), 0, 400, 9.5, 0, 0, 1},
                                   {1e300, 0, 9.5, 0, 1e300, 9.5, 0, 0, 1}};
    for (const cv::Matx33d& K : cameras) {
        SRIWithoutRemapping<double> method(20, 20, 3, CV_64F, cv::Mat(K));
        method.cache();
        cv::Mat normals;
        method.compute(cv::Mat(), cv::Mat_<double>(20, 20, 2.0), normals);
        ASSERT_EQ(normals.size(), cv::Size(20, 20));
        for (int i = 1; i < 19; ++i) {
            for (int j = 1; j < 19; ++j) {
                const cv::Vec3d n = normals.at<cv::Vec3d>(i, j);
                // Either a unit normal or none at all.
                if (!std::isnan(n[0])) {
                    EXPECT_NEAR(n.dot(n), 1.0, 1e-6) << K << " at " << i << ", " << j;
                }
            }
        }
    }
}

TEST(SRIWithoutRemapping, RejectsWhatItCannotCompute) {
    const cv::Mat K(kCamera);
    EXPECT_CHECK_FAILURE(SRIWithoutRemapping<float>(kRows, kCols, 1, CV_32F, K), "window_size == 3");
    EXPECT_CHECK_FAILURE(SRIWithoutRemapping<float>(kRows, kCols, 4, CV_32F, K), "window_size == 3");
    EXPECT_CHECK_FAILURE(SRIWithoutRemapping<float>(1, kCols, 3, CV_32F, K), "rows >= 2 && cols >= 2");
    EXPECT_CHECK_FAILURE(SRIWithoutRemapping<float>(kRows, 1, 3, CV_32F, K), "rows >= 2 && cols >= 2");
    EXPECT_CHECK_FAILURE(SRIWithoutRemapping<float>(kRows, kCols, 3, CV_64F, K), "depth == cv::DataDepth<T>::value");
    EXPECT_CHECK_FAILURE(SRIWithoutRemapping<float>(kRows, kCols, 3, CV_32F, K, 2), "RGBD_NORMALS_METHOD_SRI_WITHOUT");

    SRIWithoutRemapping<float> method(kRows, kCols, 3, CV_32F, K);
    cv::Mat normals;
    const cv::Mat_<float> r(kRows, kCols, 1.0f);
    EXPECT_CHECK_FAILURE(method.compute(cv::Mat(), r, normals), "cache() has not run");
    method.cache();
    EXPECT_CHECK_FAILURE(method.compute(cv::Mat(), cv::Mat_<double>(kRows, kCols, 1.0), normals), "r.type()");
    EXPECT_CHECK_FAILURE(method.compute(cv::Mat(), r.rowRange(0, 10), normals), "r.rows == rows_");
    EXPECT_CHECK_FAILURE(method(cv::Mat_<float>(kRows, kCols, 1.0f), normals), "points.type() == CV_32FC3");

    // The smallest image: every pixel is border band.
    SRIWithoutRemapping<float> tiny(2, 2, 3, CV_32F, K);
    tiny.cache();
    tiny.compute(cv::Mat(), cv::Mat_<float>(2, 2, 1.0f), normals);
    EXPECT_TRUE(std::isnan(normals.at<cv::Vec3f>(1, 1)[0]));
}

}  // namespace
