// The single-value OpenCV file storages of a capture folder: the scanned volume's size
// (volume_size.yml), the on-line face rectangle (online_face.yml) and the support-plane
// coefficients (planeCoeffs.yml). A storage that does not parse raises OpenCV's parse error.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>

// "volume_size": a real v gives (v, v, v), a sequence of three (x, y, z), a sequence of another
// count (0, 0, 0). A file that does not open logs "Cannot import volume size", any other form
// "unknown format of volume size", both at ERROR, and give (1, 1, 1).
PLENMOR_EXPORT cv::Vec3f importVolumeSizeFromFilename(const std::string& path);
// The same from folder/volume_size.yml (the bare name for an empty folder).
PLENMOR_EXPORT cv::Vec3f importVolumeSize(const std::string& folder);
// "volume_size" as a flow sequence of three floats; a file that does not open, or a path that
// is neither missing nor a regular file (a FIFO would block), writes nothing and gives false.
PLENMOR_EXPORT bool exportVolumeSize(const std::string& path, const cv::Vec3f& volumeSize);

// "face" of folder/online_face.yml (the bare name for an empty folder): four numbers x, y,
// width, height; any other form (0, 0, 0, 0). A file that does not open logs "Cannot import
// online face from " and the path at ERROR.
PLENMOR_EXPORT cv::Rect importOnlineFace(const std::string& folder);

namespace field {

// Plane coefficients from the first top-level node, whatever its key: a sequence of four
// numbers, another count giving (0, 0, 0, 0), or a one-channel matrix of four elements in one
// row or column (converted to float; another matrix fails an assertion). Anything else logs
// "unknown format of plane coeffs" at ERROR and leaves `value`. A file that does not open
// fails the check "fs.isOpened()" with "cannot open the file: " and the path.
PLENMOR_EXPORT void read(const std::string& fileName, cv::Vec4f& value);

}  // namespace field
