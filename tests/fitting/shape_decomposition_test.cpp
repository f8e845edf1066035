/*
 * Checks applyDecomposition, which reads a mean shape and named components from a stream, fits
 * them to a head and writes the coefficients, scale and pose into a JSON value. The fixture
 * samples three known displacement fields on a sphere and serialises them, so a test can build a
 * head from chosen coefficients and compare what comes back. The vertex list passed as the head is
 * also the output: it is overwritten with the posed template shape, so a test that needs the head
 * again has to keep a copy. The second test cuts or alters the data and requires the outputs to
 * stay untouched.
 */
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation_data/shape_decomposition.h"

#include "fitting_fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;
using Field = std::function<P3(const P3&)>;

// Decomposition data over `samples` of the template: the mean at the samples and each field's
// values there.
std::string decompositionData(const std::vector<std::string>& names, const std::vector<int32_t>& samples,
                              const std::vector<P3>& mean, const std::vector<std::vector<P3>>& components) {
    // The text part is the component count, the sample count and the names, one per line. Raw
    // bytes start right after the last newline, so a reader must not skip further whitespace
    // there.
    std::string data = std::to_string(names.size()) + "\n" + std::to_string(samples.size()) + "\n";
    for (const std::string& name : names) data += name + "\n";
    data.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
    // A point is written as 12 bytes, three floats without padding.
    data.append(reinterpret_cast<const char*>(mean.data()), mean.size() * 12);
    for (const auto& c : components) data.append(reinterpret_cast<const char*>(c.data()), c.size() * 12);
    return data;
}

struct Fixture {
    korvilan::Mesh tmpl = fitting_fixtures::sphere(2, 0.1f);
    std::vector<int32_t> samples;
    std::vector<P3> mean;
    // The fields are quadratic in the position, while a similarity moves points by an affine
    // function, so scale and pose cannot stand in for a component. At x = 0.1 the first field
    // reaches 0.05, half the sphere's radius.
    std::vector<Field> fields = {[](const P3& p) { return P3(0.5f * p.x * p.x / 0.1f, 0, 0); },
                                 [](const P3& p) { return P3(0, 0.5f * p.y * p.z / 0.1f, 0); },
                                 [](const P3& p) { return P3(0, 0, 0.5f * p.x * p.y / 0.1f); }};
    std::vector<std::vector<P3>> components;
    Fixture() {
        // Takes every second vertex: 81 samples of the 162 vertices. The fitted shape therefore
        // has to be carried over to the vertices in between.
        for (size_t i = 0; i < tmpl.vertices.size(); i += 2) samples.push_back(int32_t(i));
        for (const int32_t s : samples) mean.push_back(tmpl.vertices[size_t(s)]);
        for (const Field& f : fields) {
            components.emplace_back();
            for (const int32_t s : samples) components.back().push_back(f(tmpl.vertices[size_t(s)]));
        }
    }
    std::string data() const { return decompositionData({"jaw", "cheeks", "brow"}, samples, mean, components); }
};

// A head made of 0.6 and 0.3 of two components and -0.4 of a third, under a similarity: the
// first two come back, the negative one is dropped to 0, and the posed shape fits the head.
TEST(ApplyDecomposition, RecoversNonNegativeCoefficientsAndThePose) {
    const Fixture f;
    PoseRT pose;
    pose.setRvec(0.05, -0.1, 0.02);
    pose.setTvec(0.01, 0.02, -0.005);
    const float coefficients[3] = {0.6f, 0.3f, -0.4f};
    std::vector<P3> head, representable;
    for (const P3& v : f.tmpl.vertices) {
        P3 p = v;
        for (size_t a = 0; a < 2; ++a) p += f.fields[a](v) * coefficients[a];
        // Stored before the third field is added, so this shape is what coefficients of zero or
        // more can reach.
        representable.push_back(p);
        head.push_back(p + f.fields[2](v) * coefficients[2]);
    }
    applyTransform(head, 1.1f, pose);
    applyTransform(representable, 1.1f, pose);
    std::vector<P3> full = head;
    std::istringstream in(f.data());
    Json::Value result;
    // A key set beforehand shows that results are added to the object and do not replace it.
    result["kept"] = true;
    applyDecomposition(in, f.tmpl.vertices, full, f.tmpl.faces, result, 10, 0.00001);
    EXPECT_NEAR(result["jaw"].asDouble(), 0.6, 0.02);
    EXPECT_NEAR(result["cheeks"].asDouble(), 0.3, 0.02);
    EXPECT_EQ(result["brow"].asDouble(), 0.0);
    EXPECT_NEAR(result["scale"].asDouble(), 1.1, 0.01);
    EXPECT_NEAR(result["rigidPoseRvecY"].asDouble(), -0.1, 0.01);
    EXPECT_NEAR(result["rigidPoseTvecZ"].asDouble(), -0.005, 0.003);
    EXPECT_TRUE(result["kept"].asBool());
    // The template carried onto the fitted shape: the head but for the dropped component.
    ASSERT_EQ(full.size(), head.size());
    // The largest distance over the full template, so vertices that were not sampled count as
    // well.
    double worst = 0;
    for (size_t i = 0; i < full.size(); ++i) worst = std::max(worst, cv::norm(full[i] - representable[i]));
    EXPECT_LT(worst, 0.003);

    // No iterations: only the mean is posed, every coefficient 0.
    std::istringstream again(f.data());
    Json::Value meanOnly;
    full = head;
    applyDecomposition(again, f.tmpl.vertices, full, f.tmpl.faces, meanOnly, 0, 0.00001);
    for (const char* name : {"jaw", "cheeks", "brow"}) EXPECT_EQ(meanOnly[name].asDouble(), 0.0) << name;
}

TEST(ApplyDecomposition, BrokenDataFailsBeforeAnythingChanges) {
    const Fixture f;
    const std::string good = f.data();
    // Offset of the first raw byte: four blocks of 81 points (the mean and three components) and
    // 81 indices are taken off the end. Here 4233 - 324 - 3888 = 21, the length of the text part.
    const size_t binary = good.size() - 4 * f.samples.size() - 12 * f.mean.size() * 4;
    std::vector<int32_t> outside = f.samples;
    // Valid indices run from 0 to 161, so the vertex count itself is the smallest one past the
    // end.
    outside[3] = int32_t(f.tmpl.vertices.size());
    struct Case {
        const char* name;
        std::string data;
        const char* message;
    };
    // Two samples have 6 coordinates, too few for 7 components. The samples are cut in the middle
    // of the third index (10 of 324 bytes), and dropping the last byte of the data hits the last
    // component, number 2.
    const Case cases[] = {
        {"empty", "", "ends before its component count"},
        {"negative count", "-2\n5\n", "-2 components"},
        {"more components than sample coordinates", "7\n2\n", "7 components over 2 samples"},
        {"names cut", "3\n4\njaw\n", "ends inside its component names"},
        {"sample past the template", decompositionData({"a", "b", "c"}, outside, f.mean, f.components),
         "sample index 162 of a template of 162 vertices"},
        {"samples cut", good.substr(0, binary + 10), "ends inside its sample indices"},
        {"mean cut", good.substr(0, binary + 4 * f.samples.size() + 5), "ends inside its mean shape"},
        {"component cut", good.substr(0, good.size() - 1), "ends inside component 2"},
    };
    for (const Case& c : cases) {
        std::vector<P3> full = f.tmpl.vertices;
        // A value the template does not contain, so that a write to the output before the failure
        // would show.
        full[0] = P3(7, 7, 7);
        std::istringstream in(c.data);
        Json::Value result;
        EXPECT_CHECK_FAILURE(applyDecomposition(in, f.tmpl.vertices, full, f.tmpl.faces, result, 3, 1e-5), c.message);
        EXPECT_EQ(full[0], P3(7, 7, 7)) << c.name;
        // A default Json::Value is null and would turn into an object as soon as one key was set.
        EXPECT_TRUE(result.isNull()) << c.name;
    }
    std::vector<P3> shorter(5);
    Json::Value result;
    std::istringstream in(good);
    EXPECT_CHECK_FAILURE(applyDecomposition(in, f.tmpl.vertices, shorter, f.tmpl.faces, result, 3, 1e-5),
                         "templateFullVertices.size() == fullVertices.size()");
    // The vertex lists still differ in size here, yet the expected message is about the file, so
    // opening it comes first.
    EXPECT_CHECK_FAILURE(applyDecomposition("/nonexistent/blendshapes.bin", f.tmpl.vertices, shorter, f.tmpl.faces,
                                            result, 3, 1e-5),
                         "dataStream.is_open() /nonexistent/blendshapes.bin");
}

}  // namespace
