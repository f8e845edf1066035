// A synthetic head template: a closed-top head with a neck, in the frame of the reconstructed
// heads (y down, the face towards -z, the axis at x = 0, z = 0.05), with the images a template
// folder holds beside it. Its face order puts a face under each row of the NICP template's
// built-in landmark table where a real face has that landmark.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace demo_resources {

// Which template folder the weights are made for: the head pipeline keeps the neck at the
// template (negative weights); the bust merge picks one of several weight levels; the
// animated-face pipeline textures the faces whose vertices all weigh below 0 (the front).
enum class TemplateKind { head, bust, animatedFace };

struct HeadTemplate {
    std::vector<cv::Point3_<float>> vertices;
    std::vector<std::vector<size_t>> faces;                  // triangles, outward-facing
    std::vector<std::vector<cv::Point_<double>>> uv;         // per corner, pixels of the atlas
    std::vector<float> weights;                              // per vertex
    std::vector<cv::Point3_<float>> landmarks;               // the 68 points the layout aims at
    cv::Mat texture;           // CV_8UC3 atlas
    cv::Mat mask;              // CV_8UC1: 255 face (sampled), 0 elsewhere (inpainted), 85 eyes and unused
    cv::Mat ambientOcclusion;  // CV_8UC3, 255 where nothing is shaded
    cv::Mat skinBlendingMask;  // CV_8UC1: 255 on the face, falling off to 0
    cv::Mat eyes;              // CV_8UC3 eye texture: sclera, iris and pupil around its centre
    cv::Mat eyesMask;          // CV_8UC1 of the atlas' size: 255 on the two eye openings
};

constexpr int kAtlasSize = 2048;
// The head's centre and eye level (metres), for what is made to fit it.
constexpr float kHeadCentreY = -0.07f, kHeadCentreZ = 0.05f, kEyeLevelY = kHeadCentreY + 0.005f;
constexpr float kCrownY = kHeadCentreY - 0.125f;
// The eye centres in the atlas that the eye recolouring draws around (column, row).
const cv::Point kAtlasEyeCentres[2] = {{1724, 1505}, {1375, 1794}};

// The template: 128 columns around, 60 rings from the crown to the neck (15,232 faces).
HeadTemplate makeHeadTemplate(TemplateKind kind);

// The coarser NICP template of the animated-face pipeline, the same surface with 64 columns
// and 56 rings (3,585 vertices, 7,104 faces): its faces ordered for numbering A of the
// current landmark table, which needs more than 6,208 faces and at most kNicpFaceLimit (past
// it the table's absent rows would land on a face). Weights 1, no texture coordinates.
constexpr int kNicpColumns = 64, kNicpRings = 56, kNicpFaceLimit = 7748;
HeadTemplate makeAnimatedFaceNicpTemplate();

}  // namespace demo_resources
