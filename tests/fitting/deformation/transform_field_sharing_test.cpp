/*
 * Solves the same deformation fields first without a sharing scope and then inside one, and
 * requires equal bytes, not just close numbers. The reference fields must be finished before the
 * scope opens, since from then on solves with one matrix may use one factorisation. A last check
 * ties the head variant to the settings it has to use.
 */
#include "fitting/deformation/shared_factorisations.h"
#include "fitting/deformation_data/transform_field.h"

#include "../fitting_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using fitting_fixtures::P3;

// Compares raw memory, so 0.0 and -0.0 differ while NaNs with equal bits match. Both matrices must
// be continuous, and the element count is compared, not the shape.
bool sameBits(const cv::Mat& a, const cv::Mat& b) {
    return a.type() == b.type() && a.total() == b.total() &&
           std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// Fields solved with a shared factorisation are bit for bit those solved alone, whether the
// second system hits the first's matrix (same template, other targets) or misses it (a NaN
// target leaves its data term out; other settings).
TEST(SharedFactorisations, TransformFieldsEqualTheirOwnSolves) {
    const korvilan::Mesh head = fitting_fixtures::sphere(3, 0.1f);
    std::vector<P3> bent = fitting_fixtures::deformAll(head.vertices), shifted = head.vertices, holed = bent;
    for (P3& v : shifted) v += P3(0.01f, -0.02f, 0.005f);
    holed[5].y = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        const std::vector<P3>* target;
        float smoothness;
        int power;
    };
    const Case cases[] = {{"bent", &bent, 1e-4f, -2},
                          {"shifted, same matrix", &shifted, 1e-4f, -2},
                          {"one NaN target", &holed, 1e-4f, -2},
                          {"other smoothness", &bent, 1e-2f, -1}};
    std::vector<cv::Mat> alone;
    for (const Case& c : cases) {
        alone.emplace_back();
        extractTransform(head.vertices, head.faces, *c.target, alone.back(), 0.001f, c.smoothness, c.power);
    }
    const fitting_detail::SharedFactorisationScope scope;
    // The four cases make three different matrices and a scope keeps two, so the second pass finds
    // the first matrix dropped, factorises it anew and then hits it for the shifted targets.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
            cv::Mat shared;
            extractTransform(head.vertices, head.faces, *cases[i].target, shared, 0.001f, cases[i].smoothness,
                             cases[i].power);
            EXPECT_TRUE(sameBits(shared, alone[i])) << cases[i].name << ", pass " << pass;
        }
    }
    cv::Mat headField, reference;
    extractHeadTransform(head.vertices, head.faces, bent, headField);
    extractTransform(head.vertices, head.faces, bent, reference, 0.001f, 1e-4f, -2);
    EXPECT_TRUE(sameBits(headField, reference));
}

}  // namespace
