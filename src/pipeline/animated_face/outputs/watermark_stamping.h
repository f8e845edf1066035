// Watermarks of the templates onto the final texture.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

// No names: one watermark from templatesFolder/"watermarks"; otherwise one per name, in order,
// from templatesFolder/"watermarks"/<name>. A name that would leave the watermarks folder
// fails a check before anything is stamped. See addWatermark for the folder's contents.
void stampWatermarks(cv::Mat& texture, const std::string& templatesFolder, const std::vector<std::string>& names);

}  // namespace korvilan
