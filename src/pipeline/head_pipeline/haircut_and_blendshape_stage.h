// The requested resource haircuts carried onto the finished head or bust, the requested
// blendshape sets, and the generated haircut brought into the avatar's frame.
#pragma once

#include "pipeline/head_pipeline/head_pipeline_finish_state.h"
#include "pipeline/head_pipeline/head_pipeline_run.h"

#include <future>
#include <string>

namespace korvilan {

// The folder a run's writers get: the output folder, or the empty one when no files are
// written (output mode 2), so that none of them can write anywhere.
std::string runWriteFolder(const HeadPipelineRun& run);

// After 0.65 on a head: starts the factorisation of the transform field that the resource
// haircuts and the blendshape sets of the run's template share, on a thread of its own, so that
// it runs beside the texturing. It only helps inside a fitting_detail::SharedFactorisationScope
// that outlives the future; a later stage whose matrix turns out different factorises its own.
// Failures are left to those stages. An invalid future when neither is asked for.
std::future<void> prefactoriseHeadFieldStage(const HeadPipelineRun& run, const HeadPipelineFinishState& state);

// After 0.75, when resource haircuts are requested: transformHairsFast onto run.mesh (head) or
// state.alignedTemplateMesh (bust), from "template_haircuts.ply" when the subtype says so.
// Fills state.haircutNames and state.haircutFiles; the result's haircut map when filled.
void transformHaircutsStage(HeadPipelineRun& run, HeadPipelineFinishState& state);

// After 0.8: each requested set ("blendshapes"/<name>, a name that cannot leave its folder)
// made for the avatar, saved below the output folder and moved into the result. A set whose
// making or saving fails is logged ("Can't create blendshapes set from folder: ...") and
// skipped; a set larger than the run's mesh fails the run. Writes "blendshapes.json" when a
// set succeeded and files are written (a file that cannot be written fails the run).
void blendshapeStage(HeadPipelineRun& run, HeadPipelineFinishState& state);

// After 0.85, when the generated haircut is asked: joins the haircut task, releases the hair
// images and moves the haircut onto the final head. An empty haircut (no face left after the
// transparent ones) is logged and dropped: the run then has no generated haircut.
void generatedHaircutStage(HeadPipelineRun& run, HeadPipelineFinishState& state);

}  // namespace korvilan
