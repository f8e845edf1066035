// Small files beside the model files: word lists, float matrices as white-space separated
// text, morph poses (words "name=value") and binary hair strands
// (int32 strand count; per strand an int32 point count and x, y, z float32 per point).
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// A named set of blendshape weights.
struct MorphPose {
    std::string name;
    std::map<std::string, float> weights;
};

// Appends every white-space delimited word. False when the file cannot be opened or the
// stream has already failed.
PLENMOR_EXPORT bool loadLinesFromTextFile(const std::string& path, std::vector<std::string>& words);
PLENMOR_EXPORT bool loadLinesFromTextFile(std::istream& stream, std::vector<std::string>& words);

// A rows x cols CV_32FC1 matrix read value by value, row-major, any white space between values.
// Zero or oversized dimensions ("rows > 0 && cols > 0") and a stream that ends or fails before
// the last value ("stream.good()") fail checks.
PLENMOR_EXPORT cv::Mat loadFloatMatFromStream(std::istream& stream, size_t rows, size_t cols);
PLENMOR_EXPORT cv::Mat loadFloatMatFromStream(std::istream& stream, cv::Size size);
// The same from a file ("fin.is_open()" with the path when it does not open).
PLENMOR_EXPORT cv::Mat loadFloatMatFromCSV(const std::string& path, size_t rows, size_t cols);
PLENMOR_EXPORT cv::Mat loadFloatMatFromCSV(const std::string& path, cv::Size size);
// Each value with six significant digits followed by a space, a line feed after each row,
// written beside the file and renamed over it. Only CV_32FC1 with finite values (the reader
// takes no NaN or infinity); those and a file that cannot be written fail a check before the
// old file is touched.
PLENMOR_EXPORT void saveFloatMatToCSV(const std::string& path, const cv::Mat& mat);

// Every "*.txt" file of the folder (sorted) that can be read, as a pose named by its file name.
PLENMOR_EXPORT void loadMorphPosesFromTextFiles(const std::string& folder, std::vector<MorphPose>& poses);
// Reads the file's words into the pose (named by the file name without extension); false,
// with the pose unchanged, when the file cannot be opened.
PLENMOR_EXPORT bool loadMorphPose(const std::string& path, MorphPose& pose);
// Each "key=value" word sets weights[key] = strtof(value); a word without "=" is logged
// ("Invalid line: ") and skipped. Always true.
PLENMOR_EXPORT bool loadMorphPose(std::vector<std::string> words, MorphPose& pose);

namespace morvane {

// Replaces the strands with the file's. A file that cannot be opened is logged at ERROR and
// leaves them unchanged; a negative count or a file shorter than its counts fail checks, also
// leaving them unchanged.
PLENMOR_EXPORT void loadStrands(const std::string& path, std::vector<std::vector<cv::Point3_<float>>>* strands);
// A null list fails "strands != 0". Counts must fit in int32.
PLENMOR_EXPORT void saveStrands(const std::string& path, const std::vector<std::vector<cv::Point3_<float>>>* strands);

}  // namespace morvane
