// The animated-face texture synthesis at 2048 x 2048, stage by stage and whole, each on one
// OpenCV thread and on eight: the tilted square of the tests seen by a 1920 x 1440 camera,
// the default atlas layout (main region 1536 x 1536 and the secondary strip), the bottom
// tenth of the texture left to the inpainting. The summary prints one-thread / eight-thread
// ratios, the machine's load notwithstanding.
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "pipeline/animated_face/texture/flat_quad_scene.h"
#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>

namespace {

using korvilan::TextureSynthesisState;

// Holds a chain of snapshots: projection gives projected, the non-rigid transform moved, filling
// filled and inpainting inpainted. A stage can thus be timed alone, from the input it would have
// in the full run.
struct Fixture {
    flat_quad::Scene scene;
    AnimatedFacePipelineParameters parameters;
    TexturingParams texturing{ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, MESH_FORMAT_PLY};
    // The state after each stage, the input of the next one's runs.
    TextureSynthesisState projected, moved, filled, inpainted;
    cv::Mat maskAfterProjection, maskAfterFilling, photoMaskAfterProjection;
};

// Runs the stages once in pipeline order on the first call. Callers take it before timeStage, so
// this work is outside their timings; the object is kept until the process ends.
Fixture& fixture() {
    static Fixture* f = [] {
        auto* fx = new Fixture;
        fx->scene = flat_quad::makeScene(2048, cv::Size(1920, 1440), 1400.0);
        // Rows 1843 to 2047 are 205 of 2048, the tenth that no face covers in the mask.
        fx->scene.initialTextureMask.rowRange(1843, 2048).setTo(0);
        flat_quad::Scene& s = fx->scene;
        std::vector<std::vector<size_t>> pixels2faces = s.pixels2faces;
        // Assigning a cv::Mat shares its pixels, so the masks are cloned before the projection
        // gets them; the scene's own masks remain the starting point for freshProjection.
        fx->maskAfterProjection = s.initialTextureMask.clone();
        fx->photoMaskAfterProjection = s.photoMask.clone();
        korvilan::projectTexturePixels(s.mesh, fx->maskAfterProjection, pixels2faces, s.camera, s.headPose,
                                       fx->photoMaskAfterProjection, fx->texturing, fx->projected);
        fx->moved = fx->projected;
        korvilan::applyNonRigidTransform(s.camera, s.headPose, s.meshLandmarks, s.landmarks, s.landmarks, fx->moved);
        // Plain assignment copies the lists but shares the images, so the mask is cloned next.
        // Otherwise filling would write into the pixels of `moved`, from which BM_FillTexture
        // starts.
        fx->filled = fx->moved;
        fx->filled.projectedMask = fx->moved.projectedMask.clone();
        fx->maskAfterFilling = fx->maskAfterProjection.clone();
        // A throwaway clone: photoMaskAfterProjection has to stay as the projection left it for
        // BM_FillTexture.
        cv::Mat photoMask = fx->photoMaskAfterProjection.clone();
        korvilan::fillPhotoTexture(s.photo, photoMask, s.landmarks, fx->maskAfterFilling, fx->parameters, std::string(),
                                   fx->filled);
        fx->inpainted = fx->filled;
        // Both images are separated from `filled` before inpainting; if they were shared,
        // BM_Inpaint would start from a texture already inpainted.
        fx->inpainted.photoTexture = fx->filled.photoTexture.clone();
        fx->inpainted.projectedMask = fx->filled.projectedMask.clone();
        korvilan::inpaintPhotoTexture(fx->maskAfterFilling, fx->inpainted);
        return fx;
    }();
    return *f;
}

// A deep copy of the images of a state (the lists copy by value anyway).
TextureSynthesisState copyOf(const TextureSynthesisState& state) {
    // This copy still shares pixels with the source until the two clones replace them. An image
    // that a stage writes but that isn't cloned here would carry its changes from one run into the
    // next.
    TextureSynthesisState copy = state;
    copy.projectedMask = state.projectedMask.clone();
    copy.photoTexture = state.photoTexture.clone();
    return copy;
}

// Times `work` on what `prepare` makes afresh for each run (untimed), on the range's thread count.
template <typename Prepare, typename Work>
void timeStage(benchmark::State& state, Prepare prepare, Work work) {
    // The setting is global to OpenCV and isn't restored, so each stage sets its own count. It is
    // in force during prepare as well.
    cv::setNumThreads(int(state.range(0)));
    state.SetLabel(std::to_string(state.range(0)) + " threads");
    for (auto _ : state) {
        state.PauseTiming();
        // The input lives until the end of the loop body, after the timer has resumed. Freeing
        // what the stage leaves in it is therefore part of the time.
        auto input = prepare();
        state.ResumeTiming();
        work(input);
        // Makes the compiler treat the results as written to memory, so the work can't be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
}

// The inputs of a stage that starts from the texture mask and the face lists.
struct Projection {
    std::vector<std::vector<size_t>> pixels2faces;
    cv::Mat levels, photoMask, texture;
    TextureSynthesisState state;
};

// The lists are made as the texture preparation makes them, on the run's thread count: where
// their blocks come from decides what freeing them costs.
Projection freshProjection(const Fixture& f) {
    // The initialisers follow the member order of Projection. The lists start empty and are filled
    // below.
    Projection projection{{}, f.scene.initialTextureMask.clone(), f.scene.photoMask.clone(),
                          f.scene.mesh.parametrization.texture.clone(), TextureSynthesisState()};
    computePixels2faces(f.scene.mesh, f.scene.initialTextureMask.size(), projection.pixels2faces, 0);
    return projection;
}

void BM_ProjectPixels(benchmark::State& state) {
    Fixture& f = fixture();
    timeStage(state, [&] { return freshProjection(f); }, [&](Projection& in) {
        korvilan::projectTexturePixels(f.scene.mesh, in.levels, in.pixels2faces, f.scene.camera, f.scene.headPose,
                                       in.photoMask, f.texturing, in.state);
    });
}
// Wall time, because the benchmark thread's CPU time would miss what OpenCV's worker threads do
// and would flatter the eight-thread run.
BENCHMARK(BM_ProjectPixels)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NonRigidTransform(benchmark::State& state) {
    Fixture& f = fixture();
    // Returning by value gives each run fresh lists; the images still share pixels with the
    // fixture, just as when the fixture derives `moved`.
    timeStage(state, [&] { return f.projected; }, [&](TextureSynthesisState& in) {
        korvilan::applyNonRigidTransform(f.scene.camera, f.scene.headPose, f.scene.meshLandmarks, f.scene.landmarks,
                                         f.scene.landmarks, in);
    });
}
BENCHMARK(BM_NonRigidTransform)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillTexture(benchmark::State& state) {
    Fixture& f = fixture();
    timeStage(state, [&] {
        // Element 0 is the state, 1 the texture mask and 2 the photo mask; the call below picks
        // them by these indices, and swapping the two masks would still compile.
        return std::make_tuple(copyOf(f.moved), f.maskAfterProjection.clone(), f.photoMaskAfterProjection.clone());
    }, [&](auto& in) {
        korvilan::fillPhotoTexture(f.scene.photo, std::get<2>(in), f.scene.landmarks, std::get<1>(in), f.parameters,
                                   std::string(), std::get<0>(in));
    });
}
BENCHMARK(BM_FillTexture)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Inpaint(benchmark::State& state) {
    Fixture& f = fixture();
    timeStage(state, [&] { return copyOf(f.filled); },
              [&](TextureSynthesisState& in) { korvilan::inpaintPhotoTexture(f.maskAfterFilling, in); });
}
BENCHMARK(BM_Inpaint)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecolorSkin(benchmark::State& state) {
    Fixture& f = fixture();
    // Copied so that the template skin colour set here stays out of the other stages' parameters.
    TexturingParams texturing = f.texturing;
    texturing.templateSkinColor = cv::Scalar(124, 145, 178, 0);
    const cv::Mat skinMask(64, 64, CV_8UC1, cv::Scalar(255));
    timeStage(state, [&] { return f.scene.mesh.parametrization.texture.clone(); }, [&](cv::Mat& texture) {
        korvilan::recolorTemplateSkin(texture, skinMask, cv::Scalar(110, 130, 170, 0), cv::Scalar(), cv::Scalar(),
                                      texturing, "templates/none", std::string());
    });
}
BENCHMARK(BM_RecolorSkin)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Blend(benchmark::State& state) {
    Fixture& f = fixture();
    // The texture is cloned because the scene's mesh owns the original, and blending over it would
    // change the input of every later run.
    timeStage(state, [&] { return std::make_pair(copyOf(f.inpainted), f.scene.mesh.parametrization.texture.clone()); },
              [&](auto& in) { korvilan::blendPhotoTexture(in.second, f.texturing, "templates/none", in.first); });
}
BENCHMARK(BM_Blend)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts from the same fresh input as BM_ProjectPixels and runs all stages in one call, so its
// time can be set against the sum of the single ones. The progress callback does nothing.
void BM_WholeSynthesis(benchmark::State& state) {
    Fixture& f = fixture();
    timeStage(state, [&] { return freshProjection(f); }, [&](Projection& in) {
        korvilan::synthesizeAnimatedFaceTexture(
            in.texture, f.scene.mesh, in.levels, in.pixels2faces, f.scene.headPose, f.scene.landmarks,
            f.scene.meshLandmarks, cv::Mat(), cv::Scalar(), cv::Scalar(), cv::Scalar(), f.scene.photo, in.photoMask,
            f.scene.landmarks, f.scene.camera, f.parameters, f.texturing, "templates/none", std::string(), [](float) {},
            in.state);
    });
}
BENCHMARK(BM_WholeSynthesis)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return bench_support::runWithSummary(argc, argv, [](const bench_support::Times& t) {
        for (const char* stage : {"BM_ProjectPixels", "BM_NonRigidTransform", "BM_FillTexture", "BM_Inpaint",
                                  "BM_RecolorSkin", "BM_Blend", "BM_WholeSynthesis"}) {
            // The library builds names as benchmark, argument, fixed iterations, time type:
            // "BM_Blend/8/real_time", but "BM_WholeSynthesis/8/iterations:3/real_time".
            const std::string suffix = std::string(stage) == "BM_WholeSynthesis" ? "/iterations:3/real_time" : "/real_time";
            const auto one = t.find(std::string(stage) + "/1" + suffix), eight = t.find(std::string(stage) + "/8" + suffix);
            if (one != t.end() && eight != t.end() && eight->second > 0) {
                // Above 1 means the threads help: 400 ms on one and 100 ms on eight gives 4.00.
                std::printf("%-22s 1 thread %8.1f ms, 8 threads %8.1f ms, ratio %.2f\n", stage, one->second,
                            eight->second, one->second / eight->second);
            }
        }
    });
}
