#include "pipeline/head_pipeline/finish_head_pipeline_run.h"

#include "pipeline/head_pipeline/avatar_output_folder.h"
#include "pipeline/head_pipeline/bust_template_merge.h"
#include "pipeline/head_pipeline/eye_texture_stage.h"
#include "pipeline/head_pipeline/fit_head_template_stage.h"
#include "pipeline/head_pipeline/haircut_and_blendshape_stage.h"
#include "pipeline/head_pipeline/head_pipeline_finish_state.h"
#include "pipeline/head_pipeline/head_texturing_stage.h"

namespace korvilan {

int finishHeadPipelineRun(HeadPipelineRun& run) {
    checkAvatarMeshFormat(run.parameters);
    const HeadPipelineInternalParameters& ip = run.internalParameters;
    HeadPipelineFinishState state;
    if (run.templateFittingCondition) {
        fitHeadTemplateStage(run, state);
        run.report(0.65f);
        if (ip.fitHeadTemplate) {
            textureHeadTemplateStage(run, state);
            run.report(0.72f);
            regularizeHeadStage(run, state);
        } else if (ip.mergeBustTemplate) {
            mergeBustTemplateStage(run, state);
        }
        run.report(0.74f);
        eyeTextureStage(run);
        run.report(0.75f);
        transformHaircutsStage(run, state);
        run.report(0.8f);
        blendshapeStage(run, state);
    }
    run.report(0.85f);
    if (!ip.fitHeadTemplate && !ip.mergeBustTemplate) moveBustToViewingFrame(run, state);
    generatedHaircutStage(run, state);
    run.report(0.94f);
    writeAvatarOutputs(run, state);
    run.report(0.95f);
    writeModelDescription(run);
    run.report(1.f);
    return 0;
}

}  // namespace korvilan
