// The earlier two-stage landmark network: its point-set helpers against independent
// references, and whole runs on stages whose zero weights and chosen biases give known offsets.
#include "face/landmarks/dan_inference.h"

#include "face/landmarks/canonical_landmarks.h"
#include "support/face_networks.h"
#include "support/matchers.h"
#include "support/resource_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <functional>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using korvilan::DANInference;

// A stage on the input "Placeholder" of `channels` planes: global average pooling, then an
// inner product whose output k is bias[k] + weight * (mean of plane 0).
std::string offsetStage(int channels, const std::vector<float>& bias, float weight = 0) {
    // Layer 0 of the net is its input, so the connections run from the input to the pooling and
    // from there to the inner product. With a weight of 0 the image has no influence and the
    // output is the bias itself, which lets a test dictate the offsets.
    korvilan::DnnNet net;
    net.setInputsNames({"Placeholder"});
    cv::dnn::LayerParams pool;
    pool.set("pool", "ave");
    pool.set("global_pooling", true);
    const int pooled = net.addLayer("pool", "Pooling", pool);
    net.connect(0, 0, pooled, 0);
    cv::dnn::LayerParams fc;
    const int n = static_cast<int>(bias.size());
    fc.set("num_output", n);
    fc.set("bias_term", true);
    // One row for each output and one column for each input plane. Only column 0 gets the weight,
    // so any further plane adds nothing to the offsets.
    cv::Mat weights = cv::Mat::zeros(n, channels, CV_32F);
    weights.col(0).setTo(weight);
    // The inner product layer expects the weights as its first blob and the bias as its second.
    // The bias is copied out of the vector and laid out as a single row.
    fc.blobs.push_back(weights);
    fc.blobs.push_back(cv::Mat(bias, true).reshape(1, 1));
    const int out = net.addLayer("offsets", "InnerProduct", fc);
    net.connect(pooled, 0, out, 0);
    return testing_support::networkFileBytes(net);
}

// The initial shape: the face canonical set in a 112 x 112 input.
cv::Mat initialShape() { return korvilan::getCanonicLandmarks_face(cv::Size(112, 112)); }

// Counting channels lets this take both layouts in use: 68 rows of two floats and one row of 68
// two-channel points each give 136 floats, x and y in turn. The matrix must be continuous, as it
// is read from its first row on.
std::vector<float> flat(const cv::Mat& m) { return std::vector<float>(m.ptr<float>(), m.ptr<float>() + m.total() * m.channels()); }

// The similarity (a, -b, b, a, tx, ty) of the points.
std::vector<float> similarity(const std::vector<float>& points, double a, double b, double tx, double ty) {
    // With a = 0.9, b = 0.1 and a shift of (4, -3), the point (10, 20) goes to (9 - 2 + 4, 1 + 18
    // - 3) = (11, 16).
    std::vector<float> out(points.size());
    for (size_t k = 0; k < points.size(); k += 2) {
        out[k] = static_cast<float>(a * points[k] - b * points[k + 1] + tx);
        out[k + 1] = static_cast<float>(b * points[k] + a * points[k + 1] + ty);
    }
    return out;
}

std::vector<float> minus(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(a.size());
    for (size_t k = 0; k < a.size(); ++k) d[k] = a[k] - b[k];
    return d;
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0;
    for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
    return worst;
}

// Each test calls put before make, because the constructor reads the files that put writes.
// Offsets and shapes are 136 floats: x and y of 68 points.
class DanNetwork : public ::testing::Test {
protected:
    // Stage 0 moves the initial shape by `offsets0` (plus weight0 times the image mean),
    // stage 1 by `offsets1`.
    void put(const std::vector<float>& offsets0, const std::vector<float>& offsets1, float weight0 = 0) {
        // The first stage takes one input plane and the second takes two; the networks must be
        // built with those counts.
        folder.put("s0.bin", offsetStage(1, offsets0, weight0));
        folder.put("s1.bin", offsetStage(2, offsets1));
        folder.put("init.csv", testing_support::meanShapeText(initialShape()));
    }
    DANInference make(cv::Size size = cv::Size(112, 112)) { return DANInference("s0.bin", "s1.bin", "init.csv", size); }

    testing_support::TempResourceFolder folder;
    const std::vector<float> init = flat(initialShape());
    const std::vector<float> zero = std::vector<float>(136, 0.0f);
};

TEST(DanTransforms, SimilarityFitMatchesKnownCasesAndEigensUmeyama) {
    const std::vector<float> points = flat(initialShape());
    struct Case {
        const char* name;
        std::vector<float> target;
        float expected[6];
    };
    std::vector<float> rotated(points.size());
    // A quarter turn sends (x, y) to (-y, x), which is a = 0 and b = 1, hence the expected {0, -1,
    // 1, 0, 0, 0}.
    for (size_t k = 0; k < points.size(); k += 2) {
        rotated[k] = -points[k + 1];
        rotated[k + 1] = points[k];
    }
    const Case cases[] = {
        {"identity", points, {1, 0, 0, 1, 0, 0}},
        {"translation", similarity(points, 1, 0, 7.5, -3), {1, 0, 0, 1, 7.5f, -3}},
        {"quarter turn", rotated, {0, -1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        float t[6];
        korvilan::get_affine_trans(t, points.data(), c.target.data(), 68);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(t[i], c.expected[i], 2e-4) << c.name << " " << i;
    }
    float self[6];
    korvilan::get_affine_trans(self, points.data(), points.data(), 68);
    // An ordinary comparison takes -0 and 0 as equal, so the sign bit is read. The second entry is
    // -b, which is -0 when b is 0.
    EXPECT_TRUE(std::signbit(self[1])) << "t1 of the identity is -0";

    // Against Eigen's Umeyama fit with scaling, on a turned, scaled, shifted and noisy copy.
    std::vector<float> target = similarity(points, 0.8, 0.35, 12, -40);
    // The ripple of up to half a pixel means no similarity fits exactly, so both sides must find
    // the same least-squares solution and not merely recover the numbers above.
    for (size_t k = 0; k < target.size(); ++k) target[k] += 0.5f * std::sin(3.0f * k);
    Eigen::MatrixXd src(2, 68), dst(2, 68);
    // Eigen takes each point as a column.
    for (int k = 0; k < 68; ++k) {
        src.col(k) << points[2 * k], points[2 * k + 1];
        dst.col(k) << target[2 * k], target[2 * k + 1];
    }
    const Eigen::MatrixXd reference = Eigen::umeyama(src, dst, true);
    float t[6];
    korvilan::get_affine_trans(t, points.data(), target.data(), 68);
    // Eigen's result is a 3 x 3 matrix, while t holds the 2 x 2 part row by row and then the
    // shift, so the shift moves to the last two places.
    const double expected[6] = {reference(0, 0), reference(0, 1), reference(1, 0),
                                reference(1, 1), reference(0, 2), reference(1, 2)};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(t[i], expected[i], 1e-5) << i;
    for (int i = 4; i < 6; ++i) EXPECT_NEAR(t[i], expected[i], 1e-5 * 100) << i;  // pixels: relative 1e-5
}

TEST(DanTransforms, WarpMatchesOpenCVsInverseBilinearWarpOffTheClampBand) {
    cv::Mat image(48, 40, CV_32F);
    cv::randu(image, -1, 1);
    // The view is 40 columns wide inside rows of 64, so code that stepped by the width instead of
    // the row step would read the wrong pixels. Size and type match the image, so the copy below
    // fills the view in place.
    const cv::Mat padded = cv::Mat::zeros(48, 64, CV_32F)(cv::Rect(3, 0, 40, 48));  // a row step of its own
    image.copyTo(padded);
    const int size = 32;
    // On OpenCV's 1/32-pixel interpolation grid, where its fixed-point weights are exact.
    const float t[6] = {0.875f, -0.25f, 0.25f, 0.875f, 6.0f, 2.5f};
    std::vector<float> out(size * size);
    korvilan::warp_affine(padded, out.data(), size, t);

    // The transform leads from an output pixel to its source position, which is what
    // WARP_INVERSE_MAP tells OpenCV to expect; without the flag it would invert the map first.
    const cv::Mat map = (cv::Mat_<double>(2, 3) << t[0], t[1], t[4], t[2], t[3], t[5]);
    cv::Mat reference;
    cv::warpAffine(image, reference, map, cv::Size(size, size), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    int compared = 0;
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const float sx = t[4] + t[0] * j + t[1] * i, sy = t[5] + t[2] * j + t[3] * i;
            // Near the borders the two warps treat the edge differently, so only sources between 0
            // and the second-to-last column and row are compared. Output column 0 of row 31, for
            // example, has sx = 6 - 7.75 = -1.75 and is skipped.
            if (sx < 0 || sy < 0 || sx > image.cols - 2 || sy > image.rows - 2) continue;
            ++compared;
            ASSERT_NEAR(out[i * size + j], reference.at<float>(i, j), 1e-4) << i << " " << j;
        }
    }
    // Guards against a test that skips everything. With this transform 11 of the 1024 pixels are
    // left out.
    EXPECT_GT(compared, size * size / 2);

    // The identity repeats the second-to-last column and row in the last ones.
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    cv::Mat copy(48, 48, CV_32F);
    cv::Mat square = cv::Mat(48, 48, CV_32F);
    cv::randu(square, 0, 1);
    korvilan::warp_affine(square, copy.ptr<float>(), 48, identity);
    EXPECT_EQ(cv::norm(copy(cv::Rect(0, 0, 47, 47)), square(cv::Rect(0, 0, 47, 47)), cv::NORM_INF), 0.0);
    // The source position stops at 46, which leaves a right and a lower neighbour inside the image
    // for the interpolation.
    EXPECT_EQ(copy.at<float>(47, 47), square.at<float>(46, 46));
}

// Non-finite transforms and images under 2 x 2 never read outside the image (ASan would say).
TEST(DanTransforms, WarpStaysInsideTheImage) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float transforms[][6] = {{nan, nan, nan, nan, nan, nan}, {inf, 0, 0, -inf, 0, 0}, {1, 0, 0, 1, -1e30f, 1e30f}};
    for (const cv::Size& s : {cv::Size(1, 1), cv::Size(1, 5), cv::Size(5, 1), cv::Size(6, 6)}) {
        // With a constant image any blend of pixels inside it gives 0.25, whatever the position,
        // so another value means a bad read or a NaN in the weights.
        cv::Mat image(s, CV_32F, cv::Scalar(0.25));
        for (const auto& t : transforms) {
            // The buffer starts at -7, a value the image does not contain, so a pixel that was
            // never written is noticed.
            std::vector<float> out(16, -7.0f);
            korvilan::warp_affine(image, out.data(), 4, t);
            for (float v : out) EXPECT_FLOAT_EQ(v, 0.25f) << s;
        }
    }
    std::vector<float> out(4);
    EXPECT_CHECK_FAILURE(korvilan::warp_affine(cv::Mat(), out.data(), 2, transforms[0]), "single-channel float");
}

TEST(DanTransforms, InverseAndHeatMap) {
    // The determinant is 0 * 5 - 0 * 5 = 0, so there is no inverse; the result is then all zeros
    // rather than infinities.
    float zero[6] = {0, 0, 5, 5, 1, 2}, inverse[6];
    korvilan::trans_inv(zero, inverse);
    for (float v : inverse) EXPECT_EQ(v, 0.0f);
    float t[6] = {2, 0, 0, 2, 4, 6};
    korvilan::trans_inv(t, inverse);
    // Undoing a scale of 2 and a shift of (4, 6) takes a scale of 0.5 and a shift of (-0.5 * 4,
    // -0.5 * 6). The comparison does not tell -0 from 0.
    const float expected[6] = {0.5f, -0.0f, 0, 0.5f, -2, -3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(inverse[i], expected[i]) << i;
    float turned[6] = {0.6f, -0.8f, 0.8f, 0.6f, 3, -1}, back[6];
    korvilan::trans_inv(turned, back);
    const float p[2] = {5, 7};
    float q[2], r[2];
    // The point (5, 7) goes to (3 - 5.6 + 3, 4 + 4.2 - 1) = (0.4, 7.2), and the inverse must bring
    // it back.
    korvilan::transform_landmarks(turned, p, q, 1);
    korvilan::transform_landmarks(back, q, r, 1);
    EXPECT_NEAR(r[0], 5, 1e-5);
    EXPECT_NEAR(r[1], 7, 1e-5);

    // The map starts at -1, so old contents that survive would show.
    cv::Mat heat(112, 112, CV_32F, cv::Scalar(-1));
    float corner[2] = {0, 0};
    // A landmark is held at least 8 pixels from the border, so (0, 0) peaks at (8, 8). A pixel's
    // value is 1 / (distance + 1): the corner is sqrt(64 + 64), about 11.3, away and gets about
    // 0.081.
    korvilan::get_heatmap(heat, corner, 1);
    EXPECT_FLOAT_EQ(heat.at<float>(8, 8), 1.0f);
    EXPECT_FLOAT_EQ(heat.at<float>(0, 0), 1.0f / (std::sqrt(128.0f) + 1));
    float outside[2] = {200, -5};
    korvilan::get_heatmap(heat, outside, 1);
    // Row comes first: y = -5 is raised to 8, and x = 200 is lowered to 111 - 8 = 103.
    EXPECT_FLOAT_EQ(heat.at<float>(8, 103), 1.0f);
    // With a count of 0 the null pointer is not read. The map is then tiny rather than 0: the same
    // formula gives 5.42e-20 for a squared distance of FLT_MAX.
    korvilan::get_heatmap(heat, nullptr, 0);
    EXPECT_NEAR(heat.at<float>(50, 50), 5.42e-20, 1e-22);
}

TEST_F(DanNetwork, ConstructionRejectsNonSquareInputsAndKeepsTheThreadCount) {
    put(zero, zero);
    // A count of 3 makes it visible if a constructor that throws halfway leaves another value
    // behind.
    cv::setNumThreads(3);
    EXPECT_CHECK_FAILURE(make(cv::Size(112, 96)), "the network input must be square");
    EXPECT_CHECK_FAILURE(DANInference("missing.bin", "s1.bin", "init.csv", cv::Size(112, 112)), "");
    EXPECT_EQ(cv::getNumThreads(), 3);
    // Three numbers are far fewer than a mean shape needs, so the read runs out.
    folder.put("short.csv", "1 2 3");
    EXPECT_CHECK_FAILURE(DANInference("s0.bin", "s1.bin", "short.csv", cv::Size(112, 112)),
                         "Check failed: stream.good()");
    EXPECT_EQ(cv::getNumThreads(), 3);
}

// Stage 0 moves the initial shape by a similarity S; stage 1 sees the face in the initial
// shape's frame, so its offsets come back through S: the result is S(init + offsets1), in the
// crop scaled to the photo.
TEST_F(DanNetwork, BothStagesCarryTheSecondOffsetsBackThroughTheFirstStagesSimilarity) {
    const std::vector<float> moved = similarity(init, 0.9, 0.1, 4, -3);
    std::vector<float> offsets1(136);
    for (int k = 0; k < 136; ++k) offsets1[k] = (k % 2 ? -1.5f : 2.0f);
    // The network adds its offsets to the initial shape, so the difference to the moved shape is
    // what stage 0 has to put out.
    put(minus(moved, init), offsets1);
    DANInference net = make();
    const cv::Mat photo(300, 300, CV_8UC3, cv::Scalar(90, 120, 150));
    const cv::Rect rect(10, 20, 224, 224);  // twice the input side

    std::vector<float> first(136);
    // With these flags the call returns the first stage's result alone, which checks the mapping
    // to the photo before the second stage comes in.
    net.infer(photo, rect, first.data(), true, true);
    std::vector<float> expectedFirst(136);
    // Even entries are x and odd ones y. The crop of 112 is stretched to 224 and moved to (10,
    // 20), so a crop point (56, 56) lands on (122, 132).
    for (int k = 0; k < 136; ++k) expectedFirst[k] = moved[k] * 2 + (k % 2 ? 20 : 10);
    EXPECT_LT(maxDifference(first, expectedFirst), 1e-3);

    std::vector<float> shifted(136);
    for (int k = 0; k < 136; ++k) shifted[k] = init[k] + offsets1[k];
    // The offset (2, -1.5) is turned and scaled with the face: it becomes (1.8 + 0.15, 0.2 - 1.35)
    // = (1.95, -1.15) in the crop, or (3.9, -2.3) in the photo. Adding it unturned would miss the
    // tolerance by far.
    const std::vector<float> secondInCrop = similarity(shifted, 0.9, 0.1, 4, -3);
    cv::Mat both;
    net.infer(photo, rect, both, false, false, true, nullptr);
    ASSERT_EQ(both.type(), CV_32FC2);
    ASSERT_EQ(both.size(), cv::Size(68, 1));
    std::vector<float> expected(136);
    for (int k = 0; k < 136; ++k) expected[k] = secondInCrop[k] * 2 + (k % 2 ? 20 : 10);
    EXPECT_LT(maxDifference(flat(both), expected), 2e-3);
}

TEST_F(DanNetwork, DefaultNamesAndSixAveragedRectangles) {
    // The default constructor looks for exactly these three names.
    folder.put("face_analysis/dan1r.bin", offsetStage(1, zero));
    folder.put("face_analysis/dan2r.bin", offsetStage(2, zero));
    folder.put("face_analysis/initLandmarks.csv", testing_support::meanShapeText(initialShape()));
    DANInference net;
    const cv::Mat photo(400, 400, CV_8UC1, cv::Scalar(100));
    // (100, 100, 50, 50) grows to (95, 95, 60, 60); the runs add (dx, dy, dw, dh) to it.
    const cv::Rect runs[] = {{95, 95, 60, 60}, {90, 90, 65, 65}, {95, 90, 65, 65},
                             {95, 95, 65, 65}, {90, 95, 65, 65}, {90, 90, 70, 70}};
    std::vector<float> expected(136, 0.0f);
    for (const cv::Rect& r : runs) {
        cv::Mat single;
        net.inferSingle(photo, r, single, true, true);
        // With zero offsets each run gives the initial shape scaled to its rectangle. The six
        // corners average to (92.5, 92.5) and the six sides to 65, so the mean shape is the one of
        // that square.
        for (int k = 0; k < 136; ++k) expected[k] += single.ptr<float>()[k] / 6;
    }
    cv::Mat averaged;
    // Starting below 0 shows that the value is written; the six runs place each landmark
    // differently, so the spread must come out positive.
    float spread = -1;
    net.infer(photo, cv::Rect(100, 100, 50, 50), averaged, true, true, true, &spread);
    EXPECT_LT(maxDifference(flat(averaged), expected), 1e-4);
    EXPECT_GT(spread, 0.0f);
    // The spread is taken over the six runs, so asking for it without averaging is refused.
    EXPECT_CHECK_FAILURE(net.infer(photo, cv::Rect(100, 100, 50, 50), averaged, true, false, true, &spread),
                         "Check failed: medianStdDev == 0 || medianStdDev != 0 && useAveraging");
}

// Stage 0 reads the crop's mean: grey padding and black canvas differ; colour and grey agree.
TEST_F(DanNetwork, PhotoBordersAndChannels) {
    // Each offset is now 10 times the mean of the crop, so any difference in what fills the crop
    // moves the landmarks.
    put(zero, zero, 10.0f);
    DANInference net = make();
    const cv::Mat grey(200, 200, CV_8UC1, cv::Scalar(127));
    // The second rectangle starts 40 columns left of the photo, so 40 of its 112 columns have no
    // photo under them.
    const cv::Rect inside(40, 40, 112, 112), leaving(-40, 40, 112, 112);
    std::vector<float> in(136);
    net.infer(grey, inside, in.data(), true, false);
    cv::Mat out;
    net.inferSingle(grey, leaving, out, true, true);
    std::vector<float> shiftedIn(136);
    // Both crops look the same to the network, so the results differ only by the rectangles' x,
    // from 40 to -40.
    for (int k = 0; k < 136; ++k) shiftedIn[k] = in[k] - (k % 2 ? 0 : 80);
    EXPECT_LT(maxDifference(flat(out), shiftedIn), 1e-3) << "the grey border reads as the grey photo";
    // Switching the first flag off fills the outside with black; the crop's mean drops and every
    // landmark shifts with it.
    net.inferSingle(grey, leaving, out, false, true);
    EXPECT_GT(maxDifference(flat(out), shiftedIn), 1.0f) << "the black canvas differs";

    cv::Mat colour(200, 200, CV_8UC3);
    cv::randu(colour, 0, 255);
    cv::Mat colourGrey, colourAlpha;
    cv::cvtColor(colour, colourGrey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(colour, colourAlpha, cv::COLOR_BGR2BGRA);
    cv::Mat a, b, c;
    net.inferSingle(colour, inside, a, true, false);
    net.inferSingle(colourGrey, inside, b, true, false);
    net.inferSingle(colourAlpha, inside, c, true, false);
    // Exact equality holds only if the network's input is the same grey that cvtColor makes and
    // the alpha plane is ignored.
    EXPECT_EQ(maxDifference(flat(a), flat(b)), 0.0f);
    EXPECT_EQ(maxDifference(flat(a), flat(c)), 0.0f);
}

TEST_F(DanNetwork, BadPhotosRectanglesAndOutputsFailAndKeepTheThreadCount) {
    put(zero, zero);
    DANInference net = make();
    folder.put("short.bin", offsetStage(1, std::vector<float>(10, 0.0f)));
    // A first stage with 10 outputs can still be loaded; the count is checked when the network
    // runs.
    DANInference shortOutput("short.bin", "s1.bin", "init.csv", cv::Size(112, 112));
    const cv::Mat photo(100, 100, CV_8UC3, cv::Scalar::all(50));
    cv::setNumThreads(3);
    std::vector<float> out(136);
    struct Case {
        const char* name;
        // The call is stored and made later, inside the failure check of the loop.
        std::function<void()> run;
        const char* message;
    };
    // The sizes in the last rectangle fit an int, but averaging first grows it by a tenth on each
    // side: 2,000,000,000 becomes 2,400,000,000, past 2,147,483,647.
    const Case cases[] = {
        {"16-bit photo", [&] { net.infer(cv::Mat(100, 100, CV_16UC3, cv::Scalar::all(5)), cv::Rect(0, 0, 50, 50), out.data(), true, false); }, "must be 8-bit"},
        {"float photo", [&] { net.infer(cv::Mat(100, 100, CV_32FC1), cv::Rect(0, 0, 50, 50), out.data(), true, false); }, "must be 8-bit"},
        {"two channels", [&] { net.infer(cv::Mat(100, 100, CV_8UC2, cv::Scalar::all(5)), cv::Rect(0, 0, 50, 50), out.data(), true, false); }, "two channels"},
        {"no area", [&] { net.infer(photo, cv::Rect(10, 10, 0, 40), out.data(), true, false); }, "has no area"},
        {"far away", [&] { net.infer(photo, cv::Rect(100000, 10, 40, 40), out.data(), true, false); }, "too far outside"},
        {"far away, padded", [&] { cv::Mat m; net.inferSingle(photo, cv::Rect(-100000, 10, 40, 40), m, true, true); }, "too far outside"},
        {"averaged past int", [&] { cv::Mat m; net.infer(photo, cv::Rect(0, 0, 2000000000, 2000000000), m, true, true, false, nullptr); }, "beyond the integer range"},
        {"short output", [&] { shortOutput.infer(photo, cv::Rect(0, 0, 50, 50), out.data(), true, true); }, "at least 136 floats, got 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(c.run(), c.message);
        // Checked after each case, since the calls stop at different points and each must leave
        // the count as it was.
        EXPECT_EQ(cv::getNumThreads(), 3);
    }
}

// Without a photo the crop is the rectangle in black: any size gives the black crop's
// landmarks scaled to it, without a canvas of that size.
TEST_F(DanNetwork, AnEmptyPhotoReadsAsBlackAtAnyRectangleSize) {
    put(zero, zero, 10.0f);
    DANInference net = make();
    std::vector<float> small(136), black(136), huge(136);
    net.infer(cv::Mat(), cv::Rect(5, 7, 112, 112), small.data(), false, false);
    net.infer(cv::Mat(112, 112, CV_8UC1, cv::Scalar(0)), cv::Rect(0, 0, 112, 112), black.data(), false, false);
    // The rectangle has the network's own side, so nothing is scaled and only its corner (5, 7) is
    // added.
    for (int k = 0; k < 136; ++k) EXPECT_NEAR(small[k], black[k] + (k % 2 ? 7 : 5), 1e-4) << k;
    // A canvas of this side would take 2^40 bytes for a single channel.
    const int side = 1 << 20;
    net.infer(cv::Mat(), cv::Rect(5, 7, side, side), huge.data(), true, false);
    // The scale is about 9362, so a difference of 1e-4 in the crop grows to nearly a pixel, hence
    // the wide tolerance. The first flag is set in this call, and the crop must still read as
    // black.
    for (int k = 0; k < 136; ++k) EXPECT_NEAR(huge[k], black[k] * (side / 112.0f) + (k % 2 ? 7 : 5), 2.0) << k;
}

}  // namespace
