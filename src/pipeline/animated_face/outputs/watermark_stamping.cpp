#include "pipeline/animated_face/outputs/watermark_stamping.h"

#include "core/params/resource_names.h"
#include "foundation/file_system.h"
#include "foundation/safe_path.h"
#include "texturing/watermark/watermark.h"

namespace korvilan {

void stampWatermarks(cv::Mat& texture, const std::string& templatesFolder, const std::vector<std::string>& names) {
    const std::string folder = pathJoin(templatesFolder, resourceNames::watermarksFolder);
    if (names.empty()) {
        addWatermark(texture, folder);
        return;
    }
    // Every name is checked before the first stamp, so a bad list changes nothing.
    std::vector<std::string> folders;
    for (const std::string& name : names) folders.push_back(safePathJoin(folder, name));
    for (const std::string& watermark : folders) addWatermark(texture, watermark);
}

}  // namespace korvilan
