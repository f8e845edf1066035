// Morph poses: words "blendshape=weight" in text files, one pose per file.
#include "io/side_data_files.h"

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"

#include <cstdlib>

bool loadMorphPose(std::vector<std::string> words, MorphPose& pose) {
    for (const std::string& word : words) {
        // The first "=" splits the word, so "smile=0.5" stores 0.5 under "smile". A word without
        // one is logged and skipped, and the rest still load.
        const size_t eq = word.find('=');
        if (eq == std::string::npos) {
            LOG(ERROR) << "Invalid line: " << word;
            continue;
        }
        const std::string value = word.substr(eq + 1);
        // A repeated name keeps its last weight, and a value that is no number becomes 0.
        pose.weights[word.substr(0, eq)] = std::strtof(value.c_str(), nullptr);
    }
    return true;
}

bool loadMorphPose(const std::string& path, MorphPose& pose) {
    std::vector<std::string> words;
    if (!loadLinesFromTextFile(path, words)) return false;
    pose.name = getFilenameWithoutExtension(path);
    return loadMorphPose(std::move(words), pose);
}

void loadMorphPosesFromTextFiles(const std::string& folder, std::vector<MorphPose>& poses) {
    poses.clear();
    std::vector<std::string> files;
    listFilesInDirectory(folder, files);
    for (const std::string& file : files) {
        if (!korvilan::endsWith(file, ".txt")) continue;
        // Loading adds to the weights it finds, so each file gets a fresh pose.
        MorphPose pose;
        if (loadMorphPose(pathJoin(folder, file), pose)) poses.push_back(std::move(pose));
    }
}
