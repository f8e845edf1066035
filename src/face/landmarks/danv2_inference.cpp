#include "face/landmarks/danv2_inference.h"

#include "core/image/pyramidal_resize.h"
#include "face/face_input_limits.h"
#include "face/landmarks/landmark_utils.h"
#include "face/network_thread_scope.h"
#include "foundation/check.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace korvilan {

namespace {

cv::Mat blobOf(const cv::Mat& image) {
    return cv::dnn::blobFromImage(image, 1.0, cv::Size(), cv::Scalar(), false, false);
}

// A stage's output as 68 x 2 offsets plus its mean shape.
cv::Mat stageLandmarks(const cv::Mat& output, const cv::Mat& meanShape) {
    CHECK(output.isContinuous() && output.depth() == CV_32F && output.total() == 136)
        << "a landmark stage must output 136 floats, got " << output.total();
    const cv::Mat offsets(68, 2, CV_32F, const_cast<void*>(static_cast<const void*>(output.ptr<float>())));
    // NaN would come out as landmarks, or as a spread that cannot be sorted.
    CHECK(cv::checkRange(offsets)) << "a landmark stage output holds values that are not finite";
    return offsets + meanShape;
}

}  // namespace

void DANV2Inference::infer(const cv::Mat& image, const cv::Rect& faceRect, cv::OutputArray landmarks,
                           bool firstStageOnly, bool padImage, bool useAveraging, bool usePyramidalResize,
                           float* medianStdDev) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
    CHECK(medianStdDev == 0 || medianStdDev != 0 && useAveraging);
#pragma GCC diagnostic pop
    landmarks.create(1, 68, CV_32FC2);
    cv::Mat out = landmarks.getMat();
    if (!useAveraging) {
        cv::Mat single;
        inferSingle(image, faceRect, single, firstStageOnly, padImage, usePyramidalResize);
        single.copyTo(out);
        return;
    }

    const float w = static_cast<float>(faceRect.width), h = static_cast<float>(faceRect.height);
    const float dx = 0.1f * w, dy = 0.1f * h;
    const cv::Rect baseRect(static_cast<int>(faceRect.x - dx), static_cast<int>(faceRect.y - dy),
                            static_cast<int>(w + (dx + dx)), static_cast<int>(h + (dy + dy)));
    // x offset, y offset, width added, height added.
    const float shifts[6][4] = {{0, 0, 0, 0},   {-dx, -dy, dx, dy}, {0, -dy, dx, dy},
                                {0, 0, dx, dy}, {-dx, 0, dx, dy},   {-dx, -dy, dx + dx, dy + dy}};
    out.setTo(cv::Scalar::all(0));
    std::array<cv::Mat, 6> runs;
    for (int k = 0; k < 6; ++k) {
        const cv::Rect rect(static_cast<int>(static_cast<float>(baseRect.x) + shifts[k][0]),
                            static_cast<int>(static_cast<float>(baseRect.y) + shifts[k][1]),
                            static_cast<int>(static_cast<float>(baseRect.width) + shifts[k][2]),
                            static_cast<int>(static_cast<float>(baseRect.height) + shifts[k][3]));
        inferSingle(image, rect, runs[k], firstStageOnly, padImage, usePyramidalResize);
        out += runs[k];
    }
    out *= 1.0 / 6;
    if (medianStdDev == nullptr) return;

    const float cx = static_cast<float>(baseRect.x + 0.5 * baseRect.width);
    const float cy = static_cast<float>(baseRect.y + 0.5 * baseRect.height);
    const float s = static_cast<float>(std::min(baseRect.width, baseRect.height));
    auto normalised = [&](const cv::Mat& points, int i) {
        const float v = points.ptr<float>()[i];
        return (v - (i % 2 == 0 ? cx : cy)) / s;
    };
    std::array<float, 136> variances;
    for (int i = 0; i < 136; ++i) {
        const float mean = normalised(out, i);
        float sum = 0;
        for (const cv::Mat& run : runs) {
            const float d = normalised(run, i) - mean;
            sum += d * d;
        }
        variances[i] = sum / 6;
    }
    std::sort(variances.begin(), variances.end());
    *medianStdDev = std::sqrt(variances[68]);
}

void DANV2Inference::inferSingle(const cv::Mat& inputImage, const cv::Rect& faceRect, cv::Mat& landmarks,
                                 bool firstStageOnly, bool padImage, bool usePyramidalResize) {
    if (!padImage) {
        inferROI(inputImage, faceRect, landmarks, firstStageOnly, usePyramidalResize);
        return;
    }
    // Before the border: padded, an empty photo becomes a grey one.
    CHECK(!inputImage.empty());
    // In 64 bits: a rectangle near the int range must not wrap around.
    const int64_t x = faceRect.x, y = faceRect.y;
    const int64_t p = std::max(
        {int64_t(0), -x, -y, x + faceRect.width - inputImage.cols, y + faceRect.height - inputImage.rows});
    CHECK(p <= int64_t(kMaxBorderInPhotoSides) * std::max(inputImage.cols, inputImage.rows))
        << "the face rectangle [" << faceRect.width << " x " << faceRect.height << " from (" << faceRect.x << ", "
        << faceRect.y << ")] lies too far outside the " << inputImage.cols << " x " << inputImage.rows << " image";
    const int pad = static_cast<int>(p);
    cv::Mat padded;
    cv::copyMakeBorder(inputImage, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(127, 127, 127));
    inferROI(padded, faceRect + cv::Point(pad, pad), landmarks, firstStageOnly, usePyramidalResize);
    landmarks -= cv::Scalar(pad, pad);
}

void DANV2Inference::inferROI(const cv::Mat& inputImage, const cv::Rect& faceRect, cv::Mat& landmarks,
                              bool firstStageOnly, bool usePyramidalResize) {
    CHECK(!inputImage.empty());
    CHECK(inputImage.type() == CV_8UC3);
    CHECK(inputImage.channels() == 3);
    CHECK(faceRect.width == faceRect.height) << faceRect.width << " " << faceRect.height;
    CHECK(faceRect == (faceRect & cv::Rect(0,0,inputImage.cols,inputImage.rows)))
        << "[" << faceRect.width << " x " << faceRect.height << " from (" << faceRect.x << ", " << faceRect.y << ")]";
    CHECK(usePyramidalResize == true);
    const cv::Mat region = inputImage(faceRect);

    NetworkThreadScope singleThread;
    CHECK(!net0.empty());
    const cv::Mat resized = resizeImagePyramidal(region, cv::Size(resolution0, resolution0), 0, 0, interpolation);
    net0.setInput(blobOf(normalizeImage(resized)), "Image");
    cv::Mat landmarksDetected = stageLandmarks(net0.forward(), meanShape0);
    landmarksDetected *= static_cast<float>(faceRect.width) / static_cast<float>(resolution0);

    if (!firstStageOnly) {
        CHECK(!net1.empty());
        CHECK(resolution1 > 0);
        cv::Mat imageRoi1, heatmap, transform;
        prepareInputsForStage1(region, landmarksDetected, meanShape1, resolution1, imageRoi1, heatmap, transform,
                               interpolation);
        CHECK(imageRoi1.cols == resolution1);
        CHECK(imageRoi1.rows == resolution1);
        net1.setInput(blobOf(normalizeImage(imageRoi1)), "Image");
        net1.setInput(blobOf(heatmap), "HeatMap");
        const cv::Mat aligned = stageLandmarks(net1.forward(), meanShape1);
        cv::Mat inverse;
        cv::invertAffineTransform(transform, inverse);
        landmarksDetected = transformLandmarks(aligned, inverse);
    }

    CHECK(landmarksDetected.type() == CV_32F);
    CHECK(landmarksDetected.size() == landmarksSize);
    landmarksDetected.col(0) += faceRect.x;
    landmarksDetected.col(1) += faceRect.y;
    landmarks = landmarksDetected.reshape(2, 1);
}

}  // namespace korvilan
