// A whole capture moved between a capture folder and memory in one call.
#pragma once

#include "capture/import/tod_base_importer.h"
#include "capture/names/capture_filenames.h"
#include "core/geometry/articulated_pose.h"
#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Loads positions of the frame list in parallel; each position writes only its own elements of
// the pre-sized outputs (null: not wanted) and its flag, 255 before and 0 when any read of it
// failed. No exception leaves the body.
class LoadDataLoopBody : public cv::ParallelLoopBody {
public:
    LoadDataLoopBody(const TODBaseImporter* importer, const std::vector<int>* indices, std::vector<cv::Mat>* images,
                     std::vector<cv::Mat>* depths, std::vector<cv::Mat>* masks_object,
                     std::vector<cv::Mat>* masks_supportPlane, std::vector<Pose>* poses,
                     std::vector<cv::Mat>* normals, std::vector<unsigned char>* isImportSuccessful);
    ~LoadDataLoopBody() override;
    void operator()(const cv::Range& range) const override;

private:
    const TODBaseImporter* importer;
    const std::vector<int>* indices;
    std::vector<cv::Mat>* images;
    std::vector<cv::Mat>* depths;
    std::vector<cv::Mat>* masks_object;
    std::vector<cv::Mat>* masks_supportPlane;
    std::vector<Pose>* poses;
    std::vector<cv::Mat>* normals;
    std::vector<unsigned char>* isImportSuccessful;
};

// Reads each item whose pointer is not null. Per-frame items and `testIndices` need the frame
// list (testImages.txt, else the pose files' numbers), which must not be empty; element p of
// every list belongs to frame testIndices[p]. Depth comes as CV_32FC1 metres. Frames load in
// parallel; when any frame failed, the call fails the assertion
// "countNonZero(Mat(isImportSuccessful)) == testIndices.size()" after all were tried, the lists
// holding what was loaded. `face` comes from the first top-level node of the face file (four
// numbers, else (0, 0, 0, 0)); a face file that does not open is logged and leaves it.
PLENMOR_EXPORT void importDataset(const std::string& datasetFolder, PinholeCamera* bgrCamera,
                                  PinholeCamera* depthCamera, PoseRT* extrinsics, std::vector<cv::Mat>* images,
                                  std::vector<cv::Mat>* depths, std::vector<cv::Mat>* masks_object,
                                  std::vector<cv::Mat>* masks_supportPlane, std::vector<Pose>* poses,
                                  cv::Vec4f* planeCoeffs, std::vector<int>* testIndices,
                                  std::vector<cv::Mat>* normals, cv::Rect* face,
                                  const TODBaseImporterParams& params = TODBaseImporterParams());

// Writes each item whose pointer is not null into the folder (created with its parents) in the
// layout importDataset reads: frame i under number testIndices[i] (i without them), four-channel
// images converted from RGBA to BGR, depth from float metres to 16-bit millimetres (NaN: 0),
// testImages.txt listing the numbers when there are frames. Lists of different lengths fail
// before anything is written. A file that cannot be written, or a target that is no regular
// file (a FIFO would block), raises cv::Exception (the camera and pose writers of core raise
// their own errors); files already written stay.
PLENMOR_EXPORT void exportDataset(const std::string& datasetFolder, const PinholeCamera* bgrCamera,
                                  const PinholeCamera* depthCamera, const PoseRT* extrinsics,
                                  const std::vector<cv::Mat>* rgbaImages, const std::vector<cv::Mat>* depths,
                                  const std::vector<cv::Mat>* masks_object,
                                  const std::vector<cv::Mat>* masks_supportPlane,
                                  const std::vector<Pose>* poses_cam2global, const cv::Vec4f* planeCoeffs,
                                  std::vector<int>* testIndices, const cv::Rect* face,
                                  const TODBaseImporterParams& params = TODBaseImporterParams());
