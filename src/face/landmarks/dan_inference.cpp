/*
 * Locates 68 face landmarks inside a face rectangle with a two-stage network. The public infer
 * runs once or averages six shifted rectangles; inferSingle pads the photo if asked, the pointer
 * overload of infer crops, greys and scales the rectangle to the network input, and _infer runs
 * the stages. Points leave _infer in network input pixels and are carried back to photo pixels on
 * the way out. Both networks and the initial shape are loaded once by the constructor and shared
 * by the runs.
 */
#include "face/landmarks/dan_inference.h"

#include "core/image/pyramidal_resize.h"
#include "core/params/resource_names.h"
#include "face/face_input_limits.h"
#include "face/landmarks/landmark_utils.h"
#include "face/network_thread_scope.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "io/side_data_files.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvilan {

namespace {

constexpr int kPoints = 68;
constexpr int kCoords = 2 * kPoints;

std::string faceAnalysis(const char* file) { return pathJoin(resourceNames::faceAnalysisFolder, file); }

// The stage's offsets: the first 136 floats of its final output.
const float* stageOffsets(const cv::Mat& output) {
    // The pointer returned below points into the output matrix, so the caller has to keep that
    // matrix in a named variable while reading the offsets.
    CHECK(output.isContinuous() && output.depth() == CV_32F && output.total() * output.channels() >= kCoords)
        << "a landmark stage must output at least 136 floats, got " << output.total() * output.channels();
    return output.ptr<float>();
}

// 1 x 2 x side x side, plane 0 the warped image and plane 1 the heat map: the layout the
// dnn module's blobFromImage would give the two-channel merge, which it does not accept.
cv::Mat twoPlaneBlob(const cv::Mat& plane0, const cv::Mat& plane1) {
    const int shape[] = {1, 2, plane0.rows, plane0.cols};
    cv::Mat blob(4, shape, CV_32F);
    const size_t planeSize = plane0.total();
    // copyTo fills the blob in place because the target header already has the plane's size and
    // type. A plane of another type or size would make it allocate a new buffer and leave the blob
    // unfilled.
    plane0.copyTo(cv::Mat(plane0.rows, plane0.cols, CV_32F, blob.ptr<float>()));
    plane1.copyTo(cv::Mat(plane1.rows, plane1.cols, CV_32F, blob.ptr<float>() + planeSize));
    return blob;
}

// A rectangle component truncated toward zero; one beyond int's range fails a check instead of
// an undefined conversion.
int truncatedComponent(float v) {
    // The bound is the largest float below 2^31. A NaN fails the comparison too, so it never
    // reaches the cast.
    CHECK(std::abs(v) < 2147483520.0f) << "a face rectangle component of " << v << " is beyond the integer range";
    return static_cast<int>(v);
}

}  // namespace

DANInference::DANInference()
    : DANInference(faceAnalysis(resourceNames::dan1).c_str(), faceAnalysis(resourceNames::dan2).c_str(),
                   faceAnalysis(resourceNames::initLandmarks).c_str(), cv::Size(112, 112)) {}

DANInference::DANInference(const char* stage0Name, const char* stage1Name, const char* initLandmarksName,
                           cv::Size size)
    : initLandmarks(), inputSize(size) {
    // One side length later stands for both dimensions in the scale factors and the heat map.
    CHECK(size.width == size.height) << "the network input must be square, got " << size.width << " x "
                                     << size.height;
    CHECK(size.width > 0 && size.width <= kMaxStageResolution)
        << "a network input side of " << size.width << " pixels is outside 1.." << kMaxStageResolution;
    const NetworkThreadScope oneThread;
    ResourceManager* store = ResourceManager::getInstance();
    const std::unique_ptr<Resource> stage0 = store->getResource(stage0Name);
    const std::unique_ptr<Resource> stage1 = store->getResource(stage1Name);
    const std::unique_ptr<Resource> initial = store->getResource(initLandmarksName);
    const std::string bytes0 = stage0->extractData();
    net0.read(bytes0.data(), bytes0.size());
    const std::string bytes1 = stage1->extractData();
    net1.read(bytes1.data(), bytes1.size());
    const cv::Mat shape = loadFloatMatFromStream(initial->getStream(), landmarksSize);
    std::copy(shape.ptr<float>(), shape.ptr<float>() + kCoords, initLandmarks);
}

void DANInference::infer(const cv::Mat& image, const cv::Rect& faceRect, cv::OutputArray landmarks, bool padImage,
                         bool useAveraging, bool usePyramidalResize, float* medianStdDev) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
    // The spread is measured across the six runs, so asking for it without averaging fails.
    CHECK(medianStdDev == 0 || medianStdDev != 0 && useAveraging);
#pragma GCC diagnostic pop
    if (!useAveraging) {
        inferSingle(image, faceRect, landmarks, padImage, usePyramidalResize);
        return;
    }
    const float x = static_cast<float>(faceRect.x), y = static_cast<float>(faceRect.y);
    const float w = static_cast<float>(faceRect.width), h = static_cast<float>(faceRect.height);
    const float w10 = 0.1f * w, h10 = 0.1f * h;
    // The base rectangle is the face grown by a tenth on each side: a 200 x 200 face at (100, 100)
    // becomes 240 x 240 at (80, 80).
    const cv::Rect baseRect(truncatedComponent(x - w10), truncatedComponent(y - h10),
                            truncatedComponent(w + (w10 + w10)), truncatedComponent(h + (h10 + h10)));
    // Offsets to x, y, width and height: the base itself, four growths towards one corner each,
    // and one on all sides. For the example above, the second rectangle is 260 x 260 at (60, 60)
    // and the last 280 x 280 at (60, 60).
    const float shifts[6][4] = {{0, 0, 0, 0},       {-w10, -h10, w10, h10}, {0, -h10, w10, h10},
                                {0, 0, w10, h10},   {-w10, 0, w10, h10},    {-w10, -h10, w10 + w10, h10 + h10}};
    landmarks.create(1, kPoints, CV_32FC2);
    cv::Mat out = landmarks.getMat();
    // create does not clear the memory, and the runs are summed into it.
    out.setTo(cv::Scalar::all(0));

    // Centre and shorter side of the base rectangle normalise the points, which makes the spread
    // independent of the face's size. With centre 200 and side 240, x = 320 becomes 0.5.
    const cv::Point2f c(static_cast<float>(baseRect.x + 0.5 * baseRect.width),
                        static_cast<float>(baseRect.y + 0.5 * baseRect.height));
    const float s = static_cast<float>(std::min(baseRect.width, baseRect.height));
    std::vector<cv::Mat> rows;
    for (const auto& d : shifts) {
        const cv::Rect rect(truncatedComponent(baseRect.x + d[0]), truncatedComponent(baseRect.y + d[1]),
                            truncatedComponent(baseRect.width + d[2]), truncatedComponent(baseRect.height + d[3]));
        cv::Mat run;
        inferSingle(image, rect, run, padImage, usePyramidalResize);
        out += run;
        if (medianStdDev) rows.push_back((run - cv::Scalar(c.x, c.y)) / s);
    }
    out *= 1.0 / 6;
    if (!medianStdDev) return;

    // Centre and scale are the same for the six runs, so normalising the averaged points gives the
    // mean of the normalised rows.
    const cv::Mat mean = (out - cv::Scalar(c.x, c.y)) / s;
    const float* m = mean.ptr<float>();
    std::vector<float> variances(kCoords, 0.0f);
    for (int k = 0; k < kCoords; ++k) {
        double sum = 0;
        for (const cv::Mat& row : rows) {
            // A row of 68 two-channel points is read as 136 floats, x and y alternating, so x and
            // y get separate variances.
            const double d = row.ptr<float>()[k] - m[k];
            sum += d * d;
        }
        variances[k] = static_cast<float>(sum / rows.size());
    }
    // Index 68 of 136 is the upper of the two middle values. Taking the root afterwards is enough
    // because it keeps the order. A result of 0.01 on a base side of 240 means 2.4 pixels.
    std::nth_element(variances.begin(), variances.begin() + kPoints, variances.end());
    *medianStdDev = std::sqrt(variances[kPoints]);
}

void DANInference::inferSingle(const cv::Mat& image, const cv::Rect& faceRect, cv::OutputArray landmarks,
                               bool padImage, bool usePyramidalResize) {
    landmarks.create(1, kPoints, CV_32FC2);
    cv::Mat out = landmarks.getMat();
    float* points = out.ptr<float>();
    if (!padImage) {
        infer(image, faceRect, points, usePyramidalResize, false);
        return;
    }
    // In 64 bits, because negating the smallest int or adding a large width to x would overflow.
    const int64_t x = faceRect.x, y = faceRect.y;
    // The largest overhang over the four edges, 0 when the rectangle lies inside. In a 640 x 480
    // photo, a 100 x 100 face at (-30, 20) gives 30.
    const int64_t p = std::max({int64_t(0), -x, -y, x + faceRect.width - image.cols, y + faceRect.height - image.rows});
    CHECK(p <= int64_t(kMaxBorderInPhotoSides) * std::max(image.cols, image.rows))
        << "the face rectangle [" << faceRect.width << " x " << faceRect.height << " from (" << faceRect.x << ", "
        << faceRect.y << ")] lies too far outside the " << image.cols << " x " << image.rows << " image";
    if (p == 0) {
        infer(image, faceRect, points, usePyramidalResize, false);
        return;
    }
    const int pad = static_cast<int>(p);
    cv::Mat padded;
    // The same border goes on all four sides, so one offset moves the rectangle in and the points
    // back. Grey 127 becomes about -0.004 after the scaling to -1..1, close to the middle of the
    // input range.
    cv::copyMakeBorder(image, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar::all(127));
    infer(padded, faceRect + cv::Point(pad, pad), points, usePyramidalResize, false);
    for (int k = 0; k < kCoords; ++k) points[k] -= pad;
}

void DANInference::infer(const cv::Mat& image, const cv::Rect& faceRect, float* landmarks, bool usePyramidalResize,
                         bool firstStageOnly) {
    const NetworkThreadScope oneThread;
    CHECK(faceRect.width > 0 && faceRect.height > 0)
        << "the face rectangle [" << faceRect.width << " x " << faceRect.height << "] has no area";
    CHECK(image.empty() || image.depth() == CV_8U) << "the photo must be 8-bit, its depth is " << image.depth();
    CHECK(image.channels() != 2) << "a photo of two channels has no grey form";

    const int side = inputSize.width;
    // Separate factors, since a rectangle that is not square is stretched to the square input.
    const float sx = static_cast<float>(faceRect.width) / side, sy = static_cast<float>(faceRect.height) / side;
    cv::Mat resized;
    if (image.empty()) {
        // The crop is the rectangle in black, and any resize of black is black: no canvas of
        // the rectangle's (unbounded) size is needed.
        resized = cv::Mat::zeros(inputSize, CV_8UC1);
    } else {
        cv::Rect rect = faceRect;
        cv::Mat canvas = image;
        // The canvas is the union of photo and rectangle. For a 640-wide photo and a rectangle at
        // x = -30 of width 100, it is 670 wide, the photo starts at column 30 and the rectangle at
        // 0.
        const int64_t ox = std::min(rect.x, 0), oy = std::min(rect.y, 0);
        const int64_t right = std::max<int64_t>(int64_t(rect.x) + rect.width, image.cols);
        const int64_t bottom = std::max<int64_t>(int64_t(rect.y) + rect.height, image.rows);
        const int64_t overhang = std::max({-ox, -oy, right - image.cols, bottom - image.rows});
        // Checked before the canvas is allocated, since the rectangle alone would otherwise set
        // its size.
        CHECK(overhang <= int64_t(kMaxBorderInPhotoSides) * std::max(image.cols, image.rows))
            << "the face rectangle [" << rect.width << " x " << rect.height << " from (" << rect.x << ", " << rect.y
            << ")] lies too far outside the " << image.cols << " x " << image.rows << " image";
        if (ox != 0 || oy != 0 || right != image.cols || bottom != image.rows) {
            canvas = cv::Mat::zeros(static_cast<int>(bottom - oy), static_cast<int>(right - ox), image.type());
            image.copyTo(canvas(cv::Rect(static_cast<int>(-ox), static_cast<int>(-oy), image.cols, image.rows)));
            // Only the local copy moves to canvas coordinates; faceRect stays in photo coordinates
            // for mapping the points back.
            rect -= cv::Point(static_cast<int>(ox), static_cast<int>(oy));
        }
        cv::Mat crop = canvas(rect);
        // The grey result has another type and so gets its own buffer, which leaves the caller's
        // photo unchanged although crop may be a view of it.
        if (crop.channels() > 1) cv::cvtColor(crop, crop, cv::COLOR_BGR2GRAY);
        if (usePyramidalResize)
            resized = resizeImagePyramidal(crop, inputSize, 0, 0, cv::INTER_CUBIC);
        else
            cv::resize(crop, resized, inputSize, 0, 0, cv::INTER_LINEAR);
    }
    cv::Mat networkImage;
    // Maps 0 to -1 and 255 to 1.
    resized.convertTo(networkImage, CV_32F, 1.0f / 127.5f, -1.0);

    _infer(networkImage, landmarks, firstStageOnly);
    for (int k = 0; k < kPoints; ++k) {
        // With side 112 and a 224 x 168 rectangle at (10, 20), the factors are 2 and 1.5, and the
        // network point (56, 56) lands at (122, 104).
        landmarks[2 * k] = landmarks[2 * k] * sx + faceRect.x;
        landmarks[2 * k + 1] = landmarks[2 * k + 1] * sy + faceRect.y;
    }
}

// The first stage corrects the initial shape. The second sees the image warped so that this
// estimate lies on the initial shape, together with a heat map of the estimate, and its result is
// mapped back through the inverse transform.
void DANInference::_infer(cv::Mat& image, float* landmarks, bool firstStageOnly) {
    CHECK(image.type() == CV_32FC1 && image.rows == inputSize.height && image.cols == inputSize.width)
        << "the network image must be " << inputSize.width << " x " << inputSize.height << " CV_32FC1";
    const int side = image.rows;
    cv::Mat heatMap(side, side, CV_32F);
    // Scale 1, no mean and no resize: the image is already normalised, and the call just adds the
    // batch and channel dimensions.
    net0.setInput(cv::dnn::blobFromImage(image, 1.0, image.size(), cv::Scalar(), false, false), "Placeholder");
    const cv::Mat output0 = net0.forward();
    const float* offsets0 = stageOffsets(output0);
    float s1[kCoords];
    for (int k = 0; k < kCoords; ++k) s1[k] = initLandmarks[k] + offsets0[k];
    if (firstStageOnly) {
        std::copy(s1, s1 + kCoords, landmarks);
        return;
    }

    float t[6], ti[6], s1n[kCoords];
    // The transform is fitted from the first estimate to the initial shape, so s1n and the heat
    // map lie in the aligned frame.
    get_affine_trans(t, s1, initLandmarks, kPoints);
    transform_landmarks(t, s1, s1n, kPoints);
    get_heatmap(heatMap, s1n, kPoints);
    trans_inv(t, ti);
    cv::Mat warped(side, side, CV_32F);
    warp_affine(image, warped.ptr<float>(), side, ti);

    net1.setInput(twoPlaneBlob(warped, heatMap), "Placeholder");
    const cv::Mat output1 = net1.forward();
    const float* offsets1 = stageOffsets(output1);
    float s2[kCoords];
    // The offsets are added to the initial shape again, not to s1, because the second stage works
    // in the aligned frame; ti then returns the points to the unwarped input.
    for (int k = 0; k < kCoords; ++k) s2[k] = initLandmarks[k] + offsets1[k];
    transform_landmarks(ti, s2, landmarks, kPoints);
}

}  // namespace korvilan
