#include "texturing/transfer/texture_transfer.h"

#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "texturing_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace {

using texturing_fixtures::grid;
using texturing_fixtures::paint;
using texturing_fixtures::sameImage;

// A curved patch over the unit square; the colour is a smooth function of the surface point.
float height(double x, double y) { return float(0.1 * std::sin(3 * x) * std::cos(2 * y)); }
cv::Vec3d surfaceColour(double x, double y) {
    const double z = height(x, y);
    return {128 + 90 * std::sin(4 * x + 3 * z), 128 + 90 * std::cos(3 * y), 60 + 150 * x * y};
}

// Source: 13 x 13 vertices, texture position (x, y) * 128 in a 128 x 128 texture.
korvilan::Mesh sourcePatch() {
    korvilan::Mesh mesh = grid(
        13, 13, [](int r, int c) { return cv::Point3f(c / 12.0f, r / 12.0f, height(c / 12.0f, r / 12.0f)); },
        [](int r, int c) { return cv::Point2d(c / 12.0 * 128, r / 12.0 * 128); });
    mesh.parametrization.texture = paint({128, 128}, [](double u, double v) { return surfaceColour(u / 128, v / 128); });
    return mesh;
}

// Destination: every other source vertex, laid out transposed and mirrored: texture position
// ((1 - y) * 80 + 8, x * 100 + 10) in a 96 x 120 texture.
cv::Point2d destinationUv(double x, double y) { return {(1 - y) * 80 + 8, x * 100 + 10}; }
cv::Vec3d destinationColour(double u, double v) { return surfaceColour((v - 10) / 100, 1 - (u - 8) / 80); }
korvilan::Mesh destinationPatch() {
    korvilan::Mesh mesh = grid(
        7, 7, [](int r, int c) { return cv::Point3f(c / 6.0f, r / 6.0f, height(c / 6.0f, r / 6.0f)); },
        [](int r, int c) { return destinationUv(c / 6.0, r / 6.0); });
    mesh.parametrization.texture = cv::Mat(120, 96, CV_8UC3, cv::Scalar(1, 2, 3));
    return mesh;
}

double meanError(const cv::Mat& texture, const cv::Mat& where, const std::function<cv::Vec3d(double, double)>& colour) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < texture.rows; ++y) {
        for (int x = 0; x < texture.cols; ++x) {
            if (where.at<uchar>(y, x) == 0) continue;
            const cv::Vec3d expected = colour(x + 0.5, y + 0.5);
            const cv::Vec3b got = texture.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) sum += std::abs(double(got[c]) - std::min(255.0, std::max(0.0, expected[c])));
            count += 3;
        }
    }
    return count == 0 ? 1e9 : sum / count;
}

TEST(TransferTexture, MatchesTheAnalyticColourInAnotherLayout) {
    const korvilan::Mesh source = sourcePatch();
    korvilan::Mesh destination = destinationPatch();
    cv::Mat outputMask;
    transferTexture(source, cv::Mat(120, 96, CV_8UC1, cv::Scalar(255)), destination, outputMask, nullptr);
    // The layout covers columns 8..88 and rows 10..110.
    EXPECT_NEAR(cv::countNonZero(outputMask), 80 * 100, 300);
    EXPECT_LT(meanError(destination.parametrization.texture, outputMask, destinationColour), 2.0);
    // Texels no face covers are inpainted (second pass) from the sampled ones.
    cv::Mat outside = outputMask == 0;
    EXPECT_GT(cv::mean(destination.parametrization.texture, outside)[1], 40.0);
}

TEST(TransferTexture, RegionLevelsAndAdditionalTextures) {
    korvilan::Mesh source = sourcePatch();
    korvilan::Mesh destination = destinationPatch();
    cv::Mat inverted = cv::Scalar::all(255) - source.parametrization.texture;
    source.additionalTextures["a"] = inverted;
    source.additionalTextures["b"] = cv::Mat(128, 128, CV_8UC1, cv::Scalar(9));  // another type
    source.additionalTextures["c"] = inverted.clone();                          // not in the destination
    destination.additionalTextures["a"] = cv::Mat(120, 96, CV_8UC3, cv::Scalar(7, 7, 7));
    destination.additionalTextures["b"] = cv::Mat(120, 96, CV_8UC3, cv::Scalar(5, 5, 5));
    destination.additionalTextures["d"] = cv::Mat(120, 96, CV_8UC3, cv::Scalar(4, 4, 4));
    source.additionalTextures["e"] = inverted.clone();
    destination.additionalTextures["e"] = cv::Mat(10, 10, CV_8UC3, cv::Scalar(3, 3, 3));  // another size
    cv::Mat mask(120, 96, CV_8UC1, cv::Scalar(255));
    mask.colRange(0, 30).setTo(85);
    const cv::Rect hole(50, 40, 12, 12);
    mask(hole).setTo(0);
    mask(cv::Rect(70, 60, 5, 5)).setTo(120);  // sampled, never filled
    cv::Mat outputMask;
    testing_support::LogCapture log;
    transferTexture(source, mask, destination, outputMask, nullptr);
    EXPECT_TRUE(log.contains("Mismatched additional textures!", google::GLOG_WARNING));

    const cv::Mat& main = destination.parametrization.texture;
    const cv::Mat& a = destination.additionalTextures["a"];
    // Kept texels: old colours everywhere, nothing sampled.
    EXPECT_EQ(cv::countNonZero(outputMask.colRange(0, 30)), 0);
    EXPECT_EQ(main.at<cv::Vec3b>(50, 20), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(a.at<cv::Vec3b>(50, 20), cv::Vec3b(7, 7, 7));
    // Level 0 is not sampled but filled from the sampled texels around it.
    EXPECT_EQ(cv::countNonZero(outputMask(hole)), 0);
    cv::Mat holeMask = cv::Mat::zeros(mask.size(), CV_8UC1);
    holeMask(hole).setTo(255);
    EXPECT_LT(meanError(main, holeMask, destinationColour), 8.0);
    // Sampled texels of the additional texture follow its source.
    cv::Mat sampled = outputMask.clone();
    EXPECT_LT(meanError(a, sampled, [](double u, double v) { return cv::Vec3d(255, 255, 255) - destinationColour(u, v); }),
              2.0);
    EXPECT_EQ(cv::countNonZero(outputMask(cv::Rect(70, 60, 5, 5))), 25);
    // Mismatched and destination-only textures are untouched.
    EXPECT_EQ(cv::countNonZero(destination.additionalTextures["b"].reshape(1) != 5), 0);
    EXPECT_EQ(cv::countNonZero(destination.additionalTextures["d"].reshape(1) != 4), 0);
    EXPECT_EQ(cv::countNonZero(destination.additionalTextures["e"].reshape(1) != 3), 0);
}

TEST(TransferTexture, WithNothingSampledLevelZeroBecomesBlack) {
    korvilan::Mesh source = sourcePatch();
    source.faces.clear();  // no closest point anywhere
    korvilan::Mesh destination = destinationPatch();
    cv::Mat outputMask;
    transferTexture(source, cv::Mat::zeros(120, 96, CV_8UC1), destination, outputMask, nullptr);
    EXPECT_EQ(cv::countNonZero(outputMask), 0);
    EXPECT_EQ(cv::countNonZero(destination.parametrization.texture.reshape(1)), 0);
}

// A cylinder whose source layout wraps at angle 0 (columns 0 and 100 of the texture are the
// same surface column) and whose destination layout puts its own seam at angle pi.
TEST(TransferTexture, UnfoldsFacesAcrossTheWrapSeam) {
    const double pi = std::acos(-1.0);
    const auto ring = [&](int rings, int c, int r) {
        const double a = 2 * pi * c / rings;
        return cv::Point3f(float(std::cos(a)), float(std::sin(a)), float(r) * 0.3f);
    };
    korvilan::Mesh source = grid(
        3, 25, [&](int r, int c) { return ring(24, c, r); },
        [](int r, int c) { return cv::Point2d(c / 24.0 * 100, r * 15.0); });
    const auto angleColour = [&](double a) { return cv::Vec3d(128 + 100 * std::cos(a), 128 + 100 * std::sin(a), 90); };
    source.parametrization.texture = paint({100, 30}, [&](double u, double) { return angleColour(u / 100 * 2 * pi); });
    // Destination column c sits at angle pi + c * 2 pi / 12.
    const auto destination = [&] {
        korvilan::Mesh mesh = grid(
            3, 13, [&](int r, int c) { return ring(24, (2 * c + 12) % 24, r); },
            [](int r, int c) { return cv::Point2d(c / 12.0 * 60, r * 15.0); });
        mesh.parametrization.texture = cv::Mat(30, 60, CV_8UC3, cv::Scalar(0, 0, 0));
        return mesh;
    };
    const auto expected = [&](double u, double) { return angleColour(pi + u / 60 * 2 * pi); };
    const cv::Rect wrap(0, 0, 100, 30);
    korvilan::Mesh wrapped = destination(), plain = destination();
    cv::Mat wrappedMask, plainMask;
    const cv::Mat all(30, 60, CV_8UC1, cv::Scalar(255));
    transferTexture(source, all, wrapped, wrappedMask, &wrap);
    transferTexture(source, all, plain, plainMask, nullptr);
    // Destination columns 25..35 (angles near 2 pi) lie across the source's wrap.
    const cv::Mat middle = wrappedMask.clone();
    middle.colRange(0, 25).setTo(0);
    middle.colRange(35, 60).setTo(0);
    EXPECT_LT(meanError(wrapped.parametrization.texture, middle, expected), 6.0);
    EXPECT_GT(meanError(plain.parametrization.texture, middle, expected), 20.0);
}

// Over files: without a mask file every texel is sampled; both images are written.
TEST(TransferTexture, OverFiles) {
    testing_support::TempDir dir;
    sourcePatch().save(dir.file("source.ply"), dir.file("source.png"), false, false);
    destinationPatch().save(dir.file("destination.ply"), dir.file("destination.png"), false, false);
    transferTexture(dir.file("source.ply"), dir.file("no_mask.png"), dir.file("destination.ply"), dir.file("out.png"),
                    dir.file("out_mask.png"));
    const cv::Mat texture = cv::imread(dir.file("out.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat mask = cv::imread(dir.file("out_mask.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(texture.size(), cv::Size(96, 120));
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_NEAR(cv::countNonZero(mask), 80 * 100, 300);
    EXPECT_LT(meanError(texture, mask, destinationColour), 2.0);
}

TEST(ComputePixels2faces, RasterisesFacesInOrder) {
    korvilan::Mesh mesh;
    mesh.vertices.assign(3, cv::Point3f(0, 0, 0));
    mesh.faces = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    mesh.parametrization.uvMapping = {
        {{1, 1}, {6, 1}, {1, 6}},   // face 0
        {{3, 1}, {12, 1}, {3, 4}},  // face 1: over face 0 at (3..5, 1..3), partly outside
        {{nan, 0}, {2, 2}, {0, 2}}, // face 2: covers nothing
    };
    const cv::Size size(8, 8);
    std::vector<size_t> one;
    computePixels2faces(mesh, size, one);
    ASSERT_EQ(one.size(), 64u);
    const size_t none = std::numeric_limits<size_t>::max();
    EXPECT_EQ(one[1 * 8 + 1], 0u);
    EXPECT_EQ(one[1 * 8 + 4], 1u);  // the later face wins
    EXPECT_EQ(one[1 * 8 + 7], 1u);  // clipped at the texture's edge
    EXPECT_EQ(one[0], none);
    EXPECT_EQ(one[7 * 8 + 7], none);

    std::vector<std::vector<size_t>> lists;
    computePixels2faces(mesh, size, lists, 0);
    EXPECT_EQ(lists[1 * 8 + 4], (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(lists[0].empty());
    // One growth pass: texel (0, 1) takes its right neighbour's list, (4, 0) the union of its
    // down neighbour's, without repeats.
    computePixels2faces(mesh, size, lists, 1);
    EXPECT_EQ(lists[1 * 8 + 0], (std::vector<size_t>{0}));
    EXPECT_EQ(lists[0 * 8 + 4], (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(lists[7 * 8 + 7].empty());
}

// The lists are filled over row stripes from one rasterisation: on any thread count each texel
// holds exactly the faces that cover it, in face order, also texel 0 and the short last stripe.
// The reference rasterises each face alone.
TEST(ComputePixels2faces, ListsHoldTheCoveringFacesInOrderOnAnyThreadCount) {
    korvilan::Mesh mesh;
    mesh.vertices.assign(3, cv::Point3f(0, 0, 0));
    cv::RNG rng(7);
    const cv::Size size(37, 29);  // 29 rows: the last stripe of eight is short
    mesh.faces.assign(40, {0, 1, 2});
    mesh.parametrization.uvMapping.push_back({{-3, -3}, {9, 0}, {0, 9}});  // over texel 0
    while (mesh.parametrization.uvMapping.size() < mesh.faces.size()) {
        std::vector<cv::Point2d> uv;
        for (int c = 0; c < 3; ++c) uv.emplace_back(rng.uniform(-5.0, 42.0), rng.uniform(-5.0, 34.0));
        mesh.parametrization.uvMapping.push_back(uv);
    }
    std::vector<std::vector<size_t>> expected(size_t(size.area()));
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        korvilan::Mesh alone = mesh;
        alone.faces = {mesh.faces[f]};
        alone.parametrization.uvMapping = {mesh.parametrization.uvMapping[f]};
        std::vector<size_t> one;
        computePixels2faces(alone, size, one);
        for (size_t t = 0; t < one.size(); ++t) {
            if (one[t] == 0) expected[t].push_back(f);
        }
    }
    ASSERT_FALSE(expected[0].empty());
    const int threads = cv::getNumThreads();
    for (int n : {1, 2, 3, 8, 15}) {
        cv::setNumThreads(n);
        std::vector<std::vector<size_t>> lists(3, {5});  // replaced, not added to
        computePixels2faces(mesh, size, lists, 0);
        EXPECT_EQ(lists, expected) << n << " threads";
    }
    cv::setNumThreads(threads);
}

// The fill blocks tile the rows in order with whole stripes of eight (the last one short),
// some empty when there are more blocks than stripes.
TEST(ComputePixels2faces, FillBlocksTileTheRowsInWholeStripes) {
    struct Case {
        int blocks, height;
    };
    for (const Case& c : {Case{1, 0}, Case{1, 29}, Case{8, 2048}, Case{3, 29}, Case{15, 29}, Case{8, 7}}) {
        int next = 0;
        for (int block = 0; block < c.blocks; ++block) {
            const cv::Range rows = pixels2facesFillBlock(block, c.blocks, c.height);
            EXPECT_EQ(rows.start, next) << c.blocks << " " << c.height << " " << block;
            EXPECT_LE(rows.start, rows.end);
            EXPECT_TRUE(rows.start % 8 == 0 && (rows.end % 8 == 0 || rows.end == c.height));
            next = rows.end;
        }
        EXPECT_EQ(next, c.height) << c.blocks << " " << c.height;
    }
    EXPECT_CHECK_FAILURE(pixels2facesFillBlock(0, 0, 8), "");
    EXPECT_CHECK_FAILURE(pixels2facesFillBlock(2, 2, 8), "");
}

// A texture over 512 times longer than wide: its second pass still has one texel across.
TEST(TransferTexture, AVeryThinTextureIsStillFilled) {
    const korvilan::Mesh source = sourcePatch();
    korvilan::Mesh destination = grid(
        2, 7, [](int r, int c) { return cv::Point3f(c / 6.0f, r * 0.01f, height(c / 6.0f, r * 0.01f)); },
        [](int r, int c) { return cv::Point2d(r * 1.0, c * 100.0); });
    destination.parametrization.texture = cv::Mat(600, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat outputMask;
    transferTexture(source, cv::Mat(600, 1, CV_8UC1, cv::Scalar(255)), destination, outputMask, nullptr);
    EXPECT_GT(cv::countNonZero(outputMask), 500);
    EXPECT_GT(cv::mean(destination.parametrization.texture)[1], 40.0);
}

TEST(TransferTexture, RejectsAWrongRegionMask) {
    const korvilan::Mesh source = sourcePatch();
    korvilan::Mesh destination = destinationPatch();
    cv::Mat outputMask;
    EXPECT_CHECK_FAILURE(transferTexture(source, cv::Mat(120, 96, CV_8UC3), destination, outputMask, nullptr),
                         "inputMask.type() == ");
    EXPECT_CHECK_FAILURE(transferTexture(source, cv::Mat(120, 95, CV_8UC1), destination, outputMask, nullptr),
                         "inputMask.size() == textureSize");
    EXPECT_EQ(destination.parametrization.texture.at<cv::Vec3b>(50, 50), cv::Vec3b(1, 2, 3));
}

// Every refusal comes before the first texel changes: the destination's textures and the
// output mask stay as they were.
TEST(TransferTexture, RefusesUnusableInputsBeforeChangingAnything) {
    using Spoil = std::function<void(korvilan::Mesh&, korvilan::Mesh&, cv::Mat&)>;
    struct Case {
        const char* name;
        Spoil spoil;
        const char* message;
    };
    const Case cases[] = {
        {"empty destination texture",
         [](korvilan::Mesh&, korvilan::Mesh& d, cv::Mat& mask) {
             d.parametrization.texture = cv::Mat();
             mask = cv::Mat();
         },
         "the destination has no texture"},
        {"empty source texture", [](korvilan::Mesh& s, korvilan::Mesh&, cv::Mat&) { s.parametrization.texture = cv::Mat(); },
         "the source has no texture"},
        {"16-bit source texture",
         [](korvilan::Mesh& s, korvilan::Mesh&, cv::Mat&) {
             s.parametrization.texture = cv::Mat(128, 128, CV_16UC3, cv::Scalar::all(1000));
         },
         "texture.depth() == "},
        // A matching pair, so not skipped: refused before sampling starts on the main texture.
        {"16-bit additional pair",
         [](korvilan::Mesh& s, korvilan::Mesh& d, cv::Mat&) {
             s.additionalTextures["a"] = cv::Mat(128, 128, CV_16UC3, cv::Scalar::all(1000));
             d.additionalTextures["a"] = cv::Mat(120, 96, CV_16UC3, cv::Scalar::all(7));
         },
         "texture.depth() == "},
        {"16-bit destination texture",
         [](korvilan::Mesh&, korvilan::Mesh& d, cv::Mat&) {
             d.parametrization.texture = cv::Mat(120, 96, CV_16UC3, cv::Scalar::all(1));
         },
         "main.depth() == "},
        {"face with a missing vertex",
         [](korvilan::Mesh&, korvilan::Mesh& d, cv::Mat&) { d.faces.back()[2] = d.vertices.size(); },
         "a destination face names a missing vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvilan::Mesh source = sourcePatch();
        korvilan::Mesh destination = destinationPatch();
        destination.additionalTextures["b"] = cv::Mat(120, 96, CV_8UC3, cv::Scalar(5, 5, 5));
        source.additionalTextures["b"] = cv::Mat(128, 128, CV_8UC3, cv::Scalar(9, 9, 9));
        cv::Mat mask(120, 96, CV_8UC1, cv::Scalar(255));
        c.spoil(source, destination, mask);
        const cv::Mat main = destination.parametrization.texture.clone();
        std::map<std::string, cv::Mat> additional;
        for (const auto& [name, texture] : destination.additionalTextures) additional[name] = texture.clone();
        const cv::Mat untouched(3, 3, CV_8UC1, cv::Scalar(42));
        cv::Mat outputMask = untouched.clone();
        EXPECT_CHECK_FAILURE(transferTexture(source, mask, destination, outputMask, nullptr), c.message);
        EXPECT_TRUE(sameImage(destination.parametrization.texture, main));
        for (const auto& [name, texture] : additional) {
            EXPECT_TRUE(sameImage(destination.additionalTextures[name], texture)) << name;
        }
        EXPECT_TRUE(sameImage(outputMask, untouched));
    }
}

// Over files: an output that cannot be written fails by its path.
TEST(TransferTexture, OverFilesFailsOnAnUnwritableOutput) {
    testing_support::TempDir dir;
    sourcePatch().save(dir.file("source.ply"), dir.file("source.png"), false, false);
    destinationPatch().save(dir.file("destination.ply"), dir.file("destination.png"), false, false);
    const std::string missing = dir.file("no_folder/out.png");
    EXPECT_CHECK_FAILURE(transferTexture(dir.file("source.ply"), "", dir.file("destination.ply"), missing, ""),
                         "cannot write " + missing);
    EXPECT_CHECK_FAILURE(transferTexture(dir.file("source.ply"), "", dir.file("destination.ply"), dir.file("out.png"),
                                         missing),
                         "cannot write " + missing);
    // No writer for the name: the same failure, not OpenCV's own exception.
    const std::string unknown = dir.file("out.unknown");
    EXPECT_CHECK_FAILURE(transferTexture(dir.file("source.ply"), "", dir.file("destination.ply"), unknown, ""),
                         "cannot write " + unknown);
}

TEST(ComputePixels2faces, RefusesANegativeSizeOrIterationCount) {
    korvilan::Mesh mesh;
    mesh.vertices.assign(3, cv::Point3f(0, 0, 0));
    mesh.faces = {{0, 1, 2}};
    mesh.parametrization.uvMapping = {{{1, 1}, {6, 1}, {1, 6}}};
    struct Case {
        const char* name;
        cv::Size size;
        int iterations;
        const char* message;
    };
    const Case cases[] = {{"negative width", {-1, 8}, 0, "the texture size must not be negative"},
                          {"negative height", {8, -2}, 2, "the texture size must not be negative"},
                          {"negative iterations", {8, 8}, -1, "iterations >= 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<size_t>> lists(2, std::vector<size_t>{7});
        EXPECT_CHECK_FAILURE(computePixels2faces(mesh, c.size, lists, c.iterations), c.message);
        EXPECT_EQ(lists, (std::vector<std::vector<size_t>>(2, std::vector<size_t>{7})));
        if (c.iterations >= 0) {
            std::vector<size_t> one(2, 7);
            EXPECT_CHECK_FAILURE(computePixels2faces(mesh, c.size, one), c.message);
            EXPECT_EQ(one, (std::vector<size_t>(2, 7)));
        }
    }
}

// Texels no face reaches stay empty however many passes are asked for, and the call returns.
TEST(ComputePixels2faces, PassesEndWhenNothingIsLeftToFill) {
    korvilan::Mesh mesh;
    mesh.vertices.assign(3, cv::Point3f(0, 0, 0));
    mesh.faces = {{0, 1, 2}};
    mesh.parametrization.uvMapping = {{{100, 100}, {106, 100}, {100, 106}}};  // off the texture
    std::vector<std::vector<size_t>> lists;
    computePixels2faces(mesh, {64, 64}, lists, std::numeric_limits<int>::max());
    EXPECT_EQ(lists, std::vector<std::vector<size_t>>(64 * 64));
}

// Texture positions up to 2^24 are rasterised (clipped to the texture); beyond, where the
// rasteriser's integers would overflow, the face covers nothing.
TEST(ComputePixels2faces, AFaceBeyondTwoToThe24CoversNothing) {
    const double limit = 1 << 24;
    struct Case {
        const char* name;
        cv::Point2d corner;
        bool covers;
    };
    const Case cases[] = {{"at the limit", {1, limit}, true},
                          {"negative, at the limit", {-limit, 6}, true},
                          {"just beyond", {1, limit + 1}, false},
                          {"negative, beyond", {-limit - 1, 6}, false},
                          {"past the int range", {1e12, 1}, false},
                          {"infinite", {std::numeric_limits<double>::infinity(), 1}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvilan::Mesh mesh;
        mesh.vertices.assign(3, cv::Point3f(0, 0, 0));
        mesh.faces = {{0, 1, 2}};
        mesh.parametrization.uvMapping = {{{1, 1}, {6, 1}, c.corner}};
        std::vector<size_t> one;
        computePixels2faces(mesh, {8, 8}, one);
        const size_t covered = size_t(std::count(one.begin(), one.end(), size_t(0)));
        if (c.covers) {
            EXPECT_GT(covered, 0u);
        } else {
            EXPECT_EQ(covered, 0u);
        }
    }
}

}  // namespace
