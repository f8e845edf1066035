// Developer tools beside the face networks: a face mask from a segmentation network through
// the network manager, its GrabCut refinement, morphable-model parameters from an external
// predictor program, and point and normal images of a generated depth image.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "nn/manager/dnn_manager.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

struct PLENMOR_EXPORT SegmentationParams {
    float roiScale = 4.0f;        // side of the square region in units of the landmarks' spread
    int networkInputSize = 256;   // side the region is scaled to for the network
    std::string serverAddress;    // put into the network call's configuration
    int outputHeight = 512;       // rows of the returned photo
    cv::Scalar backgroundColor = cv::Scalar(255, 255, 255);  // painted over the background
};

struct PLENMOR_EXPORT MorphableGeometryParams {
    cv::Size geometryRoiSize = cv::Size(256, 256);  // size of the image the predictor receives
    std::string inputImageName = "input.png";       // its file name in the work folder
    std::string scriptFolder;                       // sub-folder of the model folder
    std::string scriptName;                         // the file the launcher runs
    std::string networkFileName;                    // the network, in the model folder
    cv::Scalar borderColor = cv::Scalar(0, 0, 0);   // horizontal padding
    int waitSeconds = 0;                            // pause before and after the run
    std::string launcher;                           // program that runs the predictor file
};

// The face mask of an 8-bit BGR photo at its own size (`faceMask`, CV_8UC1), and the photo
// scaled to `outputHeight` rows with pixels outside the mask painted `backgroundColor`. The
// region is the square of side round(spread * roiScale) about the landmarks' mean, the spread
// being the fourth root of their covariance's determinant; the manager's model
// "segmentation" marks the face in it, scaled to `networkInputSize`, from a float BGR input
// in [0, 1]. Fewer than two landmarks, non-finite ones, a region of no pixel, one that misses
// the photo or leaves it by more than kMaxBorderInPhotoSides photo sides, and an empty
// network output fail checks.
PLENMOR_EXPORT void segmentFace(korvilan::DnnManager& manager, const cv::Mat& image,
                                const std::vector<cv::Point_<float>>& landmarks, cv::Mat& segmentedImage,
                                cv::Mat& faceMask, const SegmentationParams& params);

// `mask` (CV_8UC1 of the photo's size) refined by GrabCut on the 8-bit BGR photo: its
// erosion is sure face, its dilation probable background, the rest background; 255 where
// GrabCut ends on face. A mask without face gives OpenCV's exception.
PLENMOR_EXPORT void postProcessSegmentation(const cv::Mat& image, cv::Mat& mask);

// The image padded left and right (in `borderColor`) to `geometryRoiSize` and written to
// workFolder/inputImageName; then `launcher` (looked up on PATH when it holds no "/") is
// started without a shell with the one argument modelFolder/scriptFolder/scriptName and our
// environment plus network_file (modelFolder/networkFileName), input_image and out_file
// (workFolder/"pca_coeffs.csv"), and waited for. `parameters` receives the file it wrote
// (loadParameters). A stale output file is removed first; a launcher that cannot start, is
// killed or exits non-zero, an image wider or of another height than the size, and names
// with a ".." piece fail checks. The float and matrix arguments are not read. Two calls must
// not share a work folder at once.
PLENMOR_EXPORT void predictMorphableParameters(const std::string& modelFolder, const std::string& workFolder,
                                               const cv::Mat& image, cv::Mat& parameters,
                                               const MorphableGeometryParams& params, float, float, float,
                                               const cv::Mat&);

// The white-space separated numbers of the file, up to the first that is not one, as an
// n x 1 CV_32F column ("fin.is_open()" fails when it cannot be opened).
PLENMOR_EXPORT void loadParameters(const std::string& path, cv::Mat& parameters);

// The 3-D point of every pixel of `depth` (CV_32F metres or CV_16U millimetres, the camera's
// image size) into `points`, and their normals by the spherical-range-image method (window 3)
// into `normals`; null outputs are not wanted. An empty depth image or one of another size
// than the camera's fails a check.
PLENMOR_EXPORT void reconstructGeneratedPointCloud(PinholeCamera camera, const cv::Mat& depth, cv::Mat* points,
                                                   cv::Mat* normals);
