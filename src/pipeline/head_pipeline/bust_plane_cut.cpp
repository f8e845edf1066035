/*
 * Finds a cutting height near the bottom of the bust, cuts and caps the mesh there, and can then
 * stretch the new bottom edge downwards. The cut works in a turned frame whose heights are negated
 * y values, and the bend expects the returned height in that same sign.
 */
#include "pipeline/head_pipeline/bust_plane_cut.h"

#include "core/geometry/pose_conversions.h"
#include "foundation/check.h"
#include "mesh/cutting/plane_cut_modifier.h"
#include "mesh/measures/mesh_measures.h"

#include <algorithm>
#include <cmath>

namespace korvilan {

namespace {

cv::Mat rotationAboutX(double angle) { return (cv::Mat_<double>(3, 1) << angle, 0.0, 0.0); }

}  // namespace

float cutBustBottom(Mesh& bust, float cylinderBottomY, const cv::Point2d& capUv) {
    const std::vector<cv::Point3f> original = bust.vertices;
    rotateVertices(bust.vertices, rotationAboutX(CV_PI / 2));
    Meshing::CutMeshPlaneModifier::Parameters settings;
    settings.shapeFactor = 0.3;
    settings.capUv = capUv;
    float a = cylinderBottomY - 0.001f;
    float z = 0.f;
    bool cut = false;
    for (int attempt = 0; attempt < kBustPlaneCutMaxTries && !cut; ++attempt) {
        // With cylinderBottomY 0.25, a is 0.249 and the first window is centred on -0.2485. If z
        // lands there, a becomes 0.2485 and the next centre is -0.248, which is 0.0005 higher.
        const float base = 0.0005f - a;
        z = findBestCutZ(bust.vertices, base - 0.0001f, base + 0.0001f);
        a = z;
        settings.cutZ = z;
        Meshing::CutMeshPlaneModifier modifier(bust, settings, 5.0, 1.5);
        modifier.run();
        a = -a;
        cut = modifier.isCuttingSuccessfully && !bust.faces.empty();
    }
    if (!cut) bust.vertices = original;
    CHECK(cut) << "the bust cannot be cut by a plane in " << kBustPlaneCutMaxTries << " tries";
    rotateVertices(bust.vertices, rotationAboutX(-CV_PI / 2));
    return z;
}

void bendBustBottom(std::vector<cv::Point3f>& vertices, float cutHeight) {
    for (cv::Point3f& v : vertices) {
        // t grows from 0 at y = 0.15 to 1 at the cut: a cutHeight of -0.2485 gives the divisor
        // 0.0985. The divisor is positive only for a cutHeight below -0.15.
        const float t = std::min((v.y - 0.15f) / (-0.15f - cutHeight), 1.f);
        if (t <= 0.f) continue;
        const double s = std::abs(v.x) / 0.09;
        // Both branches give 0.5 at s = 1, so the falloff has no step there.
        double f = s < 1.0 ? 1.0 - 0.25 * std::pow(s, 3.0) * (4.0 - 2.0 * s)
                           : 0.25 * (6.0 * s - 4.0) / std::pow(s, 5.0);
        f = std::clamp(f, 0.0, 1.0);
        v.y = float(v.y + f * 0.05 * double(t) * double(t));
    }
}

}  // namespace korvilan
