// The camera that the texture-mapping application logged: its 3 x 3 matrix as OpenCV prints
// it over three lines, and its image size four lines after the first.
#include "face/capture_tables/capture_table_parsers.h"

#include "core/geometry/pose_rt.h"
#include "face/capture_tables/line_patterns.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <cstdlib>
#include <vector>

namespace korvilan {

namespace {

const char kLogLocation[] = "texture_mapping_app.cpp";

}  // namespace

// Scans the whole log and overwrites the values at each camera block, so the last one wins. Every
// first row must still be followed by its other two parts, since an incomplete block fails even
// when a complete one came before.
PinholeCamera parseIntrinsics(const std::string& path) {
    std::vector<std::string> lines;
    readLinesInFile(path, lines);
    double fx = 0, fy = 0, cx = 0, cy = 0;
    int width = 0, height = 0;
    bool found = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const capture_tables::LineMatch matchIntrinsicsFirstLine = capture_tables::matchFirstRow(lines[i], kLogLocation);
        if (matchIntrinsicsFirstLine.empty()) continue;
        // A first row ending in "] [500.5, 0, 320;" gives fx 500.5 and cx 320. The groups may hold
        // any text, and atof turns text that starts with no number into 0.
        fx = std::atof(matchIntrinsicsFirstLine.groups[0].c_str());
        cx = std::atof(matchIntrinsicsFirstLine.groups[1].c_str());
        // Lines past the end match nothing.
        const capture_tables::LineMatch matchIntrinsicsSecondLine =
            i + 1 < lines.size() ? capture_tables::matchSecondRow(lines[i + 1]) : capture_tables::LineMatch();
        CHECK(!matchIntrinsicsSecondLine.empty()) << "in line " << i + 2 << " of " << path;
        fy = std::atof(matchIntrinsicsSecondLine.groups[0].c_str());
        cy = std::atof(matchIntrinsicsSecondLine.groups[1].c_str());
        const capture_tables::LineMatch matchImageSize =
            i + 4 < lines.size() ? capture_tables::matchImageSize(lines[i + 4], kLogLocation)
                                 : capture_tables::LineMatch();
        CHECK(!matchImageSize.empty()) << "in line " << i + 5 << " of " << path;
        // The pattern accepts an empty digit group, which atoi reads as 0.
        width = std::atoi(matchImageSize.groups[0].c_str());
        height = std::atoi(matchImageSize.groups[1].c_str());
        found = true;
    }
    LOG(INFO) << "end";
    CHECK(found) << "the log " << path << " holds no camera block";
    // Starts with empty matrices and a size of -1 x -1; the values read from the log are filled in
    // below.
    PinholeCamera camera(cv::Mat(), cv::Mat(), PoseRT(), cv::Size(-1, -1));
    camera.setIntrinsicParameters(fx, fy, cx, cy);
    camera.imageSize = cv::Size(width, height);
    return camera;
}

}  // namespace korvilan
