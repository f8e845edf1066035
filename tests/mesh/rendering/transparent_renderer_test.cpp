/*
 * Checks renderMeshWithTransparency against an independent ray caster and against small scenes
 * whose pixels can be worked out by hand. The caster intersects each pixel's ray with the mesh,
 * sorts the hits by depth and blends them, and it works on the rectangle the renderer returned, so
 * both images share pixel coordinates. Further tests cover layer order, the mask, textures without
 * alpha, rejected meshes and the limit on face list memory. OpenCV's thread count and the memory
 * budget outlive a single call, so the tests that change them save the old value first and put it
 * back at the end.
 */
#include "mesh/rendering/transparent_renderer.h"

#include "core/image/bicubic_sampling.h"
#include "mesh/rendering/mesh_renderer.h"
#include "mesh/render_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

using mesh_fixtures::makeCamera;
using mesh_fixtures::makeMesh;
using mesh_fixtures::makePose;
using P3 = cv::Point3_<float>;
using UV = std::vector<cv::Point_<double>>;
using V3 = cv::Vec3d;

// Front to back compositing of every face hit at each pixel centre, all in double: the
// rays, the intersections (Moeller-Trumbore over every face), the barycentric texture
// positions and the shading normals. `ambiguous` marks centres within 1e-4 of an edge and
// hits within 1e-6 in depth, where the order or the hit itself may differ.
struct Composited {
    cv::Mat texture;    // CV_8UC4
    cv::Mat covered;    // CV_8UC1, 1 where some face is hit
    cv::Mat ambiguous;  // CV_8UC1
};

// Slow but simple reference: each pixel tries each face, so cost grows with area times faces. It
// reads pose.tvec as doubles and the fourth texture channel as alpha, so the mesh needs a CV_8UC4
// texture. Colours come out weighted by alpha, and a pixel without hits stays all zero.
Composited bruteForce(const korvilan::Mesh& mesh, double fx, double fy, double cx, double cy, const PoseRT& pose,
                      const cv::Rect& rect, ShadingParam shading) {
    cv::Matx33d R;
    cv::Rodrigues(pose.rvec, R);
    const V3 t(pose.tvec.at<double>(0), pose.tvec.at<double>(1), pose.tvec.at<double>(2));
    std::vector<V3> v;
    std::vector<P3> moved;
    for (const P3& p : mesh.vertices) {
        v.push_back(R * V3(p.x, p.y, p.z) + t);
        moved.emplace_back(float(v.back()[0]), float(v.back()[1]), float(v.back()[2]));
    }
    std::vector<P3> normals;
    // Vertex normals come from the library's own function, fed with camera-space vertices rounded
    // to float. Only their interpolation and use below are independent of the library.
    korvilan::computeVerticesNormals(moved, mesh.faces, normals);
    Composited out{cv::Mat(rect.size(), CV_8UC4, cv::Scalar::all(0)), cv::Mat(rect.size(), CV_8UC1, cv::Scalar(0)),
                   cv::Mat(rect.size(), CV_8UC1, cv::Scalar(0))};
    // u and w weigh the face's second and third vertex; the first gets 1 - u - w.
    struct Hit {
        double depth, u, w;
        size_t face;
    };
    for (int r = 0; r < rect.height; ++r) {
        for (int c = 0; c < rect.width; ++c) {
            // The 0.5 aims at the pixel centre, and rect.x and rect.y turn box coordinates into
            // image coordinates. With z fixed at 1, a distance measured in multiples of d equals
            // camera-space depth.
            const V3 d((rect.x + c + 0.5 - cx) / fx, (rect.y + r + 0.5 - cy) / fy, 1.0);
            std::vector<Hit> hits;
            bool ambiguous = false;
            for (size_t f = 0; f < mesh.faces.size(); ++f) {
                const V3 &a = v[mesh.faces[f][0]], &b = v[mesh.faces[f][1]], &e = v[mesh.faces[f][2]];
                double u, w, depth;
                if (!mesh_fixtures::intersectRay(d, a, b, e, u, w, depth)) continue;
                if (depth <= 0) continue;
                // The smallest of the three weights is negative outside the triangle and zero on
                // an edge. A near miss such as -0.00005 therefore marks the pixel ambiguous
                // without being recorded as a hit.
                const double margin = std::min({u, w, 1 - u - w});
                if (std::fabs(margin) <= 1e-4) ambiguous = true;
                if (margin >= 0) hits.push_back({depth, u, w, f});
            }
            std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.depth < b.depth; });
            // After sorting, the closest pair of depths must be neighbours, so comparing each hit
            // with the previous one is enough.
            for (size_t k = 1; k < hits.size(); ++k) ambiguous |= hits[k].depth - hits[k - 1].depth <= 1e-6;
            // tau is the share of light still passing through the layers handled so far. It starts
            // at 1 and shrinks by 1 - alpha per layer.
            double tau = 1.0, sum[3] = {0, 0, 0};
            for (const Hit& h : hits) {
                const UV& uv = mesh.parametrization.uvMapping[h.face];
                const cv::Point_<double> at = uv[0] + h.u * (uv[1] - uv[0]) + h.w * (uv[2] - uv[0]);
                // Texture positions put texel centres at half integers while the sampler takes
                // them at whole numbers, hence the shift by 0.5. A position of 16 is sampled at
                // 15.5.
                const cv::Scalar colour = getInterpolatedValue(mesh.parametrization.texture,
                                                               cv::Point_<float>(float(at.x - 0.5), float(at.y - 0.5)));
                // Interpolated alpha is rounded to a whole level first. Anything under 1 becomes
                // fully clear, and bicubic overshoot above 255 is capped so that alpha can't
                // exceed 1 and turn tau negative.
                const double level = std::nearbyint(colour[3]);
                const double alpha = level < 1 ? 0 : std::min(level, 255.0) / 255;
                double g = 1;
                const std::vector<size_t>& face = mesh.faces[h.face];
                if (shading == SHADING_FACE_NORMAL) {
                    const V3 n = (v[face[1]] - v[face[0]]).cross(v[face[2]] - v[face[0]]);
                    // With unit normal and ray at angle a, this is the square root of |d| squared
                    // times |cos a|. The absolute value makes front and back sides shade alike,
                    // and the result can exceed 1 because |d| is at least 1.
                    g = std::sqrt(std::fabs(n.dot(d)) / cv::norm(n) * cv::norm(d));
                } else if (shading == SHADING_VERTEX_NORMALS) {
                    V3 n(0, 0, 0);
                    const double weights[3] = {1 - h.u - h.w, h.u, h.w};
                    for (int k = 0; k < 3; ++k) {
                        const P3& m = normals[face[k]];
                        n += weights[k] * V3(m.x, m.y, m.z);
                    }
                    // The weighted sum of vertex normals is generally not of unit length, so
                    // dividing by its norm is needed here too.
                    g = std::sqrt(std::fabs(n.dot(d)) / cv::norm(n) * cv::norm(d));
                }
                // Shading scales the colour only; alpha and tau don't depend on g.
                for (int k = 0; k < 3; ++k) sum[k] += colour[k] * tau * alpha * g;
                tau = alpha == 1 ? 0 : tau * (1 - alpha);
                // Behind an opaque layer nothing can contribute any more.
                if (tau == 0) break;
            }
            // saturate_cast rounds and clips to 0..255, which matters when shading pushes a sum
            // above 255.
            out.texture.at<cv::Vec4b>(r, c) =
                cv::Vec4b(cv::saturate_cast<unsigned char>(sum[0]), cv::saturate_cast<unsigned char>(sum[1]),
                          cv::saturate_cast<unsigned char>(sum[2]), cv::saturate_cast<unsigned char>(255 * (1 - tau)));
            // A hit counts as covered even if its texel is fully clear, so this differs from
            // testing the output alpha.
            out.covered.at<unsigned char>(r, c) = hits.empty() ? 0 : 1;
            out.ambiguous.at<unsigned char>(r, c) = ambiguous ? 1 : 0;
        }
    }
    return out;
}

// An icosphere pierced by random triangles, its texture coordinates from its x and y, over a
// smooth random texture whose alpha runs from fully transparent through opaque.
korvilan::Mesh translucentScene() {
    korvilan::Mesh mesh = mesh_fixtures::piercedSphere(5);
    for (const auto& face : mesh.faces) {
        UV uv;
        // One texture position per face corner, in the face's vertex order. A vertex at x = -1
        // maps to 24 and one at x = 1 to 104, well inside the 128 texels.
        for (size_t v : face) uv.emplace_back(64 + 40 * mesh.vertices[v].x, 64 + 40 * mesh.vertices[v].y);
        mesh.parametrization.uvMapping.push_back(uv);
    }
    cv::Mat texture(128, 128, CV_8UC4);
    cv::randu(texture, 0, 256);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 4);
    // Blurring squeezes the alpha values together, so they are stretched again. The reshaped
    // matrix shares the texture's pixels, with one row per texel and alpha in column 3, so this
    // writes in place. The target range overshoots 0..255 on both sides, and saturation turns the
    // excess into areas of exactly 0 and exactly 255.
    cv::normalize(texture.reshape(1, 128 * 128).col(3), texture.reshape(1, 128 * 128).col(3), -60, 320,
                  cv::NORM_MINMAX);
    mesh.parametrization.texture = texture;
    return mesh;
}

TEST(TransparentRenderer, MatchesBruteForceCompositingForEveryShadingAndThreadCount) {
    const double fx = 130, fy = 120, cx = 81.3, cy = 58.7;
    const PinholeCamera camera = makeCamera(fx, fy, cx, cy, cv::Size(160, 120));
    const PoseRT pose = makePose(0.3, -0.2, 0.1, 0.1, -0.05, 4.0);
    const korvilan::Mesh mesh = translucentScene();
    const int saved = cv::getNumThreads();
    for (ShadingParam shading : {SHADING_NONE, SHADING_FACE_NORMAL, SHADING_VERTEX_NORMALS}) {
        cv::Rect rect;
        cv::Mat mask, texture;
        // The single-threaded image is the baseline that the 8-thread runs below must reproduce.
        cv::setNumThreads(1);
        renderMeshWithTransparency(mesh, camera, pose, rect, mask, texture, shading);
        ASSERT_EQ(texture.type(), CV_8UC4);
        const Composited reference = bruteForce(mesh, fx, fy, cx, cy, pose, rect, shading);
        int compared = 0, translucent = 0;
        for (int r = 0; r < rect.height; ++r) {
            for (int c = 0; c < rect.width; ++c) {
                if (reference.ambiguous.at<unsigned char>(r, c)) continue;
                ++compared;
                const cv::Vec4b got = texture.at<cv::Vec4b>(r, c), expected = reference.texture.at<cv::Vec4b>(r, c);
                for (int k = 0; k < 4; ++k) {
                    // The bytes promote to int, so the difference may be negative before abs. One
                    // level of slack absorbs rounding differences from the all-double reference.
                    ASSERT_LE(std::abs(got[k] - expected[k]), 1) << shading << " at " << c << ", " << r << " channel " << k;
                }
                // Checked in one direction only: the mask may also be set where no face is hit, as
                // it spans whole triangle boxes.
                if (reference.covered.at<unsigned char>(r, c)) {
                    ASSERT_EQ(mask.at<unsigned char>(r, c), 255);
                }
                translucent += expected[3] > 0 && expected[3] < 250;
            }
        }
        // These two bounds keep the comparison meaningful: at least about 95% of the pixels must
        // be unambiguous, and over a tenth must be partly transparent, so that blending is really
        // exercised.
        EXPECT_GT(compared, rect.area() * 95 / 100);
        EXPECT_GT(translucent, rect.area() / 10);

        // Many threads, and 32-bit face indices: the very same image.
        cv::setNumThreads(8);
        cv::Rect rect8;
        cv::Mat mask8, texture8, mask32, texture32;
        renderMeshWithTransparency(mesh, camera, pose, rect8, mask8, texture8, shading);
        renderMeshWithTransparencyImpl<unsigned int>(mesh, camera, pose, rect8, mask32, texture32, shading);
        EXPECT_EQ(rect8, rect);
        for (const cv::Mat* other : {&texture8, &texture32}) {
            ASSERT_EQ(other->size(), texture.size());
            // The size check above keeps this single read within both buffers; it relies on rows
            // being stored without gaps.
            EXPECT_EQ(std::memcmp(other->data, texture.data, texture.total() * texture.elemSize()), 0) << shading;
        }
        EXPECT_EQ(cv::countNonZero(mask8 != mask), 0);
        EXPECT_EQ(cv::countNonZero(mask32 != mask), 0);
    }
    cv::setNumThreads(saved);
}

// Two facing quads over one pixel column: the front one (z = 1) samples texel colour `front`,
// the back one (z = 2) `back`; each texture half is uniform, so samples are exact.
korvilan::Mesh layers(const cv::Scalar& front, const cv::Scalar& back) {
    // Corners run around the square, so both triangles of a quad share the diagonal from (-h, -h)
    // to (h, h).
    auto quad = [](float h, float z) { return std::vector<P3>{{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}}; };
    std::vector<P3> vertices = quad(0.2f, 1.0f);
    const std::vector<P3> far = quad(0.7f, 2.0f);
    vertices.insert(vertices.end(), far.begin(), far.end());
    korvilan::Mesh mesh = makeMesh(vertices, {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    // All three corners share one position, so a face samples a single point. Columns 16 and 48
    // are the middles of the texture halves, far enough from the seam at 32 that the bicubic
    // neighbourhood sees one colour.
    const UV left(3, {16, 16}), right(3, {48, 16});
    mesh.parametrization.uvMapping = {left, left, right, right};
    mesh.parametrization.texture = cv::Mat(32, 64, CV_8UC4, back);
    mesh.parametrization.texture.colRange(0, 32).setTo(front);
    return mesh;
}

// With focal length 50 and centre 20, the front quad spans 20 ± 0.2 * 50, or 10 to 30, and the
// back one 20 ± 0.7 * 50 / 2, or 2.5 to 37.5.
TEST(TransparentRenderer, CompositesLayersFrontToBackWithTheirAlpha) {
    const PinholeCamera camera = makeCamera(50, 50, 20, 20, cv::Size(40, 40));
    const double half = 128.0 / 255;
    const struct {
        const char* name;
        cv::Scalar front, back;
        cv::Vec4b centre;
    } cases[] = {
        {"opaque front hides the back", {10, 200, 90, 255}, {250, 250, 250, 255}, {10, 200, 90, 255}},
        {"two half layers",
         {200, 100, 40, 128},
         {60, 120, 240, 128},
         cv::Vec4b(cv::saturate_cast<uchar>(200 * half + 60 * half * (1 - half)),
                   cv::saturate_cast<uchar>(100 * half + 120 * half * (1 - half)),
                   cv::saturate_cast<uchar>(40 * half + 240 * half * (1 - half)),
                   cv::saturate_cast<uchar>(255 * (1 - (1 - half) * (1 - half))))},
        {"alpha below one level is clear", {200, 100, 40, 0}, {60, 120, 240, 255}, {60, 120, 240, 255}},
    };
    for (const auto& c : cases) {
        cv::Rect rect;
        cv::Mat mask, texture;
        renderMeshWithTransparency(layers(c.front, c.back), camera, PoseRT(), rect, mask, texture, SHADING_NONE);
        ASSERT_EQ(rect, cv::Rect(2, 2, 36, 36)) << c.name;
        // Pixel centres off the quads' diagonals, where both triangles of a quad are hit.
        EXPECT_EQ(texture.at<cv::Vec4b>(15, 18), c.centre) << c.name;
        // Outside the front quad only the back one is hit.
        const cv::Vec4b back(cv::saturate_cast<uchar>(c.back[0] * c.back[3] / 255),
                             cv::saturate_cast<uchar>(c.back[1] * c.back[3] / 255),
                             cv::saturate_cast<uchar>(c.back[2] * c.back[3] / 255), uchar(c.back[3]));
        EXPECT_EQ(texture.at<cv::Vec4b>(5, 2), back) << c.name;
        EXPECT_EQ(cv::countNonZero(mask), 36 * 36) << c.name;
    }

    cv::Rect rect;
    cv::Mat mask, texture;
    // A front face without a texture position there (NaN coordinates) samples nothing: it lets
    // the back show through, and leaves no NaN in the sums.
    korvilan::Mesh unmapped = layers({200, 100, 40, 255}, {60, 120, 240, 255});
    const double nan = std::nan("");
    // Faces 0 and 1 form the front quad; the back quad keeps its valid positions.
    unmapped.parametrization.uvMapping[0] = UV(3, {nan, nan});
    unmapped.parametrization.uvMapping[1] = UV(3, {nan, nan});
    renderMeshWithTransparency(unmapped, camera, PoseRT(), rect, mask, texture, SHADING_NONE);
    EXPECT_EQ(texture.at<cv::Vec4b>(15, 18), cv::Vec4b(60, 120, 240, 255));

    // Shading by the face normal grows with the ray's length away from the centre, and clips.
    const korvilan::Mesh bright = layers({250, 100, 40, 255}, {250, 100, 40, 255});
    renderMeshWithTransparency(bright, camera, PoseRT(), rect, mask, texture, SHADING_FACE_NORMAL);
    // Box pixel (1, 3) is image pixel (3, 5), where only the back quad is hit. Its normal is the z
    // axis, so g reduces to the square root of the ray length, about 1.045. Channel 0 reaches 261
    // and clips to 255, while 40 becomes 42.
    const double g = std::sqrt(cv::norm(cv::Vec3d((3 + 0.5 - 20) / 50.0, (5 + 0.5 - 20) / 50.0, 1)));
    EXPECT_EQ(texture.at<cv::Vec4b>(3, 1), cv::Vec4b(255, cv::saturate_cast<uchar>(100 * g),
                                                     cv::saturate_cast<uchar>(40 * g), 255));
}

TEST(TransparentRenderer, BoxPixelsWithoutAHitAndTextureWithoutAlpha) {
    const PinholeCamera camera = makeCamera(50, 50, 20, 20, cv::Size(40, 40));
    korvilan::Mesh mesh = makeMesh({{-0.3f, -0.3f, 1}, {0.3f, -0.3f, 1}, {-0.3f, 0.3f, 1}}, {{0, 1, 2}});
    mesh.parametrization.uvMapping = {UV(3, {2, 2})};
    mesh.parametrization.texture = cv::Mat(4, 4, CV_8UC4, cv::Scalar(9, 8, 7, 255));
    cv::Rect rect;
    cv::Mat mask, texture;
    renderMeshWithTransparency(mesh, camera, PoseRT(), rect, mask, texture, SHADING_NONE);
    ASSERT_EQ(rect, cv::Rect(4, 4, 31, 31));
    EXPECT_EQ(cv::countNonZero(mask), 31 * 31);  // the whole box of the triangle
    // The triangle projects to the half of the 5 to 35 square where x + y is below 40. This
    // pixel's centre, (33.5, 33.5), lies beyond the slanted edge: the mask is set, yet colour and
    // alpha stay zero.
    EXPECT_EQ(texture.at<cv::Vec4b>(29, 29), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(texture.at<cv::Vec4b>(1, 1), cv::Vec4b(9, 8, 7, 255));

    // Three channels: a warning, then renderMesh's exact mask and colour.
    mesh.parametrization.texture = cv::Mat(4, 4, CV_8UC3, cv::Scalar(9, 8, 7));
    testing_support::LogCapture log;
    renderMeshWithTransparency(mesh, camera, PoseRT(), rect, mask, texture, SHADING_NONE);
    EXPECT_TRUE(log.contains("Texture don't have transparency! Use renderMesh() function!", google::GLOG_WARNING));
    cv::Rect plainRect;
    cv::Mat plainMask, plainTexture;
    renderMesh(mesh, camera, PoseRT(), plainRect, &plainMask, nullptr, nullptr, &plainTexture);
    EXPECT_EQ(rect, plainRect);
    ASSERT_EQ(texture.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(texture, plainTexture, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(mask, plainMask, cv::NORM_INF), 0);
    // Here the mask follows the triangle itself, about half of its box, unlike the full box
    // counted for the four-channel texture.
    EXPECT_LT(cv::countNonZero(mask), 31 * 31 * 6 / 10);
}

TEST(TransparentRenderer, EmptyRectangleAndContractViolations) {
    const PinholeCamera camera = makeCamera(50, 50, 20, 20, cv::Size(40, 40));
    const std::vector<P3> triangle{{-0.3f, -0.3f, 1}, {0.3f, -0.3f, 1}, {0, 0.3f, 1}};
    korvilan::Mesh mesh = makeMesh(triangle, {{0, 1, 2}});
    mesh.parametrization.uvMapping = {UV(3, {1, 1})};
    mesh.parametrization.texture = cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(200));

    testing_support::LogCapture log;
    cv::Rect rect;
    // Filled with 7 and sized unlike any render here, so any write or reallocation by the failed
    // call would show.
    cv::Mat mask(3, 3, CV_8UC1, cv::Scalar(7)), texture = mask.clone();
    // Shifting by 5 at depth 1 moves the triangle 250 pixels right, out of the 40-pixel image.
    renderMeshWithTransparency(mesh, camera, makePose(0, 0, 0, 5, 0, 0), rect, mask, texture, SHADING_NONE);
    EXPECT_TRUE(rect.width == 0 || rect.height == 0);
    EXPECT_TRUE(log.contains("Empty rendered rect!", google::GLOG_ERROR));
    EXPECT_EQ(cv::countNonZero(mask != 7) + cv::countNonZero(texture != 7), 0);

    // Each case breaks one rule on its own copy. The copied texture may share pixels with the
    // original, which is harmless as the changes replace the matrix or edit vectors, never pixels.
    auto with = [&](auto change) {
        korvilan::Mesh m = mesh;
        change(m);
        return m;
    };
    const struct {
        const char* message;
        korvilan::Mesh mesh;
    } cases[] = {
        {"Check failed: !mesh.vertices.empty() ", with([](korvilan::Mesh& m) { m.vertices.clear(); })},
        {"mesh.parametrization.uvMapping.size() == mesh.faces.size() (0 vs. 1)",
         with([](korvilan::Mesh& m) { m.parametrization.uvMapping.clear(); })},
        {"mesh.parametrization.uvMapping[faceIndex].size() >= 3 (2 vs. 3) face 0",
         with([](korvilan::Mesh& m) { m.parametrization.uvMapping[0].pop_back(); })},
        {"mesh.faces[faceIndex].size() == 3 (4 vs. 3) face 0",
         with([](korvilan::Mesh& m) { m.faces[0].push_back(0); })},
        {"index < vertexCount (3 vs. 3) face 0", with([](korvilan::Mesh& m) { m.faces[0][2] = 3; })},
    };
    for (const auto& c : cases) {
        EXPECT_CHECK_FAILURE(renderMeshWithTransparency(c.mesh, camera, PoseRT(), rect, mask, texture, SHADING_NONE),
                             c.message);
    }
    // The public function accepts three channels and falls back to renderMesh, so the type check
    // is reached by calling the implementation directly. The expected text is CV_8UC4 as its macro
    // expands, so it depends on OpenCV's definition.
    EXPECT_CHECK_FAILURE(renderMeshWithTransparencyImpl<unsigned int>(
                             with([](korvilan::Mesh& m) { m.parametrization.texture = cv::Mat(4, 4, CV_8UC3); }),
                             camera, PoseRT(), rect, mask, texture, SHADING_NONE),
                         "mesh.parametrization.texture.type() == (((0) & ((1 << 3) - 1)) + (((4)-1) << 3))");
}

TEST(TransparentRenderer, FaceListsOverTheMemoryBudgetFailBeforeAllocation) {
    // Ten coinciding triangles whose boxes fill a 500 x 500 image: 2.5e6 list entries of 2 bytes.
    const PinholeCamera camera = makeCamera(500, 500, 250, 250, cv::Size(500, 500));
    korvilan::Mesh mesh;
    // Each triangle gets its own three vertices, so face i uses indices 3i to 3i + 2 and can be
    // collapsed separately later.
    for (size_t i = 0; i < 10; ++i) {
        mesh.vertices.insert(mesh.vertices.end(), {{-0.6f, -0.6f, 1}, {0.6f, -0.6f, 1}, {0, 0.6f, 1}});
        mesh.faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
        mesh.parametrization.uvMapping.push_back(UV(3, {1, 1}));
    }
    mesh.parametrization.texture = cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(200));
    const size_t saved = getTransparentRenderingMemoryBudget();
    EXPECT_EQ(saved, size_t(1) << 30);
    // 2.5e6 entries of 2 bytes need 5000000 bytes, well over this budget of 1048576.
    setTransparentRenderingMemoryBudget(size_t(1) << 20);
    cv::Rect rect;
    cv::Mat mask, texture;
    EXPECT_CHECK_FAILURE(renderMeshWithTransparency(mesh, camera, PoseRT(), rect, mask, texture, SHADING_NONE),
                         "Check failed: usedBytes <= budget (5000000 vs. 1048576) bytes: the per-pixel face lists");

    // Faces with a vanishing edge are never listed, so they take no list memory at all.
    for (size_t i = 0; i < mesh.faces.size(); ++i) mesh.vertices[3 * i + 1] = mesh.vertices[3 * i];
    setTransparentRenderingMemoryBudget(0);
    renderMeshWithTransparency(mesh, camera, PoseRT(), rect, mask, texture, SHADING_NONE);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    setTransparentRenderingMemoryBudget(saved);
}

}  // namespace
