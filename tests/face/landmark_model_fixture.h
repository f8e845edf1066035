// Landmark models of the test networks written as files, and the paths the file constructor takes.
#pragma once

#include "face/landmarks/danv2_inference.h"
#include "support/face_networks.h"
#include "support/temp_dir.h"

#include <array>
#include <memory>
#include <string>

namespace face_test {

// The six files written into `dir` under the resource file names; their paths in order.
inline std::array<std::string, 6> writeModel(const testing_support::TempDir& dir,
                                             const testing_support::LandmarkModelFiles& files) {
    return {dir.write("danv2_stage1r.bin", files.stage0),     dir.write("danv2_mean_shape1.csv", files.meanShape0),
            dir.write("danv2_config1.json", files.config0),   dir.write("danv2_stage2r.bin", files.stage1),
            dir.write("danv2_mean_shape2.csv", files.meanShape1), dir.write("danv2_config2.json", files.config1)};
}

inline std::unique_ptr<korvilan::DANV2Inference> loadFromFiles(const std::array<std::string, 6>& p) {
    return std::make_unique<korvilan::DANV2Inference>(p[0], p[1], p[2], p[3], p[4], p[5], false);
}

inline std::unique_ptr<korvilan::DANV2Inference> modelOf(const testing_support::LandmarkModelFiles& files) {
    testing_support::TempDir dir;
    return loadFromFiles(writeModel(dir, files));
}

}  // namespace face_test
