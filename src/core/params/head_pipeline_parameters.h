// The parameter record of one head-avatar run and its parameters JSON.
//
// The public interface builds one per request (defaults, its own request fields, then the
// request's JSON); the head pipeline and its stages only read it.
#pragma once

#include "core/params/mesh_format.h"
#include "core/params/pipeline_subtypes.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

// Fixed constants of the cylinder-with-hat images that the head network predicts: a cap
// grid of capRows rows around the pole above a side grid of sideRows rows, both
// capColumns/sideColumns samples once around the head. No JSON key changes them.
struct CylinderPipelineParameters {
    int capPoleSmoothRows = 5;            // first cap rows smoothed after reconstruction
    int capPoleSmoothIterations = 300;    // Laplacian iterations on those rows
    cv::Size roiImageSize{512, 512};      // landmark-aligned face crop given to the network
    cv::Size cylinderWithHatTextureImageSize{512, 512};   // textures and hair mask
    cv::Size cylinderWithHatGeometryImageSize{256, 256};  // radius per pixel
    cv::Point3d cylinderCenter{0.0, -0.1, 0.05};  // cylinder axis and cap centre, model units
    int sideColumns = 256;
    int sideRows = 206;
    int capColumns = 256;
    int capRows = 50;                     // capRows + sideRows = geometry image rows
    double sideBottomY = -0.1;
    double sideTopY = 0.25;               // reached by the last side row
    cv::Point2d faceCenterPixel{128.0, 120.0};  // geometry pixel weighting simplification
    double simplificationWeightRadius = 0.1;
    int textureOffsetY = 64;              // rows of the predicted texture's offset
    double textureOffsetXFraction = 0.1875;  // column offset, as a fraction of the width
};

class HeadPipelineParameters {
public:
    CylinderPipelineParameters cylinderPipelineParameters;
    HeadPipelineSubtype pipelineSubtype;  // "pipeline_subtype"
    // "model_info" names: classifier results and colours wanted in "model.json"
    bool modelInfoGender;
    bool modelInfoRace;
    bool modelInfoAge;
    bool modelInfoHairColor;
    bool modelInfoSkinColor;
    bool modelInfoEyeScleraColor;
    bool modelInfoEyeIrisColor;
    // "avatar_modifications" members
    bool curvedBottom;
    bool parametricEyesTexture;
    bool addGlare;
    bool addEyelidShadow;
    cv::Scalar_<double> eyeScleraColor;  // blue, green, red, 0; unset (NaN) by default
    cv::Scalar_<double> eyeIrisColor;
    cv::Scalar_<double> hairColor;
    bool allowModifyNeck;
    bool withWatermarks;  // top-level key, then the modification member
    // Canonical names (normalizeResourceName); callers that fill the lists themselves pass
    // each name through it, so that comparisons and folder names agree.
    std::vector<std::string> watermarks;
    std::vector<std::string> haircuts;
    std::vector<std::string> blendshapes;
    MeshFormat outputMeshFormat;  // "output_mesh_format"
    // 0: files only; 1: files and the in-memory result; 2: the in-memory result only.
    int outputMode;
    bool saveHaircutMeshes;  // "save_haircut_meshes"
    size_t maxMeshFaces;     // reconstructed meshes are simplified to this many faces
    bool usePoissonReconstruction;

    // Defaults, then the parameters file at `path` (nothing for "").
    explicit HeadPipelineParameters(const std::string& path = std::string());
    // Defaults, then the document of `stream` (nothing for null).
    explicit HeadPipelineParameters(std::istream* stream);

    // Every field but cylinderPipelineParameters to its default: subtype 0, ply, output
    // mode 1, allowModifyNeck and usePoissonReconstruction on, colours unset, lists empty,
    // maxMeshFaces 45000, every other switch off.
    void initDefaultParams();
    // "" does nothing; a file that does not open logs the WARNING "Cannot open the file
    // <path>" and changes nothing; otherwise reads the file as initParams(stream).
    void initParams(const std::string& path);
    // Applies the keys present in the document over the current values: absent keys keep
    // them, names are appended to the lists, "model_info" only sets flags, and of the two
    // spellings of a modification ("x", "zanth/x" or "brolt/x") the prefixed one wins. A
    // document that does not parse logs "Cannot parse json configuration file." and
    // "error: ..." and changes nothing. A value of the wrong kind for a top-level key, or a
    // top level that is neither an object nor null, raises jsoncpp's exception; fields set
    // before it stay set.
    void initParams(std::istream* stream);
};
