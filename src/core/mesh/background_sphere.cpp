// Spherical texturing of a mesh with a panorama, widened by a wrapped strip across the seam.
#include "core/mesh/mesh_texture_space.h"
#include "foundation/check.h"

#include <cmath>

namespace korvilan {

void textureBackgroundSphere(const cv::Mat& texture, Mesh& mesh) {
    CHECK_EQ(texture.type(), CV_8UC3);
    const int W = texture.cols, H = texture.rows;
    // A quarter of the width is repeated on the right, rounded down: W = 1000 gives q = 250 and a
    // target 1250 wide.
    const int q = int(0.25f * float(W));
    cv::Mat& target = mesh.parametrization.texture;
    target.create(H, W + q, CV_8UC3);
    texture.copyTo(target(cv::Rect(0, 0, W, H)));
    if (q > 0) texture(cv::Rect(0, 0, q, H)).copyTo(target(cv::Rect(W, 0, q, H)));

    std::vector<std::vector<cv::Point_<double>>>& uv = mesh.parametrization.uvMapping;
    uv.resize(mesh.faces.size());
    const double width = double(W + q);
    const float low = 0.25f * float(W), high = 0.75f * float(W);
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (size_t corner : mesh.faces[f]) {
            CHECK_LT(corner, mesh.vertices.size()) << "face corner past the vertices";
            const cv::Point3_<float>& p = mesh.vertices[corner];
            const double x = p.x, y = p.y, z = p.z;
            const double r = std::sqrt(x * x + y * y + z * z);
            const double theta = std::acos(z / r);
            const float phi = std::atan2(p.y, p.x);
            // Dividing by 2.5 pi over a width of 1.25 W makes a full turn span W pixels: phi from
            // -pi to pi runs from 125 to 1125 for W = 1000.
            const double u = std::isnan(phi) ? width * 0.5 : width * (double(phi) / (2.5 * CV_PI) + 0.5);
            uv[f].emplace_back(u, theta / CV_PI * H);
        }
        bool hasLow = false, hasHigh = false;
        for (const cv::Point_<double>& c : uv[f]) {
            hasLow = hasLow || c.x < low;
            hasHigh = hasHigh || c.x > high;
        }
        // A face with corners on both sides of the seam would stretch back across the picture. Its
        // low corners move right by W into the repeated strip: 130 and 1110 become 1130 and 1110.
        if (hasLow && hasHigh) {
            for (cv::Point_<double>& c : uv[f]) {
                if (c.x < low) c.x += W;
            }
        }
    }
    // A quarter turn about x without translation, applied after the loop because the angles come
    // from the vertices as passed in.
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << -CV_PI / 2, 0.0, 0.0);
    mesh.project3d(PoseRT(rvec, cv::Mat::zeros(3, 1, CV_64F)));
}

}  // namespace korvilan
