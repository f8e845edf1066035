// The avatar and haircut results held by the interface state, in the flat form the getters
// hand out.
#pragma once

#include "pipeline/pipeline_records.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace plenmor {

// x, y, z of each vertex in order.
void fillVertices(std::vector<float>& out, const std::vector<cv::Point3_<float>>& vertices);
// The first three indices of each face as 32-bit signed integers. A face of fewer than three
// indices, or an index past that range, fails a check.
void fillFaces(std::vector<int32_t>& out, const std::vector<std::vector<size_t>>& faces);
// u and v of the first, second and third corner of each face. A face of fewer than three
// corners fails a check.
void fillUvMapping(std::vector<double>& out, const std::vector<std::vector<cv::Point_<double>>>& uvMapping);
// The same with u multiplied by `uScale` and v by `vScale`.
void fillUvMapping(std::vector<double>& out, const std::vector<std::vector<cv::Point_<double>>>& uvMapping,
                   double uScale, double vScale);

// The texture as the texture getters hand it out: one continuous block of 8-bit samples. An
// image that already is one is shared; a region is copied; 16-bit samples keep their high
// byte range (divided by 257), other depths are converted with saturation.
cv::Mat continuous8BitTexture(const cv::Mat& texture);

// Makes `data` the avatar the state holds: its arrays, texture, haircut map and model
// description (the ones held before end up in `data`). The cached haircut is dropped, since
// it belonged to the avatar held before. The flat arrays are built before anything changes,
// so an exception leaves the state as it was. With `toPixels` the normalised coordinates of
// the record are handed out in pixels of its texture (u times its width, v times its height).
void handleAvatarModelResult(korvilan::AvatarData& data, bool toPixels = false);

}  // namespace plenmor
