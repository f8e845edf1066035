// Carrying the library's haircuts from the template head onto a fitted head, and writing them
// into the avatar folder ("haircuts/<cloud_|model_><own name><extension>") or a model map.
#pragma once

#include "core/geometry/pose_rt.h"
#include "core/mesh/plenmor_model.h"
#include "core/params/mesh_format.h"

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvilan {
class Resource;
}
class HeadPipelineParameters;

// One parallel-loop index per haircut. The constructor makes outputFolder/"haircuts" (when
// files are written; an empty folder then fails "!outputFolder.empty()"), fetches every haircut's "mesh.ply" and "data.bin" and solves the head's
// transform field once (extractTransform 0.001, 1e-4, -2). The references must outlive it.
// Of haircuts with one full name, or (when files are written) one own name, only the first is
// transferred; the others are logged and get no file name. A haircut with no vertices or a
// non-finite one fails alone, like any error of the transfer.
class TransformHairBody : public cv::ParallelLoopBody {
public:
    TransformHairBody(const std::vector<cv::Point3_<float>>& templateVertices,
                      const std::vector<cv::Point3_<float>>& meshVertices,
                      const std::vector<std::vector<size_t>>& templateFaces,
                      const std::vector<std::string>& haircutNames, const std::string& outputFolder,
                      bool encryptOutput, bool saveHaircutMeshes, bool writeFiles, bool storeModels,
                      MeshFormat meshFormat, const double* scale, const PoseRT* pose,
                      std::map<std::string, korvilan::PlenmorModel>* models);
    ~TransformHairBody() override;

    // Per haircut: a resource that is not good logs ERROR "Wrong resource: <name>" and is
    // skipped. Reading the mesh and the extra similarity are not caught (they reach the
    // caller); from the transfer on, an error logs "Unsuspected error! Haircut: <name>, <file>"
    // and clears that file name. FBX files are not written and get no file name.
    void operator()(const cv::Range& range) const override;

    const std::vector<cv::Point3_<float>>& templateVertices;
    const std::vector<cv::Point3_<float>>& meshVertices;
    const std::vector<std::vector<size_t>>& templateFaces;
    cv::Mat transform;
    const std::vector<std::string>& haircutNames;
    const std::string& outputFolder;
    bool encryptOutput;
    bool saveHaircutMeshes;
    bool writeFiles;
    bool storeModels;
    MeshFormat meshFormat;
    const double* scale;
    const PoseRT* pose;
    std::map<std::string, korvilan::PlenmorModel>* models;
    std::vector<std::unique_ptr<korvilan::Resource>> meshResources;  // null: the name was refused
    std::vector<std::unique_ptr<korvilan::Resource>> dataResources;
    mutable std::vector<std::string> fileNames;  // relative paths; empty: nothing written or failed

private:
    void transferOne(size_t i) const;
    std::vector<bool> duplicate_;   // a repeat of an earlier haircut: not transferred
    mutable std::mutex modelsMutex_;  // serialises creating entries of `models`
};

// Runs a TransformHairBody over every haircut (nstripes -1: OpenCV chooses) and swaps its
// file names into `fileNames`. Errors that escape an iteration reach the caller.
void transformHairsFast(const std::vector<cv::Point3_<float>>& templateVertices,
                        const std::vector<cv::Point3_<float>>& meshVertices,
                        const std::vector<std::vector<size_t>>& templateFaces,
                        const std::vector<std::string>& haircutNames, const std::string& outputFolder,
                        std::vector<std::string>& fileNames, bool encryptOutput, bool saveHaircutMeshes,
                        bool writeFiles, bool storeModels, MeshFormat meshFormat, int nstripes, const double* scale,
                        const PoseRT* pose, std::map<std::string, korvilan::PlenmorModel>* models);

// Adds the request's haircuts to an avatar made earlier: the subtype's "template_full.ply"
// resource is the template, `meshFile` the fitted head (equal vertex counts, else the check
// "meshVertices.size() == templateVertices.size()"; both empty: "!meshVertices.empty()"),
// files go to `outputFolder` (made with its parents) and its "haircuts.json" lists this
// call's haircuts. No haircuts: nothing done.
void addHaircutsToAvatar(const HeadPipelineParameters& params, const std::string& meshFile,
                         const std::string& outputFolder);
