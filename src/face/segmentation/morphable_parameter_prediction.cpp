// Morphable-model parameters from an external predictor program, exchanged through files in a
// work folder. The program is started directly with an argument vector, never through a shell,
// so paths and values reach it as they are.
#include "face/segmentation/face_segmentation.h"

#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/safe_path.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this pointer to its environment.
extern char** environ;

namespace {

// These must match the names that predictMorphableParameters sets; otherwise an inherited value
// would stay in the environment beside the new one.
const char* const kPredictorVariables[] = {"network_file", "input_image", "out_file"};

bool isPredictorVariable(const char* entry) {
    for (const char* name : kPredictorVariables) {
        const size_t n = std::strlen(name);
        // The test for "=" right after the name keeps longer names apart: "input_image_old=x" is
        // not taken for input_image.
        if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
    }
    return false;
}

void pause(int seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// Starts `launcher` with one argument and our environment plus `variables` (which replace any
// of the same name), and waits for it. Fails a check unless it ran and exited with status 0.
void runPredictor(const std::string& launcher, const std::string& argument, const std::vector<std::string>& variables) {
    CHECK(!launcher.empty()) << "no launcher is given for the predictor";
    std::vector<std::string> environment;
    // Inherited entries of the predictor's names are dropped first, because with duplicates it
    // would be up to the program which one it reads.
    for (char** entry = environ; entry && *entry; ++entry)
        if (!isPredictorVariable(*entry)) environment.emplace_back(*entry);
    environment.insert(environment.end(), variables.begin(), variables.end());
    // These pointers lead into the strings of `environment`, so that vector must not change until
    // the program has been started. The null at the end marks where the list stops.
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // The argument vector wants writable characters, hence the copies; by convention its first
    // entry is the program's own name.
    std::string program = launcher, arg = argument;
    char* argv[] = {&program[0], &arg[0], nullptr};

    pid_t pid = 0;
    const bool bareName = launcher.find('/') == std::string::npos;
    // The spawn functions return the error number instead of setting errno, so the message below
    // is built from rc. Some failures only appear in the child, which then exits with status 127
    // and is caught by the last check.
    const int rc = bareName ? posix_spawnp(&pid, launcher.c_str(), nullptr, nullptr, argv, envp.data())
                            : posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv, envp.data());
    CHECK(rc == 0) << "the predictor launcher \"" << launcher << "\" could not be started: " << std::strerror(rc);
    int status = 0;
    pid_t waited;
    // A signal handled by this process can interrupt the wait while the predictor is still
    // running, so the wait is repeated.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    CHECK(waited == pid) << "waiting for the predictor launcher failed: " << std::strerror(errno);
    // Tested before the exit status, which has a meaning only for a program that ended by itself.
    CHECK(!WIFSIGNALED(status)) << "the predictor launcher \"" << launcher << "\" was ended by signal "
                                << WTERMSIG(status);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the predictor launcher \"" << launcher << "\" exited with status " << WEXITSTATUS(status);
}

}  // namespace

void predictMorphableParameters(const std::string& modelFolder, const std::string& workFolder, const cv::Mat& image,
                                cv::Mat& parameters, const MorphableGeometryParams& params, float, float, float,
                                const cv::Mat&) {
    CHECK(!image.empty()) << "an empty image cannot be predicted from";
    // The image is centred, with an odd pixel going to the right: 201 columns in a width of 256
    // leave d = 55, which is 27 on the left and 28 on the right.
    const int d = params.geometryRoiSize.width - image.cols;
    CHECK(d >= 0) << "the image is " << image.cols << " pixels wide, more than the predictor's "
                  << params.geometryRoiSize.width;
    cv::Mat deepLearningRoiImage;
    cv::copyMakeBorder(image, deepLearningRoiImage, 0, 0, d / 2, d / 2 + d % 2, cv::BORDER_CONSTANT,
                       params.borderColor);
    // Only the width was padded, so this is where an image of the wrong height fails.
    CHECK_EQ(deepLearningRoiImage.size(), params.geometryRoiSize);
    const int64 start = cv::getTickCount();

    // All paths are built before anything is written, so a name that safePathJoin refuses leaves
    // the work folder as it was.
    const std::string inputPath = safePathJoin(workFolder, params.inputImageName);
    const std::string outputPath = safePathJoin(workFolder, resourceNames::pcaCoeffs);
    const std::string networkPath = safePathJoin(modelFolder, params.networkFileName);
    const std::string scriptPath = safePathJoin(safePathJoin(modelFolder, params.scriptFolder), params.scriptName);
    CHECK(cv::imwrite(inputPath, deepLearningRoiImage)) << "the predictor input could not be written to " << inputPath;
    // A file left by an earlier run must not pass for this run's result.
    CHECK(std::remove(outputPath.c_str()) == 0 || errno == ENOENT)
        << "the old predictor output " << outputPath << " could not be removed: " << std::strerror(errno);

    pause(params.waitSeconds);
    // The launcher's only argument is the script; the three file paths travel as environment
    // variables.
    runPredictor(params.launcher, scriptPath,
                 {"network_file=" + networkPath, "input_image=" + inputPath, "out_file=" + outputPath});
    pause(params.waitSeconds);
    // As the old output was removed above, a predictor that exits with 0 but writes nothing fails
    // here, when the file cannot be opened.
    loadParameters(outputPath, parameters);
    LOG(INFO) << "deep learning time: " << (cv::getTickCount() - start) / cv::getTickFrequency() << "s";
}

void loadParameters(const std::string& path, cv::Mat& parameters) {
    std::ifstream fin(path);
    CHECK(fin.is_open()) << path;
    std::vector<float> values;
    float v;
    while (fin >> v) values.push_back(v);
    // The values are copied because the vector ends with this function. A file without a leading
    // number gives an empty matrix rather than a failed check.
    parameters = cv::Mat(values, true);
}
