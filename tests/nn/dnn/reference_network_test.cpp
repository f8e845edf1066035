// The binary network format against OpenCV's own layers on one network: input, 3x3
// convolution, ReLU, fully connected layer.
#include "dnn_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

using namespace dnn_test;

const ConvShape kConv{3, 16, 3, 1, 1, "", 5};
constexpr int kWidth = 12, kHeight = 10;

// Codes and decoded values of the format's rule: step = (max - min)*1.00001/L, code =
// floor((w - min)/step), value = lo + code*(hi - lo)/L with lo = min + step/2.
cv::Mat decodedAsStored(const cv::Mat& w, double levels, double& step) {
    double lo = 0, hi = 0;
    cv::minMaxLoc(w.reshape(1, 1), &lo, &hi);
    const float fstep = static_cast<float>((hi - lo) * 1.00001 / levels);
    step = fstep;
    const float first = static_cast<float>(lo) + fstep * 0.5f;
    const float last = static_cast<float>((hi - lo) * 1e-5 + hi + fstep * 0.5);
    const float unit = (last - first) * static_cast<float>(1.0 / levels);
    cv::Mat out = w.clone();
    for (size_t i = 0; i < w.total(); ++i) {
        const float code = std::floor((w.ptr<float>()[i] - static_cast<float>(lo)) * (1.0f / fstep));
        out.ptr<float>()[i] = code * unit + first;
    }
    return out;
}

struct Reference {
    cv::dnn::Net net;
    cv::Mat output, activations;
};

Reference referenceRun(const cv::Mat& input, const cv::Mat* convWeights, const cv::Mat* fcWeights) {
    registerReferenceLayers();
    Reference r;
    buildTinyNet(r.net, kConv, kWidth, kHeight, "OpenCvConvolution", "OpenCvInnerProduct", convWeights, fcWeights);
    r.output = runNet(r.net, input);
    r.activations = runNet(r.net, input, "relu");
    return r;
}

class ReferenceNetwork : public testing_support::TempDirTest {};

TEST_F(ReferenceNetwork, BinaryFormatMatchesOpenCvLayers) {
    const cv::Mat input = randomBlob({1, kConv.cin, kHeight, kWidth}, 99);
    const Reference plain = referenceRun(input, nullptr, nullptr);

    korvilan::DnnNet built;
    buildTinyNet(built, kConv, kWidth, kHeight, "Convolution", "InnerProduct");
    const cv::Mat convW = built.getLayerParams(1).blobs[0], fcW = built.getLayerParams(3).blobs[0];

    struct Case {
        const char* name;
        int mode;             // write mode: 0 float, 1 8-bit, 2 16-bit
        bool kernelsOnRead;   // kernels installed while reading and running
    };
    const Case cases[] = {
        {"float on the module's code", 0, false}, {"float on the kernels", 0, true},
        {"8-bit on the kernels", 1, true},        {"16-bit on the kernels", 2, true},
        {"8-bit decoded to floats", 1, false},    {"16-bit decoded to floats", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(std::string(c.name) + ".bin");
        {
            HookState writing(true);
            ASSERT_TRUE(built.write(path.c_str(), c.mode));
        }
        HookState reading(c.kernelsOnRead);
        korvilan::DnnNet net;
        ASSERT_TRUE(net.read(path.c_str()));
        const cv::Mat out = runNet(net, input);
        ASSERT_EQ(out.total(), plain.output.total());

        if (c.mode == 0 && !c.kernelsOnRead) {
            EXPECT_EQ(maxAbsDiff(out, plain.output), 0.0);
            continue;
        }
        if (c.mode == 0) {
            EXPECT_LE(maxAbsDiff(out, plain.output), 1e-5 * (1.0 + cv::norm(plain.output, cv::NORM_INF)));
            continue;
        }
        // Against OpenCV on the decoded weights: float rounding only.
        const double levels = c.mode == 1 ? 256.0 : 65536.0;
        double convStep = 0, fcStep = 0;
        const cv::Mat convD = decodedAsStored(convW, levels, convStep);
        const cv::Mat fcD = decodedAsStored(fcW, levels, fcStep);
        const Reference decoded = referenceRun(input, &convD, &fcD);
        // The codes' products are summed in float and decoded once per output, against a
        // term lo*sum(a) that largely cancels: rounding grows like sqrt(N) ulps of both. Half
        // a step off in the decoding would move an output by step_f/2*sum(a), far more.
        const cv::Mat a = plain.activations.reshape(1, 1);
        const double sumA = cv::norm(a, cv::NORM_L1), N = static_cast<double>(a.total());
        double fcLo = 0, fcHi = 0;
        cv::minMaxLoc(fcW.reshape(1, 1), &fcLo, &fcHi);
        const double rounding = 2 * std::sqrt(N) * FLT_EPSILON / 2 * (std::fabs(fcLo) + std::fabs(fcHi)) * sumA;
        ASSERT_LT(rounding, fcStep / 2 * sumA / 1.4);
        EXPECT_LE(maxAbsDiff(out, decoded.output), rounding + 1e-5 * (1.0 + cv::norm(decoded.output, cv::NORM_INF)));

        // Against the float weights: each weight is off by at most half a step, so a conv
        // activation by e <= step_c/2 * K * max|x| and an output r by
        // e*sum|w_r| + step_f/2*(sum|a| + N*e).
        const double K = kConv.cin * kConv.kernel * kConv.kernel;
        const double e = convStep / 2 * K * cv::norm(input, cv::NORM_INF) * (1 + 1e-6);
        const cv::Mat fc2 = fcW.reshape(1, 10);
        for (int r = 0; r < 10; ++r) {
            const double bound = e * cv::norm(fc2.row(r), cv::NORM_L1) + fcStep / 2 * (sumA + N * e) + 1e-5;
            EXPECT_LE(std::fabs(out.ptr<float>()[r] - plain.output.ptr<float>()[r]), bound) << "output " << r;
        }
    }
}

}  // namespace
