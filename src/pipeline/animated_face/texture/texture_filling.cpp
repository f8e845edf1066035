// The photo sampled at the projected texels, with the lips and eye regions carried along.
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "core/image/bicubic_sampling.h"
#include "core/params/parameter_json.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "texturing/masks/face_region_masks.h"
#include "texturing/masks/lips_mask.h"
#include "texturing/recolouring/texture_recolouring.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace korvilan {

namespace {

// The upper bounds are the last pixel's index, so a point that passes can be rounded or floored to
// a valid pixel: in a 100-pixel-wide image x may be 99 but not 99.2. A coordinate that is not a
// number fails the comparisons.
bool insideImage(const cv::Point_<float>& p, const cv::Mat& image) {
    return p.x >= 0.0f && p.y >= 0.0f && p.x <= image.cols - 1 && p.y <= image.rows - 1;
}

// Works in place. With OpenCV's default border value, pixels beyond the image do not erode the
// mask, so it shrinks from its own edges and not from the photo's border.
void erode3x3(cv::Mat& mask) {
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

void dilate3x3(cv::Mat& mask) {
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1), 1,
               cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

// Each row of the texture is written by one thread only, and the photo, its mask, the projections
// and the indices are only read, so no locking is needed. The members are references, so the body
// must not outlive the arguments it was built from.
class FillTextureBody : public cv::ParallelLoopBody {
public:
    FillTextureBody(const cv::Mat& photo, const cv::Mat& photoMask, const std::vector<cv::Point_<float>>& projectedPixels,
                    const cv::Size& textureSize, cv::Mat& initialTextureMask, cv::Mat& projectedMask,
                    cv::Mat& photoTexture, const std::vector<int>& pixelIndex)
        : photo(photo),
          photoMask(photoMask),
          projectedPixels(projectedPixels),
          textureSize(textureSize),
          initialTextureMask(initialTextureMask),
          projectedMask(projectedMask),
          photoTexture(photoTexture),
          pixelIndex(pixelIndex) {}

    void operator()(const cv::Range& rows) const override {
        for (int y = rows.start; y < rows.end; ++y) {
            unsigned char* levels = initialTextureMask.ptr<unsigned char>(y);
            unsigned char* projected = projectedMask.ptr<unsigned char>(y);
            cv::Vec3b* colours = photoTexture.ptr<cv::Vec3b>(y);
            for (int x = 0; x < textureSize.width; ++x) {
                if (levels[x] == 0 || levels[x] == 85) {
                    continue;
                }
                // A texel that cannot be sampled keeps the black photoTexture started with and
                // leaves projectedMask. Level 170 also drops to 0, while other levels stay as they
                // are.
                if (!sample(static_cast<size_t>(y) * textureSize.width + x, colours[x])) {
                    projected[x] = 0;
                    if (levels[x] == 170) {
                        levels[x] = 0;
                    }
                }
            }
        }
    }

private:
    // Writes colour only on success; each refusal returns before the assignment.
    bool sample(size_t texel, cv::Vec3b& colour) const {
        const int index = pixelIndex[texel];
        if (index < 0) {
            return false;
        }
        // Projections place pixel centres at halves, while the sampling counts them at whole
        // numbers: a projection of (10.5, 20.5) becomes (10, 20), exactly column 10 of row 20.
        const cv::Point_<float> p = projectedPixels[static_cast<size_t>(index)] - cv::Point_<float>(0.5f, 0.5f);
        if (std::isnan(p.x) || std::isnan(p.y) || !insideImage(p, photoMask)) {
            return false;
        }
        // The mask is read at the nearest pixel, not blended: (10.4, 19.7) looks at column 10, row
        // 20. The bounds test above keeps the rounded position inside the mask.
        if (photoMask.at<unsigned char>(cvRound(p.y), cvRound(p.x)) == 0) {
            return false;
        }
        const cv::Scalar_<double> value = getInterpolatedValue(photo, p);
        if (std::isnan(value[0]) || std::isnan(value[1]) || std::isnan(value[2])) {
            return false;
        }
        // The cast rounds and clamps, so an interpolated 260.3 becomes 255 and -4 becomes 0
        // instead of wrapping round.
        colour = cv::Vec3b(cv::saturate_cast<unsigned char>(value[0]), cv::saturate_cast<unsigned char>(value[1]),
                           cv::saturate_cast<unsigned char>(value[2]));
        return true;
    }

    const cv::Mat& photo;
    const cv::Mat& photoMask;
    const std::vector<cv::Point_<float>>& projectedPixels;
    const cv::Size& textureSize;
    cv::Mat& initialTextureMask;
    cv::Mat& projectedMask;
    cv::Mat& photoTexture;
    const std::vector<int>& pixelIndex;
};

// The eye band of the photo, dilated, read bilinearly at each projected texel.
void carryEyesMask(const cv::Mat& photo, const std::vector<cv::Point_<float>>& landmarks, const cv::Size& textureSize,
                   TextureSynthesisState& state) {
    cv::Mat eyes = cv::Mat::zeros(photo.size(), CV_8UC1);
    fillEyesMask(eyes, landmarks);
    // Two 3x3 passes widen the band by two photo pixels on each side.
    dilate3x3(eyes);
    dilate3x3(eyes);
    state.eyesTextureMask = cv::Mat::zeros(textureSize, CV_8UC1);
    for (int y = 0; y < textureSize.height; ++y) {
        unsigned char* row = state.eyesTextureMask.ptr<unsigned char>(y);
        for (int x = 0; x < textureSize.width; ++x) {
            const int index = state.pixelIndex[static_cast<size_t>(y) * textureSize.width + x];
            // Texels without an index, or with no usable projection below, keep the 0 the mask was
            // created with.
            if (index < 0) {
                continue;
            }
            const cv::Point_<float> p =
                state.projectedPixels[static_cast<size_t>(index)] - cv::Point_<float>(0.5f, 0.5f);
            if (std::isnan(p.x) || std::isnan(p.y) || !insideImage(p, eyes)) {
                continue;
            }
            const int x0 = static_cast<int>(std::floor(p.x)), y0 = static_cast<int>(std::floor(p.y));
            const double fx = p.x - x0, fy = p.y - y0;
            // Weights of the upper left, upper right, lower left and lower right pixels, which add
            // up to 1. For p = (10.25, 20.5) they are 0.375, 0.125, 0.375 and 0.125.
            const double corners[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const int dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1};
            double value = 0.0;
            for (int c = 0; c < 4; ++c) {
                // A zero weight is not read: p may lie on the last row or column.
                if (corners[c] != 0.0) {
                    value += eyes.at<unsigned char>(y0 + dy[c], x0 + dx[c]) * corners[c];
                }
            }
            // The cast cuts off the fraction: with 255 in the right-hand column only, the example
            // weights give 63.75, stored as 63. A weighted mean of bytes cannot leave the byte
            // range.
            row[x] = static_cast<unsigned char>(value);
        }
    }
}

}  // namespace

// Expects the state left by projectTexturePixels for the same texture size. It changes photoMask,
// initialTextureMask and projectedMask in place and frees projectedPixels at the end.
void fillPhotoTexture(const cv::Mat& photo, cv::Mat& photoMask, const std::vector<cv::Point_<float>>& landmarks,
                      cv::Mat& initialTextureMask, const AnimatedFacePipelineParameters& parameters,
                      const std::string& outputFolder, TextureSynthesisState& state) {
    LOG(INFO) << "Filling texture...";
    CHECK(photo.type() == CV_8UC3) << "the photo must be 8-bit three-channel";
    CHECK(photoMask.type() == CV_8UC1 && photoMask.size() == photo.size())
        << "the photo mask must be 8-bit single-channel of the photo's size";
    CHECK(initialTextureMask.type() == CV_8UC1);
    const cv::Size textureSize = initialTextureMask.size();
    CHECK_EQ(state.pixelIndex.size(), static_cast<size_t>(textureSize.area())) << "one index per texel";
    CHECK(state.projectedMask.type() == CV_8UC1 && state.projectedMask.size() == textureSize);
    // Checked once here so that the loops can index projectedPixels without a test of their own.
    // The size is cast to a signed type so that -1, a texel without a projection, passes the
    // comparison.
    for (int index : state.pixelIndex) {
        CHECK_LT(index, static_cast<int64_t>(state.projectedPixels.size())) << "a texel index past its projections";
    }

    // A photo pixel stays usable only if its whole 3x3 neighbourhood was, so texels on the mask's
    // rim are refused. This has to happen before the sampling reads the mask.
    erode3x3(photoMask);
    state.photoTexture = cv::Mat::zeros(textureSize, CV_8UC3);
    cv::parallel_for_(cv::Range(0, textureSize.height),
                      FillTextureBody(photo, photoMask, state.projectedPixels, textureSize, initialTextureMask,
                                      state.projectedMask, state.photoTexture, state.pixelIndex));

    const bool lipsColourSet = isColorSet(parameters.lipsColor);
    // Any one of the four options needs the mask or the estimated lip colour, and both come from
    // this one call.
    if (parameters.withLipsMask || lipsColourSet || parameters.saveLipsColor || parameters.withStrongCartoonishTexture) {
        computeLipsMask(photo, landmarks, textureSize, state.projectedPixels, state.pixelIndex, state.lipsMask,
                        state.estimatedLipsColor);
        if (parameters.withLipsMask && parameters.saveResultFiles) {
            const std::string path = pathJoin(outputFolder, "lips_mask.png");
            CHECK(cv::imwrite(path, state.lipsMask)) << "cannot write " << path;
        }
        if (lipsColourSet) {
            // The shift is wanted minus estimated colour, per channel: 180 wanted and 160
            // estimated gives +20. It applies to the sampled photo, so the filling must be
            // finished.
            recolorTexture(state.photoTexture, state.lipsMask, parameters.lipsColor - state.estimatedLipsColor);
        }
    }
    if (parameters.withSmoothEyelashesTexture) {
        carryEyesMask(photo, landmarks, textureSize, state);
    }
    // Swapping with an empty vector releases the memory, which clear() would not. The lips and eye
    // steps read the projections, so this comes after both; another call needs them computed
    // again.
    std::vector<cv::Point_<float>>().swap(state.projectedPixels);
    LOG(INFO) << "done.";
}

}  // namespace korvilan
