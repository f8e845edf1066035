#include "mesh/simplification_weights.h"

#include "foundation/cancel.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

class ComputeVerticesFaceConfidences : public cv::ParallelLoopBody {
public:
    ComputeVerticesFaceConfidences(const std::vector<cv::Point3_<float>>* vertices, const PinholeCamera* camera,
                                   const std::vector<Pose>* poses,
                                   const std::vector<std::vector<DetectedFace>>* detectedFaces,
                                   std::vector<std::vector<float>>* confidences, int erosionSize, float depthTolerance)
        : vertices_(vertices),
          camera_(camera),
          poses_(poses),
          detectedFaces_(detectedFaces),
          confidences_(confidences),
          erosionSize_(erosionSize),
          depthTolerance_(depthTolerance) {}

    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) computeFrame(static_cast<size_t>(i));
    }

private:
    void computeFrame(size_t frame) const {
        const std::vector<DetectedFace>& faces = (*detectedFaces_)[frame];
        if (faces.empty()) return;
        std::vector<cv::Point_<float>> pixels;
        std::vector<cv::Point3_<float>> local;
        (*poses_)[frame].projectPointsFromGlobalCoordinateSystemToLocalCamera(*vertices_, *camera_, pixels, &local);

        std::vector<cv::Mat> depth(faces.size());
        for (size_t f = 0; f < faces.size(); ++f) {
            depth[f] = cv::Mat(faces[f].rect.height, faces[f].rect.width, CV_32FC1, cv::Scalar(FLT_MAX));
        }
        const cv::Rect image(cv::Point(0, 0), camera_->imageSize);
        const size_t none = faces.size();
        std::vector<size_t> faceOf(vertices_->size(), none);
        std::vector<cv::Point> pixelOf(vertices_->size());
        for (size_t v = 0; v < vertices_->size(); ++v) {
            if (!std::isfinite(pixels[v].x) || !std::isfinite(pixels[v].y)) continue;
            const cv::Point pixel(cvRound(pixels[v].x), cvRound(pixels[v].y));
            if (!image.contains(pixel)) continue;
            for (size_t f = 0; f < faces.size(); ++f) {
                if (!faces[f].rect.contains(pixel)) continue;
                float& d = depth[f].at<float>(pixel.y - faces[f].rect.y, pixel.x - faces[f].rect.x);
                d = std::min(d, local[v].z);
                faceOf[v] = f;
                pixelOf[v] = pixel - faces[f].rect.tl();
                break;
            }
        }
        // A minimum filter, so that a vertex must be near the front surface of its surroundings;
        // the default constant border is the largest value and never wins.
        const cv::Mat kernel = cv::Mat::ones(erosionSize_, erosionSize_, CV_8UC1);
        for (cv::Mat& d : depth) cv::erode(d, d, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT);

        std::vector<float>& confidence = (*confidences_)[frame];
        for (size_t v = 0; v < vertices_->size(); ++v) {
            if (faceOf[v] == none) continue;
            if (local[v].z <= depth[faceOf[v]].at<float>(pixelOf[v]) + depthTolerance_) {
                confidence[v] = faces[faceOf[v]].confidence;
            }
        }
    }

    const std::vector<cv::Point3_<float>>* vertices_;
    const PinholeCamera* camera_;
    const std::vector<Pose>* poses_;
    const std::vector<std::vector<DetectedFace>>* detectedFaces_;
    std::vector<std::vector<float>>* confidences_;
    int erosionSize_;
    float depthTolerance_;
};

}  // namespace

void computeSimplificationWeights(const std::vector<cv::Point3_<float>>& vertices, const PinholeCamera& camera,
                                  const std::vector<Pose>& poses,
                                  const std::vector<std::vector<DetectedFace>>& allDetectedFaces,
                                  std::vector<float>& verticesWeights,
                                  const ComputeSimplificationWeightsParams& params) {
    CHECK_EQ(vertices.size(), verticesWeights.size());
    CHECK_EQ(poses.size(), allDetectedFaces.size());
    CHECK_GT(camera.imageSize.width, 0);
    CHECK_GT(params.imageWidth, 0);
    CHECK_GT(params.erosionSize, 0);
    throwIfCancelRequested();
    LOG(INFO) << "Computing simplification weights...";

    const float scale = static_cast<float>(params.imageWidth) / static_cast<float>(camera.imageSize.width);
    PinholeCamera scaledCamera = camera;
    scaledCamera.resize(cv::Size(static_cast<int>(static_cast<float>(camera.imageSize.width) * scale),
                                 static_cast<int>(static_cast<float>(camera.imageSize.height) * scale)));
    const int width = scaledCamera.imageSize.width;
    const int height = scaledCamera.imageSize.height;
    std::vector<std::vector<DetectedFace>> scaledFaces(allDetectedFaces.size());
    for (size_t frame = 0; frame < allDetectedFaces.size(); ++frame) {
        for (DetectedFace face : allDetectedFaces[frame]) {
            const cv::Rect_<int> r = face.rect;
            face.rect.x = std::max(0, cvRound(static_cast<float>(r.x) * scale));
            face.rect.y = std::max(0, cvRound(static_cast<float>(r.y) * scale));
            face.rect.width = std::min(width - face.rect.x, cvRound(static_cast<float>(r.width) * scale));
            face.rect.height = std::min(height - face.rect.y, cvRound(static_cast<float>(r.height) * scale));
            // A rectangle outside the image or of no extent holds no pixel to buffer.
            if (face.rect.width <= 0 || face.rect.height <= 0) continue;
            scaledFaces[frame].push_back(face);
        }
    }

    std::vector<std::vector<float>> confidences(poses.size(), std::vector<float>(vertices.size(), 0.0f));
    cv::parallel_for_(cv::Range(0, static_cast<int>(poses.size())),
                      ComputeVerticesFaceConfidences(&vertices, &scaledCamera, &poses, &scaledFaces, &confidences,
                                                     params.erosionSize, params.depthTolerance),
                      cv::getNumThreads());

    for (size_t v = 0; v < vertices.size(); ++v) {
        float sum = 0.0f;
        for (const std::vector<float>& frame : confidences) sum += frame[v];
        verticesWeights[v] *= std::max(std::min(sum * params.confidenceScale, params.maxWeightFactor), 1.0f);
    }
    LOG(INFO) << "done.";
    throwIfCancelRequested();
}
