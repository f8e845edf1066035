/*
 * Predicts bald and full head geometry, a bald texture and hair maps from a face crop, either in
 * this process or through a server. Both ways fill the same five local matrices, and everything
 * after them is shared. The hair mask is cleaned and strengthened first, with the multipliers
 * adjusted to match; then the multipliers are regularised and finally coloured. The caller's
 * outputs are assigned only at the end, so an engine failure leaves them as they were.
 */
#include "pipeline/head_network/head_network_inference.h"

#include "avatar/hair_maps/hair_map_regularization.h"
#include "core/params/resource_names.h"
#include "face/network_thread_scope.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "nn/networks/head_network.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

// The remote mode lives in the developer library; only builds that link it (developer builds
// and the tests) have it, so the reference is weak and null elsewhere.
__attribute__((weak, visibility("hidden"))) int runRemoteHeadInference(const cv::Mat& faceRoi, const cv::Size& geometryImageSize,
                                                 const std::string& workingFolder, const std::string& server,
                                                 cv::Mat& baldTexture, cv::Mat& baldGeometry, cv::Mat& fullGeometry,
                                                 cv::Mat& blendingMask, cv::Mat& hairMultipliers);

namespace {

// Rows at the bottom of the mask that the top fill leaves alone.
constexpr int kTopFillStart = 412;

// Scales the hair colour by each pixel's multiplier, rounds and clamps: 1.5 with the colour (40,
// 60, 200) gives (60, 90, 255), since 300 is cut. A colour of -1 with positive multipliers gives
// black. The multipliers must be single-channel floats, as rows are read without a test here.
cv::Mat hairTexture(const cv::Mat& multipliers, const cv::Scalar& hairColor) {
    cv::Mat texture(multipliers.size(), CV_8UC3);
    for (int y = 0; y < multipliers.rows; ++y) {
        const float* m = multipliers.ptr<float>(y);
        cv::Vec3b* t = texture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < multipliers.cols; ++x)
            for (int k = 0; k < 3; ++k) {
                const double v = std::nearbyint(double(m[x]) * hairColor[k]);
                t[x][k] = uint8_t(v >= 255.0 ? 255.0 : v > 0.0 ? v : 0.0);  // NaN gives 0
            }
    }
    return texture;
}

}  // namespace

// Works in place on two maps of equal size: clears the bottom row, makes the upper part of the
// mask grow towards the top edge, then strengthens the mask while keeping its product with the
// multipliers.
void processPredictedHair(cv::Mat& predictedHairMask, cv::Mat& predictedHairMultipliers, float scale) {
    CHECK(scale > 0.0f);
    CHECK(predictedHairMask.size() == predictedHairMultipliers.size());
    CHECK(predictedHairMask.type() == CV_32FC1);
    CHECK(predictedHairMultipliers.type() == CV_32FC1);
    cv::Mat& mask = predictedHairMask;
    const int rows = mask.rows, cols = mask.cols;
    if (rows == 0 || cols == 0) return;
    mask.row(rows - 1).setTo(0.0f);
    std::vector<float> running(size_t(cols), 0.0f);
    // Counts rows from the bottom: with 512 rows it runs from row 99 up to row 0, and with 412 or
    // fewer it does nothing. Each column carries its largest value upwards, so 0.2, 0.6, 0.3
    // becomes 0.2, 0.6, 0.6 and gaps above hair close.
    for (int i = kTopFillStart; i < rows; ++i) {
        float* m = mask.ptr<float>(rows - 1 - i);
        for (int c = 0; c < cols; ++c) {
            if (running[c] > m[c])
                m[c] = running[c];
            else
                running[c] = m[c];
        }
    }
    for (int y = 0; y < rows; ++y) {
        float* m = mask.ptr<float>(y);
        float* h = predictedHairMultipliers.ptr<float>(y);
        for (int x = 0; x < cols; ++x) {
            // The negated comparison also catches NaN. Leaving here keeps the division below from
            // meeting a mask of 0.
            if (!(m[x] > 0.0f)) {
                m[x] = 0.0f;
                h[x] = 0.0f;
                continue;
            }
            const float m1 = std::min(m[x], 1.0f);
            const float boosted = scale * m1;
            const float mask1 = boosted >= 1.0f ? 1.0f : boosted;
            // Undoes the mask's gain in the multiplier: with scale 1.05, a mask of 0.8 becomes
            // 0.84 and the multiplier shrinks by 0.8 / 0.84, about 0.952. At a mask of 1 both stay
            // as they are.
            h[x] *= m1 / mask1;
            m[x] = mask1;
        }
    }
}

int runHeadPipelineInference(const cv::Mat& faceRoi, const cv::Scalar& hairColor, cv::Mat& predictedHairTexture,
                             cv::Mat& predictedFullGeometry, cv::Mat& predictedBaldTexture,
                             cv::Mat& predictedBaldGeometry, cv::Mat& predictedHairMask,
                             const cv::Size& geometryImageSize, const std::string& workingFolder,
                             const std::string& inferenceServer) {
    LOG(INFO) << "mxnet server: " << inferenceServer;
    cv::Mat baldTexture, baldGeometry, fullGeometry, blendingMask, hairMultipliers;
    if (inferenceServer.empty()) {
        LOG(INFO) << "using offline CPU inference";
        const korvilan::NetworkThreadScope single;  // restored also when the engine throws
        const int status = korvilan::mxnet_predict_head(pathJoin(resourceNames::deepLearningFolder, resourceNames::headNetwork),
                                                        faceRoi, baldTexture, baldGeometry, fullGeometry,
                                                        blendingMask, hairMultipliers, nullptr);
        // The engine's -1 becomes this function's own code 14.
        if (status == -1) return 14;
    } else {
        // Calling a weak reference that was not linked would jump to a null address.
        CHECK(runRemoteHeadInference != nullptr) << "remote inference exists only in developer builds";
        runRemoteHeadInference(faceRoi, geometryImageSize, workingFolder, inferenceServer, baldTexture, baldGeometry,
                               fullGeometry, blendingMask, hairMultipliers);
    }
    // With this scale, mask values from about 0.953 upwards become fully opaque.
    processPredictedHair(blendingMask, hairMultipliers, 1.05f);
    regularizeHairMultipliers(hairMultipliers);
    const cv::Mat& predictedHairMultipliersRaw = hairMultipliers;
    // Guards the float reads in hairTexture.
    CHECK(predictedHairMultipliersRaw.type() == CV_32FC1);
    predictedHairTexture = hairTexture(hairMultipliers, hairColor);
    // convertTo uses only the depth of the given type; the channel count stays that of the source.
    baldTexture.convertTo(predictedBaldTexture, CV_8UC3, 1.0, 0.0);
    // These assignments share the pixel data instead of copying it.
    predictedHairMask = blendingMask;
    predictedFullGeometry = fullGeometry;
    predictedBaldGeometry = baldGeometry;
    return 0;
}
