/*
 * Checks PcaModel, which turns coefficient vectors into meshes and meshes into coefficients,
 * against OpenCV's own PCA and against small hand-made models. The tests build a mean mesh as PLY
 * bytes and a component matrix as OpenCV storage text or raw binary, put both into a temporary
 * resource folder and construct the model from their names. The folder has to be filled first,
 * because the constructor reads the resources. Where geometry is modelled, a coefficient vector
 * holds one number per component, then the scale, three rotation values and three translation
 * values, and the tests index it by that layout.
 */
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/pca/pca_model.h"

#include "fitting_fixtures.h"
#include "io/binary_ply.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;
using Colors = std::vector<cv::Vec<unsigned char, 4>>;

// Goes through a temporary file because the PLY writer is given a path; the bytes read back can
// then be stored under whatever resource name a test picks.
std::string plyBytes(const std::vector<P3>& vertices, const Faces& faces, const std::vector<float>* weights,
                     const Colors* colors) {
    testing_support::TempDir dir;
    const std::string path = dir.file("mean.ply");
    morvane::saveModelToBinPLY(path, &vertices, nullptr, &faces, nullptr, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false, colors, weights);
    return testing_support::TempDir::read(path);
}

// An n x k model of `channels` channels as an OpenCV file-storage text.
std::string storageText(bool geometry, bool texture, float colorWeight, const cv::Mat& pcaModel) {
    // MEMORY keeps the text inside the storage object. The name serves to select YAML by its
    // extension, and no pca.yml appears on disk.
    cv::FileStorage fs("pca.yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs << "pca_geometry" << int(geometry) << "pca_texture" << int(texture);
    if (texture) fs << "color_weight" << colorWeight;
    fs << "pca_model" << pcaModel;
    return fs.releaseAndGetString();
}

// Lays out the binary form: three 4-byte counts and an 8-byte scale make a 20-byte header,
// followed by two bytes per value, in the byte order of the machine running the test. The counts
// are written as given and not compared with the number of values, which lets the broken cases
// claim more rows or fewer than the data holds.
std::string binaryData(int32_t rows, int32_t cols, int32_t channels, double scale, const std::vector<int16_t>& values) {
    std::string bytes;
    const auto put = [&](const void* p, size_t size) { bytes.append(static_cast<const char*>(p), size); };
    put(&rows, 4);
    put(&cols, 4);
    put(&channels, 4);
    put(&scale, 8);
    put(values.data(), values.size() * sizeof(int16_t));
    return bytes;
}

// Works on a copy, so the caller's points stay unposed and can serve as the reference again.
std::vector<P3> posed(const std::vector<P3>& points, float scale, const PoseRT& pose) {
    std::vector<P3> out;
    applyTransform(points, out, scale, pose);
    return out;
}

// Components from OpenCV's PCA of synthetic shapes: coeffs2model with scale 1 and the
// identity pose is cv::PCA::backProject, and model2coeffs of the mean under a similarity gives
// zero coefficients and that similarity.
TEST(PcaModel, AgreesWithOpenCvPca) {
    const korvilan::Mesh base = fitting_fixtures::sphere(1, 0.1f);
    const int n = int(base.vertices.size()), k = 3;
    // A fixed seed gives the same shapes on each run, so the tolerances below meet the same data.
    cv::RNG rng(11);
    // One shape per row with x, y and z interleaved: vertex i fills columns 3i to 3i + 2, and 42
    // vertices give 126 columns.
    cv::Mat shapes(40, 3 * n, CV_32F);
    for (int s = 0; s < shapes.rows; ++s) {
        const float a = rng.uniform(-1.f, 1.f), b = rng.uniform(-1.f, 1.f), c = rng.uniform(-1.f, 1.f);
        for (int i = 0; i < n; ++i) {
            const P3& v = base.vertices[size_t(i)];
            // Three random factors drive three smooth deformations, one for each of the k = 3
            // components. The noise, at most 1e-4 per coordinate, keeps the shapes from lying
            // exactly in a three-dimensional space.
            const P3 p = v + P3(0.01f * a * v.y, 0.02f * b * v.x * v.z / 0.01f, 0.005f * c) +
                         P3(rng.uniform(-1e-4f, 1e-4f), rng.uniform(-1e-4f, 1e-4f), rng.uniform(-1e-4f, 1e-4f));
            shapes.at<float>(s, 3 * i) = p.x;
            shapes.at<float>(s, 3 * i + 1) = p.y;
            shapes.at<float>(s, 3 * i + 2) = p.z;
        }
    }
    // The empty matrix makes cv::PCA compute the mean from the rows itself.
    const cv::PCA pca(shapes, cv::Mat(), cv::PCA::DATA_AS_ROW, k);
    std::vector<P3> mean(static_cast<size_t>(n));
    cv::Mat model(n, k, CV_32FC3);
    for (int i = 0; i < n; ++i) {
        mean[size_t(i)] = P3(pca.mean.at<float>(3 * i), pca.mean.at<float>(3 * i + 1), pca.mean.at<float>(3 * i + 2));
        for (int j = 0; j < k; ++j) {
            // An eigenvector is a row of 3n floats, while the model has a row per vertex and a
            // column per component. Component j at vertex i therefore comes from row j at offset
            // 3i.
            const float* e = pca.eigenvectors.ptr<float>(j) + 3 * i;
            model.at<cv::Vec3f>(i, j) = cv::Vec3f(e[0], e[1], e[2]);
        }
    }
    testing_support::TempResourceFolder folder(false);
    folder.put("pca/mean.ply", plyBytes(mean, base.faces, nullptr, nullptr));
    folder.put("pca/model.yml", storageText(true, false, 0, model));
    testing_support::LogCapture log;
    const PcaModel pcaModel("pca/mean.ply", "pca/model.yml");
    EXPECT_TRUE(log.contains("fs time: "));
    EXPECT_TRUE(log.contains("0 42", google::GLOG_WARNING));  // no weights in the file: all 1
    ASSERT_EQ(pcaModel.getComponentsCount(), k);
    ASSERT_EQ(pcaModel.getCoeffsLenght(), k + 7);

    const cv::Mat c = (cv::Mat_<float>(k, 1) << 0.03f, -0.02f, 0.01f);
    cv::Mat coeffs = cv::Mat::zeros(k + 7, 1, CV_32F);
    c.copyTo(coeffs.rowRange(0, k));
    // With k = 3 this is entry 3, the scale. The six zeros after it are the identity pose, which
    // leaves the result comparable with backProject.
    coeffs.at<float>(k) = 1;
    std::vector<P3> vertices;
    pcaModel.coeffs2model(coeffs, vertices, nullptr);
    // The PCA was built with samples as rows, so the column of coefficients is transposed before
    // it is projected back.
    const cv::Mat reference = pca.backProject(c.t());
    ASSERT_EQ(vertices.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        const P3 want(reference.at<float>(3 * i), reference.at<float>(3 * i + 1), reference.at<float>(3 * i + 2));
        EXPECT_LT(cv::norm(vertices[size_t(i)] - want), 1e-4) << i;
    }

    PoseRT pose;
    pose.setRvec(0.1, -0.2, 0.05);
    pose.setTvec(0.01, 0.02, -0.03);
    cv::Mat fitted;
    pcaModel.model2coeffs(posed(mean, 1.2f, pose), {}, fitted);
    ASSERT_EQ(fitted.total(), size_t(k + 7));
    for (int j = 0; j < k; ++j) EXPECT_NEAR(fitted.at<float>(j), 0.0f, 1e-4) << j;
    EXPECT_NEAR(fitted.at<float>(k), 1.2f, 1e-4);
    // The rotation vector sits at k + 1 to k + 3 and the translation at k + 4 to k + 6, here 4 to
    // 6 and 7 to 9.
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(fitted.at<float>(k + 1 + a), pose.rvec.at<double>(a), 1e-4) << a;
        EXPECT_NEAR(fitted.at<float>(k + 4 + a), pose.tvec.at<double>(a), 1e-4) << a;
    }
    // The scale and pose held in the coefficients move the instance.
    std::vector<P3> moved;
    pcaModel.coeffs2model(fitted, moved, nullptr);
    for (int i = 0; i < n; ++i) EXPECT_LT(cv::norm(moved[size_t(i)] - posed(mean, 1.2f, pose)[size_t(i)]), 1e-4) << i;
}

// A colour model weights only the geometry of each vertex (as both conversions read it): zero
// coefficients give back the mean mesh and its colours whatever the weights; a component of
// norm zero gets coefficient 0, not NaN.
TEST(PcaModel, ColourModelAndZeroComponent) {
    const korvilan::Mesh base = fitting_fixtures::sphere(1, 0.1f);
    const int n = int(base.vertices.size());
    std::vector<float> weights;
    Colors colors;
    // For 42 vertices the first three channels end at 204, 77 and 131, so nothing wraps in a byte.
    // They differ from each other at each vertex, so swapped channels would show. The weights run
    // from 0.5 to 0.8.
    for (int i = 0; i < n; ++i) {
        weights.push_back(0.5f + 0.05f * float(i % 7));
        colors.emplace_back(uchar(40 + 4 * i), uchar(200 - 3 * i), uchar(90 + i), 255);
    }
    cv::Mat model(n, 2, CV_32FC(6), cv::Scalar::all(0));
    // A row holds two components of six floats. Index 0 is x of component 0; indices 6 to 11 stay
    // zero and make component 1 the one with norm zero.
    for (int i = 0; i < n; ++i) model.ptr<float>(i)[0] = 0.01f;  // component 0: a shift in x and nothing else
    testing_support::TempResourceFolder folder(false);
    folder.put("mean.ply", plyBytes(base.vertices, base.faces, &weights, &colors));
    folder.put("model.yml", storageText(true, true, 0.5f, model));
    const PcaModel pcaModel("mean.ply", "model.yml");
    EXPECT_EQ(pcaModel.channelsCount, 6);
    std::vector<P3> vertices;
    std::vector<cv::Vec<unsigned char, 3>> bgr;
    // An empty coefficient matrix is accepted and stands for the mean.
    pcaModel.coeffs2model(cv::Mat(0, 1, CV_32F), vertices, &bgr);
    ASSERT_EQ(vertices.size(), size_t(n));
    ASSERT_EQ(bgr.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_LT(cv::norm(vertices[size_t(i)] - base.vertices[size_t(i)]), 1e-6) << i;
        // The output colours are in blue, green, red order while the mesh stores red first, so
        // channel c is compared with channel 2 - c. A difference of one step is allowed for
        // rounding.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(bgr[size_t(i)][c], colors[size_t(i)][2 - c], 1) << i;
    }
    cv::Mat coeffs;
    pcaModel.model2coeffs(base.vertices, colors, coeffs);
    EXPECT_NEAR(coeffs.at<float>(0), 0.0f, 1e-4);
    EXPECT_EQ(coeffs.at<float>(1), 0.0f);  // norm zero

    // The file form writes the instance with colours of alpha 0.
    testing_support::TempDir dir;
    pcaModel.coeffs2model(coeffs, dir.file("instance.ply"));
    std::vector<P3> read;
    Colors readColors;
    morvane::loadModelFromBinPLY(dir.file("instance.ply"), &read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &readColors, nullptr, nullptr, nullptr, false);
    // Asserted rather than expected, because entry 5 is read next and must exist.
    ASSERT_EQ(readColors.size(), size_t(n));
    EXPECT_EQ(readColors[5][3], 0);
    EXPECT_NEAR(readColors[5][0], colors[5][0], 1);
}

TEST(PcaModel, TextureOnlyModel) {
    const korvilan::Mesh base = fitting_fixtures::sphere(0, 0.1f);
    Colors colors(base.vertices.size(), cv::Vec<unsigned char, 4>(10, 120, 230, 0));
    testing_support::TempResourceFolder folder(false);
    folder.put("mean.ply", plyBytes(base.vertices, base.faces, nullptr, &colors));
    folder.put("model.yml", storageText(false, true, 1.0f, cv::Mat(int(base.vertices.size()), 2, CV_32FC3, cv::Scalar(1))));
    const PcaModel pcaModel("mean.ply", "model.yml");
    // Without geometry there is nothing to pose, so the seven scale and pose entries are absent
    // from the vector.
    EXPECT_EQ(pcaModel.getCoeffsLenght(), pcaModel.getComponentsCount());
    std::vector<P3> vertices;
    pcaModel.coeffs2model(cv::Mat(), vertices, nullptr);
    EXPECT_EQ(vertices, base.vertices);
    std::vector<P3> mean;
    std::vector<std::vector<P3>> components;
    EXPECT_CHECK_FAILURE(pcaModel.exportPcaModel(mean, components), "no geometry to export");
}

// The binary form: int16 values times the scale; its counts are checked against the stream
// before anything is sized, and against the mean mesh.
TEST(PcaModel, BinaryDataAndBrokenResources) {
    const korvilan::Mesh base = fitting_fixtures::sphere(0, 0.1f);
    const int n = int(base.vertices.size());
    std::vector<int16_t> values;
    // 12 vertices, 2 components and 3 channels take 72 values, here -30 to 41. No two are equal,
    // so a wrong index order changes what is read.
    for (int i = 0; i < n * 2 * 3; ++i) values.push_back(int16_t(i - 30));
    testing_support::TempResourceFolder folder(false);
    folder.put("mean.ply", plyBytes(base.vertices, base.faces, nullptr, nullptr));
    folder.put("model.bin", binaryData(n, 2, 3, 0.001, values));
    const PcaModel pcaModel("mean.ply", "model.bin");
    std::vector<P3> mean;
    std::vector<std::vector<P3>> components;
    pcaModel.exportPcaModel(mean, components);
    EXPECT_EQ(mean, base.vertices);
    ASSERT_EQ(components.size(), 2u);
    // Values run by vertex, then component, then channel. Vertex 2, component 1, channel y is
    // number (2 * 2 + 1) * 3 + 1 = 16, which holds 16 - 30 = -14 and becomes -0.014 after scaling.
    EXPECT_FLOAT_EQ(components[1][2].y, float(((2 * 2 + 1) * 3 + 1 - 30) * 0.001));

    struct Case {
        const char* name;
        std::string data;
        const char* message;
    };
    // Cut at 15 bytes, the header ends three bytes into the scale. Counts of 2^30 by 2^30 ask for
    // 3 * 2^60 values where 72 exist. Eleven rows need 66 values, which are there, so that case
    // gets as far as the comparison with the 12 mean vertices. The double matrix has 36 values,
    // enough for one component, and is refused for its type; the expected text is
    // CV_32FC(channelsCount) after macro expansion, so it depends on how OpenCV defines that
    // macro.
    const Case cases[] = {
        {"short header", binaryData(n, 2, 3, 0.001, {}).substr(0, 15), "ends inside its header"},
        {"two channels", binaryData(n, 2, 2, 0.001, values), "channels == 3"},
        {"negative rows", binaryData(-1, 2, 3, 0.001, values), "of -1 x 2"},
        {"huge counts, few values", binaryData(1 << 30, 1 << 30, 3, 0.001, values), "ends after 72 of"},
        {"rows of another mesh", binaryData(n - 1, 2, 3, 0.001, values), "pcaModel.rows == meanVertices.size()"},
        {"neither geometry nor colour", storageText(false, false, 0, cv::Mat(n, 1, CV_32FC3)),
         "existGeometry || existTexture"},
        {"no component matrix", storageText(true, false, 0, cv::Mat()), "values make no"},
        {"values for another mesh", storageText(true, false, 0, cv::Mat(n - 1, 3, CV_32F, cv::Scalar(0))),
         "values make no"},
        {"double values", storageText(true, false, 0, cv::Mat(n, 3, CV_64F, cv::Scalar(0))),
         "pcaModel.type() == (((5) & ((1 << 3) - 1)) + (((channelsCount)-1) << 3))"},
    };
    for (const Case& c : cases) {
        // OpenCV's YAML text begins with '%' and gets the .yml name. The binary cases begin with
        // the low byte of their row count (12, 255, 0 or 11 on a little-endian machine), none of
        // which is '%', whose code is 37.
        const std::string name = std::string(c.data.size() > 20 && c.data[0] == '%' ? "broken.yml" : "broken.bin");
        folder.put(name, c.data);
        EXPECT_CHECK_FAILURE(PcaModel("mean.ply", name), c.message);
    }
    EXPECT_CHECK_FAILURE(PcaModel("missing.ply", "model.bin"), "");
}

TEST(PcaModel, CoefficientFiles) {
    const korvilan::Mesh base = fitting_fixtures::sphere(0, 0.1f);
    const int n = int(base.vertices.size());
    testing_support::TempResourceFolder folder(false);
    folder.put("mean.ply", plyBytes(base.vertices, base.faces, nullptr, nullptr));
    folder.put("model.yml", storageText(true, false, 0, cv::Mat(n, 3, CV_32FC3, cv::Scalar(0.001f, 0, 0))));
    const PcaModel pcaModel("mean.ply", "model.yml");
    testing_support::TempDir dir;
    cv::Mat coeffs;
    // One value and a blank line give a vector of full length, 3 components + 7 = 10. The entries
    // the file lacks get defaults: 0 for a coefficient, 1 for the scale.
    pcaModel.loadCoeffs(dir.write("short.csv", "0.5\n\n"), coeffs);
    ASSERT_EQ(coeffs.total(), 10u);
    EXPECT_EQ(coeffs.at<float>(0), 0.5f);
    EXPECT_EQ(coeffs.at<float>(1), 0.0f);
    EXPECT_EQ(coeffs.at<float>(3), 1.0f);  // the scale
    testing_support::LogCapture log;
    // A missing .csv file ends in a warning and a vector of full length, while a missing .yml
    // file, tried further down, is a check failure.
    pcaModel.loadCoeffs(dir.file("missing.csv"), coeffs);
    EXPECT_EQ(coeffs.total(), 10u);
    EXPECT_TRUE(log.contains("Empty pca coeffs!", google::GLOG_WARNING));

    // A mesh to coefficients to a file, and back.
    std::vector<P3> shifted = base.vertices;
    // The first 6 of the 12 vertices move by +0.0005 in x and the other 6 by -0.0005. Moving them
    // all the same way would be taken up by the translation of the pose and leave nothing for the
    // components.
    for (P3& v : shifted) v.x += 0.0005f * float(&v - shifted.data() < n / 2 ? 1 : -1);
    morvane::saveModelToBinPLY(dir.file("shape.ply"), &shifted, nullptr, &base.faces, nullptr, "", nullptr, nullptr,
                               nullptr, PHYSICAL_UNITS_METERS, false);
    pcaModel.model2coeffs(dir.file("shape.ply"), dir.file("coeffs.yml"));
    cv::Mat direct, loaded;
    pcaModel.model2coeffs(shifted, {}, direct);
    pcaModel.loadCoeffs(dir.file("coeffs.yml"), loaded);
    ASSERT_EQ(loaded.total(), direct.total());
    // A difference of exactly 0 requires the mesh and the coefficients to pass through their files
    // without losing a bit of any float.
    EXPECT_EQ(cv::norm(loaded, direct, cv::NORM_INF), 0.0);
    EXPECT_CHECK_FAILURE(pcaModel.model2coeffs(dir.file("shape.ply"), dir.path() + "/no/such/coeffs.yml"),
                         "coeffsStorage.isOpened()");
    EXPECT_CHECK_FAILURE(pcaModel.loadCoeffs(dir.file("absent.yml"), loaded), "coeffsStorage.isOpened()");
    // Eleven entries are one more than the vector length of 10.
    EXPECT_CHECK_FAILURE(pcaModel.coeffs2model(cv::Mat(11, 1, CV_32F, cv::Scalar(0)), shifted, nullptr),
                         "coeffs.total() == coeffsLenght");
    // Coefficients in double precision are refused, not converted.
    EXPECT_CHECK_FAILURE(pcaModel.coeffs2model(cv::Mat(3, 1, CV_64F, cv::Scalar(0)), shifted, nullptr),
                         "coeffs.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    EXPECT_CHECK_FAILURE(pcaModel.model2coeffs(std::vector<P3>(3), {}, coeffs), "vertices.size() == meanVertices.size()");
}

}  // namespace
