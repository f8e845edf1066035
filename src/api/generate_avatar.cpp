// One generation request through the head pipeline, and the move of its in-memory result
// into the interface state.
#include "api/avatar_generation.h"
#include "api/avatar_result.h"
#include "api/name_arrays.h"
#include "api/plenmor_vars.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/last_error.h"
#include "foundation/safe_path.h"
#include "foundation/shared_lib_utils.h"
#include "pipeline/head_pipeline/run_head_pipeline_app.h"

#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// The driver's overload that takes the parameter record.
int (*const headPipelineDriver)(korvilan::DnnManager&, const korvilan::InputImageData&, const HeadPipelineParameters&,
                                const std::string&, const std::string&, std::function<void(float)>,
                                korvilan::AvatarData*) = &korvilan::runHeadPipelineApp;

// Built on first use and returned by reference, so that setHeadPipelineRunner can replace the
// function in place.
plenmor::HeadPipelineRunner& installedRunner() {
    static plenmor::HeadPipelineRunner runner = headPipelineDriver;
    return runner;
}

// The request's names in canonical form, so that "brolt\\x" and "brolt/x" reach the same
// haircut resource, list entry and in-memory entry, and "brolt\\generated" asks for the
// generated haircut.
void appendNames(std::vector<std::string>& list, const char* const* names, uint32_t count) {
    // readNames takes an int, and a count past 2^31 - 1 would turn negative in the cast below. The
    // request is refused before a name is read.
    if (count > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("too many names in the request");
    }
    for (const std::string& name : plenmor::readNames(names, static_cast<int>(count))) {
        list.push_back(korvilan::normalizeResourceName(name));
    }
}

}  // namespace

// The switch has no default: a host can pass an integer that is no enumerator, and it falls
// through to the throw. A value of 7 gives "Invalid subtype 7".
HeadPipelineSubtype castSubtype(plenmor_2::PlenmorPipelineSubtype subtype) {
    switch (subtype) {
        case plenmor_2::PIPELINE_SUBTYPE_HEAD:
            return HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE;
        case plenmor_2::PIPELINE_SUBTYPE_BUST:
            return HEAD_PIPELINE_SUBTYPE_BUST_MOBILE;
    }
    const std::string text = "Invalid subtype " + std::to_string(static_cast<int32_t>(subtype));
    LOG(ERROR) << text;
    throw std::logic_error(text);
}

// OpenCV's usual channel order is blue first: red 255, green 128, blue 0 becomes (0, 128, 255, 0).
// The colour is read without a null test, so callers test it first, as buildHeadPipelineParameters
// does.
cv::Scalar sdkColorToCvScalar(const plenmor_2::PlenmorColorRgb* color) {
    return cv::Scalar(color->blue, color->green, color->red, 0.0);
}

namespace plenmor {

HeadPipelineParameters buildHeadPipelineParameters(const plenmor_2::PlenmorParams& params) {
    HeadPipelineParameters parameters{std::string()};
    parameters.pipelineSubtype = castSubtype(params.pipelineSubtype);
    // The leading :: picks the pipeline's enumerators over those of the same name in plenmor_2. A
    // value other than OBJ falls back to PLY.
    parameters.outputMeshFormat = params.meshFormat == plenmor_2::MESH_FORMAT_OBJ ? ::MESH_FORMAT_OBJ : ::MESH_FORMAT_PLY;
    parameters.saveHaircutMeshes = !params.skipHaircutMeshes;
    if (const plenmor_2::PlenmorModelInfo* info = params.modelInfo) {
        // reservedSwitch asks for nothing; the hair colour fact comes only from the JSON.
        parameters.modelInfoGender = info->gender;
        parameters.modelInfoRace = info->race;
        parameters.modelInfoEyeScleraColor = info->eyeScleraColor;
        parameters.modelInfoEyeIrisColor = info->eyeIrisColor;
        parameters.modelInfoSkinColor = info->skinColor;
        parameters.modelInfoAge = info->age;
    }
    // Without modifications the record keeps its defaults. With them the five switches are copied
    // as they are, false included, but a colour only when its getter returns one, so an unset
    // colour does not overwrite the default.
    if (plenmor_2::AvatarModifications* modifications = params.modifications) {
        parameters.curvedBottom = modifications->curvedBottom;
        parameters.parametricEyesTexture = modifications->parametricEyesTexture;
        parameters.addGlare = modifications->addGlare;
        parameters.addEyelidShadow = modifications->addEyelidShadow;
        parameters.allowModifyNeck = modifications->allowModifyNeck;
        if (const plenmor_2::PlenmorColorRgb* c = modifications->getEyeScleraColor()) {
            parameters.eyeScleraColor = sdkColorToCvScalar(c);
        }
        if (const plenmor_2::PlenmorColorRgb* c = modifications->getEyeIrisColor()) {
            parameters.eyeIrisColor = sdkColorToCvScalar(c);
        }
        if (const plenmor_2::PlenmorColorRgb* c = modifications->getHairColor()) parameters.hairColor = sdkColorToCvScalar(c);
    }
    // The names go in before either JSON source, so initParams works on a record that already
    // holds the request's lists.
    appendNames(parameters.blendshapes, params.blendshapes, params.blendshapesCount);
    appendNames(parameters.haircuts, params.haircuts, params.haircutsCount);
    // Null and "" both mean no JSON text, so no empty stream reaches the parser.
    if (params.parametersJson != nullptr && params.parametersJson[0] != '\0') {
        std::istringstream json(params.parametersJson);
        parameters.initParams(&json);
    }
    // A path that names no file is skipped without an error, and the run goes on with what was set
    // so far.
    if (params.parametersFile != nullptr && doesFileExist(params.parametersFile)) {
        // The std::string selects the overload that takes a path; the call above passes a stream.
        parameters.initParams(std::string(params.parametersFile));
    }
    // After the JSON, which must not decide where the result goes.
    parameters.outputMode = params.outputDir != nullptr ? 0 : 2;
    return parameters;
}

HeadPipelineRunner setHeadPipelineRunner(HeadPipelineRunner runner) {
    // Moving out leaves the installed function in an unspecified state, so the next line must
    // assign it in either case. A test keeps the returned runner and passes it back to restore it.
    HeadPipelineRunner previous = std::move(installedRunner());
    installedRunner() = runner ? std::move(runner) : HeadPipelineRunner(headPipelineDriver);
    return previous;
}

}  // namespace plenmor

namespace plenmor_2 {

int generateAvatar(const PlenmorParams& params, void (*progress)(float)) {
    LOG(INFO) << "generateAvatar";
    return PlenmorErrorGuard("generateAvatar", [&] {
        const int64_t start = cv::getTickCount();
        plenmor::PlenmorVars& vars = plenmor::PlenmorVars::instance();
        // The run below dereferences the manager, so a request made before initialisation ends
        // here with -1 and a last-error text.
        if (!vars.dnnManager) {
            const char* text = "generateAvatar: the library is not initialised; call initPlenmor first";
            LOG(ERROR) << text;
            setLibraryError(text);
            return -1;
        }
        // Built before the photo is looked at: a request with a bad subtype and no photo fails on
        // the subtype, not with 13.
        const HeadPipelineParameters parameters = plenmor::buildHeadPipelineParameters(params);

        korvilan::InputImageData input;
        // The wide path wins when both are set.
        if (params.photoPathW != nullptr) {
            input.pathW = params.photoPathW;
        } else if (params.photoPath != nullptr) {
            input.path = params.photoPath;
        } else {
            LOG(ERROR) << "generateAvatar: neither photoPath nor photoPathW is set";
            return 13;
        }
        korvilan::AvatarData result;
        // The driver gets a callable function even when the host passed no callback; the values
        // are then dropped.
        const std::function<void(float)> report = [progress](float value) {
            if (progress != nullptr) progress(value);
        };
        // A reference to the installed function itself, not a copy, so the runner must not be
        // replaced while a run is in progress.
        const plenmor::HeadPipelineRunner& run = installedRunner();
        // A null folder becomes "" here and output mode 2 in the parameters; both come from the
        // same test of outputDir and must stay in step.
        const int status = run(*vars.dnnManager, input, parameters, params.outputDir != nullptr ? params.outputDir : "",
                               "", report, &result);

        // Whatever the status: no getter may take the held data for a file loaded earlier.
        vars.haircutData.reset();
        // loadMeshFromDir takes an empty path to mean that no file is held, so the next getter
        // call with a folder reads its model file again.
        vars.loadedMeshPath.clear();
        // Only a finished run replaces what the host was reading.
        if (parameters.outputMode != 0 && status == 0) plenmor::handleAvatarModelResult(result, true);
        // Ticks divided by ticks per second. Runs that return a non-zero status are timed too, but
        // the early returns above are not.
        LOG(INFO) << "overall time: " << (cv::getTickCount() - start) / cv::getTickFrequency() << "s";
        return status;
    });
}

}  // namespace plenmor_2
