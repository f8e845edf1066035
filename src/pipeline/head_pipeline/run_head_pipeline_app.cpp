/*
 * Drives an avatar run from the input photo to a first mesh with its colours, then hands the run
 * to finishHeadPipelineRun. Control is one straight line: photo, face crop, hair colour, network
 * prediction, choice of bald or haired head, mesh, eye and skin colours. The stages share a
 * HeadPipelineRun, and later ones read flags and images that earlier ones left there, so their
 * order matters. Expected failures come back as status codes, while failed checks and cancels
 * leave as exceptions. A generated haircut is started as a task that uses the same run while the
 * main line goes on.
 */
#include "pipeline/head_pipeline/run_head_pipeline_app.h"

#include "core/image/pyramidal_resize.h"
#include "core/params/parameter_json.h"
#include "core/params/resource_names.h"
#include "face/hair/hair_colors.h"
#include "face/landmarks/canonical_landmarks.h"
#include "face/photo/image_roi.h"
#include "face/photo/photo_landmarks.h"
#include "foundation/cancel.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"
#include "foundation/safe_path.h"
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"
#include "pipeline/haircut/generated_haircut.h"
#include "pipeline/head_pipeline/bust_plane_cut.h"
#include "pipeline/head_pipeline/avatar_output_folder.h"
#include "pipeline/head_pipeline/finish_head_pipeline_run.h"
#include "pipeline/head_pipeline/head_network_step.h"
#include "pipeline/head_pipeline/head_pipeline_run.h"
#include "texturing/colours/colour_estimation.h"
#include "texturing/watermark/watermark.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvilan {

namespace {

constexpr int kPhotoSmallerSide = 960;

// `start` must be a cv::getTickCount() value, since ticks are divided by OpenCV's own frequency.
double secondsSince(int64_t start) { return double(cv::getTickCount() - start) / cv::getTickFrequency(); }

// The photo as 8-bit BGR: a BGR one shared, grey and BGRA converted; empty for anything else
// (logged).
cv::Mat memoryPhotoAsBgr(const cv::Mat& image) {
    // An n-dimensional array has rows and cols of -1, which the scaling would take for a side.
    if (image.dims != 2) {
        LOG(ERROR) << "Unsupported photo: an array of " << image.dims << " dimensions (an image has 2)";
        return cv::Mat();
    }
    cv::Mat bgr;
    switch (image.type()) {
        case CV_8UC3:
            return image;
        case CV_8UC1:
            cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
            return bgr;
        case CV_8UC4:
            cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
            return bgr;
        default:
            LOG(ERROR) << "Unsupported photo type: " << cv::typeToString(image.type())
                       << " (8-bit grey, BGR or BGRA expected)";
            return cv::Mat();
    }
}

// 13 (and an error log) when no photo can be had, else 0 with `photo` set.
int obtainPhoto(const InputImageData& input, cv::Mat& photo) {
    if (input.image.data && input.image.total() > 0) {
        // An in-memory photo of an unsupported kind ends the run with 13; the path is not tried in
        // its place.
        photo = memoryPhotoAsBgr(input.image);
        return photo.empty() ? 13 : 0;
    }
    if (!input.pathW.empty()) {
        LOG(ERROR) << "Wide-characters names are allowed only on Windows platform.";
        return 13;
    }
    photo = readImageFile(input.path, cv::IMREAD_COLOR);
    if (photo.empty()) {
        LOG(ERROR) << "Empty image: " << input.path;
        return 13;
    }
    return 0;
}

// Scales the photo to a smaller side of 960; 13 (logged) when the result would exceed the
// bound on its larger side, which an extreme aspect ratio would otherwise turn into a
// multi-gigabyte image.
int scalePhoto(cv::Mat& photo) {
    const int smaller = std::min(photo.rows, photo.cols);
    if (smaller == kPhotoSmallerSide) return 0;
    // Needs a non-empty photo, which obtainPhoto ensures, or this would divide by zero. A 3000 x
    // 4000 photo gets 960 / 3000 = 0.32 and becomes 960 x 1280. One of 500 x 5000 gets 1.92, so
    // its larger side would be 9600, above 8192, and it is refused before the resize allocates
    // anything.
    const float factor = float(kPhotoSmallerSide) / float(smaller);
    const double larger = double(std::max(photo.rows, photo.cols)) * double(factor);
    if (larger > double(kMaxScaledPhotoSide)) {
        LOG(ERROR) << "The photo of " << photo.cols << " x " << photo.rows << " pixels would be scaled to a side of "
                   << larger << " pixels, above " << kMaxScaledPhotoSide;
        return 13;
    }
    photo = resizeImagePyramidal(photo, cv::Size(0, 0), factor, factor, cv::INTER_CUBIC);
    return 0;
}

// The face stage: every failure is "no face" (26); its check has already been logged. A
// cancel is not a failure of the face stage and passes on.
bool findFaceAndCrop(HeadPipelineRun& run) {
    const cv::Size cropSize = run.parameters.cylinderPipelineParameters.roiImageSize;
    try {
        const int64_t start = cv::getTickCount();
        // Fills run.landmarks in the pixels of the scaled photo, so scalePhoto has to run first;
        // the colour estimates and classifiers later use the same photo and landmarks together.
        rawImage2landmarksForAvatar(run.photo, *run.faceDetector, *run.landmarkNetwork, run.landmarks, nullptr,
                                    nullptr, 1.0f);
        const std::vector<cv::Point2f>& detectedLandmarks2d = run.landmarks;
        CHECK(!detectedLandmarks2d.empty()) << "face is not found";
        // The canonical landmarks are requested for the same size as the crop, so image2roi can
        // match the detected points to them within one frame.
        const cv::Mat canonical = getCanonicLandmarks_head(cropSize);
        run.faceCrop = image2roi(run.photo, run.landmarks, canonical, nullptr, nullptr, nullptr, cropSize);
        LOG(INFO) << "from image 2 roi time: " << secondsSince(start) << "s";
        return true;
    } catch (const CancelException&) {
        // This handler has to stand before the catch-all, which would otherwise turn a cancel into
        // result 26.
        throw;
    } catch (...) {
        return false;
    }
}

// Splits the requested names by how they are handled: the generated haircut becomes a flag that
// later starts its own task, the others are kept as a list that also forces template fitting.
// Without a separate hair mesh both stay untouched, so the requested names have no effect.
void requestHaircuts(HeadPipelineRun& run) {
    if (!run.internalParameters.separateHairMesh) return;
    for (const std::string& name : run.parameters.haircuts) {
        if (name == resourceNames::generatedHaircutId) {
            run.generatedHaircutRequested = true;
        } else {
            run.otherHaircutNames.push_back(name);
        }
    }
}

// Must follow requestHaircuts, because it reads the generated-haircut flag and may clear it. The
// estimate is made when a generated haircut, the description or a head with merged hair needs it;
// otherwise run.hairColor and run.hairNotFound keep their values.
void estimateHairColor(HeadPipelineRun& run) {
    const HeadPipelineParameters& p = run.parameters;
    if (!(run.generatedHaircutRequested || p.modelInfoHairColor || !run.internalParameters.separateHairMesh)) return;
    run.hairColor = computeHairColor(run.photo, run.landmarks);
    const cv::Scalar& c = run.hairColor;
    const double norm = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    // A negative first channel or a norm below 1 means no hair was found. For example (0, 0, 0)
    // has norm 0 and is rejected, while (12, 20, 31) has norm of about 38.8 and is kept.
    if (c[0] >= 0 && norm >= 1.0) return;
    run.hairNotFound = true;
    // The brows' colour replaces the rejected estimate only when the description asks for a hair
    // colour.
    if (p.modelInfoHairColor) run.hairColor = estimateBrowsColor(run.photo, run.landmarks);
    // With no hair there is nothing to generate, and clearing the flag also lets the hair
    // predictions be freed after the network step.
    run.generatedHaircutRequested = false;
}

// The hair texture where the mask says hair, the bald one elsewhere.
cv::Mat blendHairTexture(const cv::Mat& hair, const cv::Mat& bald, const cv::Mat& mask) {
    // Only sizes are checked here. The typed row pointers below also rely on 8-bit three-channel
    // textures and a float mask, which the caller checks after the network step.
    CHECK(mask.size() == bald.size() && hair.size() == bald.size());
    cv::Mat out(bald.size(), CV_8UC3);
    for (int r = 0; r < out.rows; ++r) {
        const cv::Vec3b* h = hair.ptr<cv::Vec3b>(r);
        const cv::Vec3b* b = bald.ptr<cv::Vec3b>(r);
        const float* m = mask.ptr<float>(r);
        cv::Vec3b* o = out.ptr<cv::Vec3b>(r);
        for (int c = 0; c < out.cols; ++c) {
            // The mask is a network output, so weights outside 0..1 are clamped to keep the mix
            // between the two colours.
            const float a = std::min(std::max(m[c], 0.f), 1.f);
            for (int k = 0; k < 3; ++k) {
                // With hair 200, bald 100 and weight 0.25 this is 50 + 75 = 125. In the default
                // rounding mode halves go to the even number, so 10.5 becomes 10.
                const float value = float(h[c][k]) * a + float(b[c][k]) * (1.f - a);
                o[c][k] = cv::saturate_cast<uchar>(std::nearbyint(value));
            }
        }
    }
    return out;
}

}  // namespace

int runHeadPipelineApp(DnnManager& /*dnnManager*/, const InputImageData& input,
                       const HeadPipelineParameters& parameters, const std::string& outputFolder,
                       const std::string& inferenceServer, std::function<void(float)> progress,
                       AvatarData* result) {
    // Refused before anything runs: the writers would leave a folder without mesh or texture.
    checkAvatarMeshFormat(parameters);
    HeadPipelineRun run(parameters, outputFolder, std::move(progress), result);
    const CylinderPipelineParameters& cylinder = parameters.cylinderPipelineParameters;
    run.report(0.f);

    if (const int status = obtainPhoto(input, run.photo)) return status;
    if (run.writeFiles) {
        // The folder is created only once a photo has been obtained, so a missing or unreadable
        // photo leaves no new folder behind. The check that follows catches a failed creation.
        if (!doesDirectoryExist(outputFolder)) makeDirectoryWithParents(outputFolder);
        CHECK(doesDirectoryExist(outputFolder));
    }
    run.templateFolder = pathJoin(resourceNames::templatesFolder, headPipelineSubtype2string(parameters.pipelineSubtype));
    if (const int status = scalePhoto(run.photo)) return status;
    run.report(0.01f);

    int64_t start = cv::getTickCount();
    run.landmarkNetwork = std::make_unique<DANV2Inference>();
    run.faceDetector = std::make_unique<FaceDetectorCNN>();
    LOG(INFO) << "constructors time: " << secondsSince(start) << "s";
    run.report(0.02f);

    if (!findFaceAndCrop(run)) return 26;
    run.report(0.03f);

    const HeadPipelineInternalParameters& internal = run.internalParameters;
    requestHaircuts(run);
    // Reads the list filled by requestHaircuts, so it cannot move above that call.
    run.templateFittingCondition =
        internal.fitHeadTemplate || internal.mergeBustTemplate || !run.otherHaircutNames.empty();
    estimateHairColor(run);
    // A colour set in the parameters takes precedence for the network input only; run.hairColor is
    // left as estimated.
    const cv::Scalar networkColor = isColorSet(parameters.hairColor) ? cv::Scalar(parameters.hairColor) : run.hairColor;
    run.report(0.05f);

    start = cv::getTickCount();
    cv::Mat predictedBaldTexture;
    const int status = runHeadNetworkStep(run.faceCrop, networkColor, run.predictedHairTexture,
                                          run.predictedFullGeometry, predictedBaldTexture, run.predictedBaldGeometry,
                                          run.predictedHairMask, cylinder.cylinderWithHatGeometryImageSize,
                                          outputFolder, inferenceServer);
    if (status != 0) return status;
    const cv::Size textureSize = cylinder.cylinderWithHatTextureImageSize;
    const cv::Size geometrySize = cylinder.cylinderWithHatGeometryImageSize;
    // The code below reads these images through typed pointers and combines them pixel by pixel,
    // so a wrong size or type must stop the run here.
    CHECK(run.predictedHairTexture.size() == textureSize);
    CHECK(run.predictedFullGeometry.size() == geometrySize);
    CHECK(predictedBaldTexture.size() == textureSize);
    CHECK(run.predictedBaldGeometry.size() == geometrySize);
    CHECK(run.predictedHairMask.size() == textureSize);
    CHECK(run.predictedHairTexture.type() == CV_8UC3);
    CHECK(run.predictedFullGeometry.type() == CV_32FC1);
    CHECK(predictedBaldTexture.type() == CV_8UC3);
    CHECK(run.predictedBaldGeometry.type() == CV_32FC1);
    CHECK(run.predictedHairMask.type() == CV_32FC1);
    // Both geometries are scaled by the same factor, 0.9 becoming 0.3, so they stay comparable
    // with each other. This has to precede the choice of headGeometry and the haircut task, which
    // both use the scaled values.
    run.predictedFullGeometry.convertTo(run.predictedFullGeometry, CV_32F, 1.0 / 3.0);
    run.predictedBaldGeometry.convertTo(run.predictedBaldGeometry, CV_32F, 1.0 / 3.0);
    LOG(INFO) << "dl time with overhead: " << secondsSince(start) << "s";
    run.report(0.5f);

    cv::Mat headGeometry, headTexture;
    // The bald head is used when hair is a mesh of its own or none was found; otherwise hair is
    // merged into the head.
    if (run.hairNotFound || internal.separateHairMesh) {
        headGeometry = run.predictedBaldGeometry;
        headTexture = predictedBaldTexture;
        // The generated haircut still needs the hair predictions; without it they are released
        // early to save memory.
        if (!run.generatedHaircutRequested) {
            run.predictedHairTexture.release();
            run.predictedFullGeometry.release();
            run.predictedHairMask.release();
        }
    } else {
        headGeometry = run.predictedFullGeometry;
        // All predictions can go after this blend: requestHaircuts sets the generated-haircut flag
        // only for a separate hair mesh, so no task will need them in this branch.
        headTexture = blendHairTexture(run.predictedHairTexture, predictedBaldTexture, run.predictedHairMask);
        run.predictedHairTexture.release();
        run.predictedFullGeometry.release();
        run.predictedBaldGeometry.release();
        run.predictedHairMask.release();
    }
    // In the bald case headTexture shares this buffer, and cv::Mat's reference count keeps the
    // pixels alive.
    predictedBaldTexture.release();
    run.report(0.51f);

    // The marks go onto the texture before reconstruction, so the mesh built next receives them.
    if (parameters.withWatermarks) {
        // The names come from the request: each must stay below "watermarks".
        if (parameters.watermarks.empty()) {
            addWatermark(headTexture, resourceNames::watermarksFolder);
        } else {
            for (const std::string& name : parameters.watermarks)
                addWatermark(headTexture, safePathJoin(resourceNames::watermarksFolder, name));
        }
    }
    run.report(0.52f);

    // A mesh meant for template fitting is built with no practical face limit and without the
    // Poisson option. A mesh used directly follows the caller's choices for both.
    if (internal.fitHeadTemplate) {
        reconstructMesh(headTexture, headGeometry, run.mesh, &run.capPoint, &run.textureRectangle, cylinder, false,
                        false, false, std::numeric_limits<size_t>::max());
    } else {
        reconstructMesh(headTexture, headGeometry, run.mesh, &run.capPoint, &run.textureRectangle, cylinder, true,
                        true, parameters.usePoissonReconstruction, parameters.maxMeshFaces);
    }
    // Drops only this reference: in the bald case run.predictedBaldGeometry still holds the data
    // for the haircut task.
    headGeometry.release();
    headTexture.release();
    run.report(0.53f);

    if (run.generatedHaircutRequested) {
        // The task captures the run by reference, so the run must outlive it, and the predictions
        // passed here must not be released or changed until it has ended. The head mesh is not
        // among its arguments, which is why the main line can go on editing it.
        run.haircutTask.start([&run] {
            generateHaircut(run.predictedHairTexture, run.predictedHairMask, run.predictedFullGeometry,
                            run.predictedBaldGeometry, run.parameters, run.haircutMesh);
        });
    }
    if (!internal.fitHeadTemplate) {
        // The cut comes first because the bend needs the height it returns. Both apply only to a
        // directly used mesh; a fitted head skips them.
        run.bustCutHeight = cutBustBottom(run.mesh, float(cylinder.sideTopY), run.capPoint);
        if (parameters.curvedBottom && !run.mesh.vertices.empty()) bendBustBottom(run.mesh.vertices, run.bustCutHeight);
    }
    run.report(0.54f);

    // Parametric eyes need both the caller's request and the subtype's permission. The eye colours
    // are computed for them or for the description, and stay untouched if neither wants them.
    run.parametricEyes = parameters.parametricEyesTexture && internal.parametricEyesAllowed;
    if (run.parametricEyes || parameters.modelInfoEyeScleraColor || parameters.modelInfoEyeIrisColor)
        computeEyeColors(run.photo, run.landmarks, &run.irisColor, &run.scleraColor);
    if (parameters.modelInfoSkinColor || internal.recolorTemplateSkin) {
        cv::Mat skinMask;
        // The mask is a required output of the call and is dropped afterwards; only the colour is
        // kept.
        run.skinColor = computeSkinColor(run.photo, nullptr, skinMask);
    }
    run.report(0.55f);

    // The status of the finishing stage becomes the result of the whole run.
    return finishHeadPipelineRun(run);
}

int runHeadPipelineApp(DnnManager& dnnManager, const InputImageData& input, const std::string& parametersPath,
                       const std::string& outputFolder, const std::string& inferenceServer,
                       std::function<void(float)> progress, AvatarData* result) {
    const HeadPipelineParameters parameters(parametersPath);
    return runHeadPipelineApp(dnnManager, input, parameters, outputFolder, inferenceServer, progress, result);
}

}  // namespace korvilan
