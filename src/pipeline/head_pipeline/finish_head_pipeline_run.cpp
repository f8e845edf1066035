#include "pipeline/head_pipeline/finish_head_pipeline_run.h"

#include "fitting/deformation/shared_factorisations.h"
#include "pipeline/head_pipeline/avatar_output_folder.h"
#include "pipeline/head_pipeline/bust_template_merge.h"
#include "pipeline/head_pipeline/eye_texture_stage.h"
#include "pipeline/head_pipeline/fit_head_template_stage.h"
#include "pipeline/head_pipeline/haircut_and_blendshape_stage.h"
#include "pipeline/head_pipeline/head_pipeline_finish_state.h"
#include "pipeline/head_pipeline/head_texturing_stage.h"

#include <future>

namespace korvilan {

int finishHeadPipelineRun(HeadPipelineRun& run) {
    checkAvatarMeshFormat(run.parameters);
    const HeadPipelineInternalParameters& ip = run.internalParameters;
    // The haircuts and each blendshape set of one template factorise one field matrix.
    const fitting_detail::SharedFactorisationScope sharedFactorisations;
    HeadPipelineFinishState state;
    // Destroyed (waited for) before the scope and the state.
    std::future<void> headField, generatedHaircut;
    if (run.templateFittingCondition) {
        fitHeadTemplateStage(run, state);
        run.report(0.65f);
        headField = prefactoriseHeadFieldStage(run, state);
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
        // On a head nothing after this changes run.mesh, and the resource haircuts and the
        // blendshapes only read it: the generated haircut is finished beside them.
        if (ip.fitHeadTemplate && run.generatedHaircutRequested) {
            generatedHaircut = std::async(std::launch::async, [&run, &state] { generatedHaircutStage(run, state); });
        }
        transformHaircutsStage(run, state);
        run.report(0.8f);
        blendshapeStage(run, state);
    }
    run.report(0.85f);
    if (!ip.fitHeadTemplate && !ip.mergeBustTemplate) moveBustToViewingFrame(run, state);
    if (generatedHaircut.valid()) {
        generatedHaircut.get();
    } else {
        generatedHaircutStage(run, state);
    }
    run.report(0.94f);
    writeAvatarOutputs(run, state);
    run.report(0.95f);
    writeModelDescription(run);
    run.report(1.f);
    return 0;
}

}  // namespace korvilan
