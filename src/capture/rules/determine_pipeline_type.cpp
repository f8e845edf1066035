/*
 * Picks the pipeline from the scanning type, and reads the volume size only for face and full-body
 * scans, where the measured extent overrides the recorded type.
 */
#include "capture/rules/determine_pipeline_type.h"

#include "capture/description/capture_description.h"
#include "capture/description/single_value_files.h"
#include "foundation/check.h"

PipelineType determinePipelineType(const std::string& folder) {
    const ScanningType scanningType = importScanningType(folder);
    LOG(INFO) << "scanning type: " << scanningType2string(scanningType);
    PipelineType pipelineType = PIPELINE_TYPE_UNKNOWN;
    switch (scanningType) {
        case SCANNING_TYPE_UNKNOWN:
        case SCANNING_TYPE_OBJECT:
        case SCANNING_TYPE_ENVIRONMENT:
            // The cast relies on these three enumerators having the same numeric values in both
            // enums.
            pipelineType = static_cast<PipelineType>(scanningType);
            break;
        case SCANNING_TYPE_FACE:
        case SCANNING_TYPE_FULL_BODY: {
            const cv::Vec3f volume = importVolumeSize(folder);
            const float limit = 1.5f;
            // One side suffices and the comparison is strict, so 1.5 by 1.5 by 1.5 stays a face.
            const bool large = volume[0] > limit || volume[1] > limit || volume[2] > limit;
            pipelineType = large ? PIPELINE_TYPE_FULL_BODY : PIPELINE_TYPE_FACE;
            break;
        }
        default:
            LOG(ERROR) << "unknown scanning type";
            break;
    }
    LOG(INFO) << "pipeline type: " << pipelineType2string(pipelineType);
    return pipelineType;
}
