// A linear (principal-component) model of head meshes of one topology: a mean mesh and
// components over per-vertex geometry (x, y, z) and/or colour (CIE Lab times colorWeight).
//
// Coefficient vectors are CV_32F columns: the component coefficients, then with geometry the
// similarity scale, rotation vector and translation (componentsCount + 7 entries). Model space
// holds w_i p_i for vertex i's position in the mean mesh's frame (w_i its weight).
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

class PLENMOR_EXPORT PcaModel {
public:
    // From two names in the process-wide resource store: the mean mesh (binary PLY with
    // weights, and vertex colours for a colour model) and the components, either ".bin"
    // (int32 rows, cols, channels 3, float64 scale, rows x cols x 3 int16; geometry only) or an
    // OpenCV file-storage text ("pca_geometry", "pca_texture", "color_weight", "pca_model").
    // Checks: "channels == 3", "pcaEigenVectorsStorage.isOpened() ", "existGeometry ||
    // existTexture ", the matrix type and "pcaModel.rows == meanVertices.size()"; a ".bin" with
    // negative counts or fewer values than its counts fails before sizing anything.
    PcaModel(const std::string& meanMeshName, const std::string& pcaDataName);

    // The model-space rows of a mesh (no weights applied): n x 1 with channelsCount channels.
    // The part the model holds needs its pointer ("vertices ", "colors ") and n entries.
    cv::Mat extractData(const std::vector<cv::Point3_<float>>* vertices,
                        const std::vector<cv::Vec<unsigned char, 4>>* colors) const;
    // `coeffs` when it holds coeffsLenght entries or more; else a zero column of that length
    // with `coeffs` on top (CV_32F for an empty input, "Empty pca coeffs!" WARNING) and, with
    // geometry, scale 1.
    cv::Mat padPcaCoefficients(const cv::Mat& coeffs) const;

    // The instance of the (padded) coefficients: vertices R (s q_i / w_i) + t, and with a
    // colour model and `colors` its BGR bytes. Checks the CV_32FC1 type and the length.
    void coeffs2model(const cv::Mat& coeffs, std::vector<cv::Point3_<float>>& vertices,
                      std::vector<cv::Vec<unsigned char, 3>>* colors) const;
    // The instance written as a binary PLY (faces, texture coordinates when complete, colours
    // with alpha 0, units meters).
    void coeffs2model(const cv::Mat& coeffs, const std::string& modelPath) const;
    void coeffs2model(const std::string& coeffsPath, const std::string& modelPath) const;
    // ".csv": one number per line (padded; a missing file gives the padded empty vector); any
    // other path: "pca_coeffs" of an OpenCV file storage ("coeffsStorage.isOpened() ").
    void loadCoeffs(const std::string& coeffsPath, cv::Mat& coeffs) const;

    // Coefficients of a mesh: with geometry the similarity from the mean onto `vertices` is
    // removed first ("vertices.size() == meanVertices.size()"); each component's is the
    // projection <component, data - mean> / |component|^2, 0 for a component of norm 0.
    void model2coeffs(const std::vector<cv::Point3_<float>>& vertices,
                      const std::vector<cv::Vec<unsigned char, 4>>& colors, cv::Mat& coeffs) const;
    // From a plain binary PLY file.
    void model2coeffs(const std::string& modelPath, cv::Mat& coeffs) const;
    // And written to an OpenCV file storage under "pca_coeffs"; a storage that cannot be
    // opened fails "coeffsStorage.isOpened() ".
    void model2coeffs(const std::string& modelPath, const std::string& coeffsPath) const;

    void getFaces(std::vector<std::vector<size_t>>& faces) const;
    int getComponentsCount() const;
    int getCoeffsLenght() const;
    // The mean vertices and each component's geometry offsets as stored (a model without
    // geometry fails a check).
    void exportPcaModel(std::vector<cv::Point3_<float>>& meanVertices,
                        std::vector<std::vector<cv::Point3_<float>>>& components) const;

    bool existGeometry = false;
    bool existTexture = false;
    float colorWeight = 0.0f;
    int channelsCount = 0;
    int componentsCount = 0;
    int coeffsLenght = 0;
    std::vector<float> weights;
    std::vector<cv::Point3_<float>> meanVertices;
    std::vector<std::vector<size_t>> faces;
    std::vector<std::vector<cv::Point_<double>>> uvMapping;
    cv::Mat meanData;  // n x 1, channelsCount channels, CV_32F
    cv::Mat pcaModel;  // n x componentsCount, channelsCount channels, CV_32F
};
