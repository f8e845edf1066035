// The PCA head model: loading from the resource store, and conversions between coefficient
// vectors and meshes.
#include "fitting/pca/pca_model.h"

#include "core/geometry/pose_conversions.h"
#include "core/mesh/model_file_services.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation_data/bounded_reading.h"
#include "foundation/check_expanded.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/string_utils.h"
#include "io/binary_ply.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>

// The check texts compare the matrices' int sizes with container sizes as they stand.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace {

using P3 = cv::Point3_<float>;

// Brings a byte into the 0 to 1 range that cvtColor expects of float RGB input; 255 becomes about
// 1.
constexpr float kByteToUnit = 0.003921569f;

}  // namespace

// The components are loaded before the mesh because existTexture decides whether the mesh's
// colours are read at all. The mesh's vertex count n then settles how the matrix is reshaped, and
// extractData comes last since it relies on pcaModel.rows, channelsCount and colorWeight being
// final.
PcaModel::PcaModel(const std::string& meanMeshName, const std::string& pcaDataName) {
    korvilan::ResourceManager* store = korvilan::ResourceManager::getInstance();
    {
        const std::unique_ptr<korvilan::Resource> data = store->getResource(pcaDataName);
        if (korvilan::endsWith(pcaDataName, ".bin")) {
            std::istream& in = data->getStream();
            int32_t rows = 0, cols = 0, channels = 0;
            double scale = 0.0;
            // The && chain reads the fields in their stored order and stops at the first one that
            // is cut short, so reordering the operands would change the file layout.
            CHECK(fitting_detail::readValue(in, rows) && fitting_detail::readValue(in, cols) &&
                  fitting_detail::readValue(in, channels) && fitting_detail::readValue(in, scale))
                << "PCA data " << pcaDataName << " ends inside its header.";
            CHECK(channels == 3);
            // Has to precede the casts to size_t below, where a negative count would turn into a
            // huge one.
            CHECK(rows >= 0 && cols >= 0) << "PCA data " << pcaDataName << " of " << rows << " x " << cols << ".";
            std::vector<int16_t> values;
            CHECK(fitting_detail::readBounded(in, size_t(rows) * size_t(cols) * 3, values))
                << "PCA data " << pcaDataName << " ends after " << values.size() << " of its " << rows << " x "
                << cols << " x 3 values.";
            // With zero rows or columns there is nothing to convert, yet the matrix still needs
            // its three-channel float type for the channel and type checks further down.
            if (values.empty()) {
                pcaModel.create(rows, cols, CV_32FC3);
            } else {
                // The inner Mat is a header over `values` and copies nothing; convertTo allocates
                // the float matrix, so pcaModel outlives the vector. A stored 200 with scale 0.001
                // becomes 0.2.
                cv::Mat(rows, cols, CV_16SC3, values.data()).convertTo(pcaModel, CV_32F, scale);
            }
            existGeometry = true;
            existTexture = false;
        } else {
            const auto started = std::chrono::steady_clock::now();
            const std::string content = data->extractData();
            cv::FileStorage pcaEigenVectorsStorage(content, cv::FileStorage::READ | cv::FileStorage::MEMORY);
            LOG(INFO) << "fs time: " << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                      << "s";
            CHECK(pcaEigenVectorsStorage.isOpened());
            int geometry = 0, texture = 0;
            // A key that is absent from the storage reads as 0, so a flag left out counts as "part
            // not held".
            pcaEigenVectorsStorage["pca_geometry"] >> geometry;
            pcaEigenVectorsStorage["pca_texture"] >> texture;
            existGeometry = geometry != 0;
            existTexture = texture != 0;
            if (existTexture) pcaEigenVectorsStorage["color_weight"] >> colorWeight;
            pcaEigenVectorsStorage["pca_model"] >> pcaModel;
        }
    }
    // One part at least keeps channelsCount above 0, which the modulo in the reshape check divides
    // by.
    CHECK(existGeometry || existTexture);

    std::vector<cv::Vec<unsigned char, 4>> colors;
    {
        const std::unique_ptr<korvilan::Resource> mesh = store->getResource(meanMeshName);
        morvane::loadModelFromBinPLY(mesh->getStream(), &meanVertices, nullptr, &faces, &uvMapping, nullptr, nullptr,
                                     existTexture ? &colors : nullptr, &weights);
    }
    const size_t n = meanVertices.size();
    // Without one weight per vertex the whole set is replaced by 1, which makes the weighted model
    // space equal to plain positions.
    if (weights.size() != n) {
        LOG(WARNING) << weights.size() << " " << n;
        weights.assign(n, 1.0f);
    }
    channelsCount = 3 * int(existGeometry) + 3 * int(existTexture);
    // Handles a matrix stored with another channel count. For n = 1000 and 3 channels, a
    // single-channel 1000 x 60 matrix becomes 1000 x 20. Reshaping moves no data, so the values
    // must already lie vertex by vertex, then component by component, then channel by channel.
    if (pcaModel.channels() != channelsCount) {
        LOG(WARNING) << "Reshape matrix!";
        // A missing or mis-sized matrix would otherwise stop in OpenCV with an unrelated text.
        const size_t values = pcaModel.total() * size_t(pcaModel.channels());
        // The order of the conditions matters: n > 0 is tested before the modulo, which would
        // otherwise divide by zero. Continuity is needed because reshape cannot change the row
        // count of a matrix with gaps between its rows.
        CHECK(pcaModel.isContinuous() && n > 0 && values > 0 && values % (size_t(channelsCount) * n) == 0)
            << "PCA data " << pcaDataName << ": " << values << " values make no " << n << " rows of "
            << channelsCount << "-channel components.";
        pcaModel = pcaModel.reshape(channelsCount, int(n));
    }
    // Later code reads raw floats through ptr and at, so a matrix of doubles from the file storage
    // has to stop here.
    CHECK_EXPANDED(pcaModel.type() == CV_MAKETYPE(CV_32F, channelsCount));
    CHECK(pcaModel.rows == meanVertices.size());
    componentsCount = pcaModel.cols;
    // The 7 extra entries are scale (1), rotation vector (3) and translation (3): 50 components
    // give 57 entries with geometry and 50 without.
    coeffsLenght = componentsCount + (existGeometry ? 7 : 0);
    meanData = extractData(&meanVertices, &colors);
    if (existGeometry) {
        // Only the geometry is weighted, as coeffs2model and model2coeffs read it.
        for (size_t i = 0; i < n; ++i) {
            // A row holds channelsCount floats, and geometry takes the first three; in a
            // six-channel model the Lab values at 3 to 5 stay as they are.
            float* row = meanData.ptr<float>(int(i));
            for (int c = 0; c < 3; ++c) row[c] *= weights[i];
        }
    }
}

// Fills a plain n x channelsCount float matrix, geometry first and colour after it, then
// reinterprets it as n x 1 with channelsCount channels. That is the shape of one column of
// pcaModel, which lets the callers subtract, add and project without conversion. The pointer of a
// part the model lacks is not read.
cv::Mat PcaModel::extractData(const std::vector<cv::Point3_<float>>* vertices,
                              const std::vector<cv::Vec<unsigned char, 4>>* colors) const {
    const int n = pcaModel.rows;
    cv::Mat data(n, channelsCount, CV_32F);
    if (existGeometry) {
        CHECK(vertices);
        CHECK(pcaModel.rows == vertices->size());
        for (int i = 0; i < n; ++i) {
            const P3& p = (*vertices)[size_t(i)];
            float* row = data.ptr<float>(i);
            row[0] = p.x;
            row[1] = p.y;
            row[2] = p.z;
        }
    }
    if (existTexture) {
        CHECK(colors);
        CHECK(pcaModel.rows == colors->size());
        cv::Mat rgb(n, 1, CV_32FC3), lab;
        for (int i = 0; i < n; ++i) {
            const cv::Vec<unsigned char, 4>& c = (*colors)[size_t(i)];
            rgb.at<cv::Vec3f>(i) = cv::Vec3f(c[0] * kByteToUnit, c[1] * kByteToUnit, c[2] * kByteToUnit);
        }
        // cvtColor rejects an empty image, hence the guard for a model of no vertices.
        if (n > 0) cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
        const int offset = existGeometry ? 3 : 0;
        for (int i = 0; i < n; ++i) {
            const cv::Vec3f& l = lab.at<cv::Vec3f>(i);
            float* row = data.ptr<float>(i) + offset;
            // Float Lab has L from 0 to 100, so colorWeight balances colour against coordinates:
            // with a weight of 0.01, white's L of 100 is stored as 1. coeffs2model divides by the
            // same weight.
            for (int c = 0; c < 3; ++c) row[c] = l[c] * colorWeight;
        }
    }
    return data.reshape(channelsCount, n);
}

// An input that is long enough comes back as a header on the same data, not a copy. One that is
// too long also passes through here and is stopped by the length check in coeffs2model.
cv::Mat PcaModel::padPcaCoefficients(const cv::Mat& coeffs) const {
    if (coeffs.total() >= size_t(coeffsLenght)) return coeffs;
    cv::Mat padded = cv::Mat::zeros(coeffsLenght, 1, coeffs.empty() ? CV_32F : coeffs.type());
    if (coeffs.empty()) {
        LOG(WARNING) << "Empty pca coeffs!";
    } else {
        // The target rectangle takes the input's own width and height, so a short input has to be
        // a column.
        coeffs.copyTo(padded(cv::Rect(0, 0, coeffs.cols, coeffs.rows)));
    }
    // A scale of 0 would collapse the whole instance to the origin, whereas zero rotation and
    // translation already mean identity. As this runs after the copy, the scale is 1 whenever
    // padding took place.
    if (existGeometry) padded.row(componentsCount).setTo(1);
    return padded;
}

// Sums mean and components in weighted model space, and only then undoes the weights and applies
// the similarity; model2coeffs takes the same steps backwards.
void PcaModel::coeffs2model(const cv::Mat& coefficients, std::vector<cv::Point3_<float>>& vertices,
                            std::vector<cv::Vec<unsigned char, 3>>* colors) const {
    const cv::Mat coeffs = padPcaCoefficients(coefficients);
    CHECK_EXPANDED(coeffs.type() == CV_32FC1);
    CHECK(coeffs.total() == coeffsLenght);
    cv::Mat instance = meanData.clone();
    // Accumulates in place on the clone, so meanData stays untouched and the method can remain
    // const.
    for (int j = 0; j < componentsCount; ++j) cv::scaleAdd(pcaModel.col(j), coeffs.at<float>(j), instance, instance);
    const int n = pcaModel.rows;
    // A view of the same data with one float per column, so that row pointers can be indexed by
    // channel.
    const cv::Mat values = instance.reshape(1, n);

    if (existGeometry) {
        const int k = componentsCount;
        // The tail layout must agree with model2coeffs: for k = 50, entry 50 is the scale, 51 to
        // 53 the rotation and 54 to 56 the translation.
        const float scale = coeffs.at<float>(k);
        PoseRT pose;
        pose.setRvec(coeffs.at<float>(k + 1), coeffs.at<float>(k + 2), coeffs.at<float>(k + 3));
        pose.setTvec(coeffs.at<float>(k + 4), coeffs.at<float>(k + 5), coeffs.at<float>(k + 6));
        std::vector<P3> q(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const float* row = values.ptr<float>(i);
            // Removes the vertex weight and applies the scale in one factor: weight 2 and scale 3
            // turn a stored 2p into 3p. Scaling precedes the pose, so the translation itself is
            // not scaled.
            const float factor = scale / weights[size_t(i)];
            q[size_t(i)] = P3(row[0], row[1], row[2]) * factor;
        }
        project3dPoints(q, pose, vertices);
    } else {
        // A colour-only model has no pose entries, so the shape is the mean as loaded.
        vertices = meanVertices;
    }
    if (existTexture && colors != nullptr) {
        const int offset = existGeometry ? 3 : 0;
        cv::Mat lab(n, 1, CV_32FC3), bgr;
        for (int i = 0; i < n; ++i) {
            const float* row = values.ptr<float>(i) + offset;
            lab.at<cv::Vec3f>(i) = cv::Vec3f(row[0] / colorWeight, row[1] / colorWeight, row[2] / colorWeight);
        }
        if (n > 0) cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
        colors->resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            const cv::Vec3f& c = bgr.at<cv::Vec3f>(i);
            (*colors)[size_t(i)] = cv::Vec<unsigned char, 3>(cv::saturate_cast<uchar>(255.0f * c[0]),
                                                             cv::saturate_cast<uchar>(255.0f * c[1]),
                                                             cv::saturate_cast<uchar>(255.0f * c[2]));
        }
    }
}

void PcaModel::coeffs2model(const cv::Mat& coeffs, const std::string& modelPath) const {
    std::vector<P3> vertices;
    std::vector<cv::Vec<unsigned char, 3>> bgr;
    coeffs2model(coeffs, vertices, existTexture ? &bgr : nullptr);
    std::vector<cv::Vec<unsigned char, 4>> rgba;
    // Swaps blue and red back, since the instance colours are BGR and the file takes RGBA.
    for (const auto& c : bgr) rgba.emplace_back(c[2], c[1], c[0], 0);
    morvane::saveModelToBinPLY(modelPath, &vertices, nullptr, &faces,
                               uvMapping.size() == faces.size() ? &uvMapping : nullptr, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false, existTexture ? &rgba : nullptr, nullptr);
}

void PcaModel::coeffs2model(const std::string& coeffsPath, const std::string& modelPath) const {
    cv::Mat coeffs;
    loadCoeffs(coeffsPath, coeffs);
    coeffs2model(coeffs, modelPath);
}

void PcaModel::loadCoeffs(const std::string& coeffsPath, cv::Mat& coeffs) const {
    if (korvilan::endsWith(coeffsPath, ".csv")) {
        std::ifstream in(coeffsPath);
        std::vector<float> values;
        for (std::string line; std::getline(in, line);) values.push_back(float(std::atof(line.c_str())));
        // The `true` copies the values, which matters because padPcaCoefficients may return its
        // input unchanged and `values` dies with this block. atof turns a blank or non-numeric
        // line into 0, so such a line still takes up a coefficient.
        coeffs = padPcaCoefficients(cv::Mat(values, true));
        return;
    }
    cv::FileStorage coeffsStorage(coeffsPath, cv::FileStorage::READ);
    CHECK(coeffsStorage.isOpened());
    // Not padded on this path; coeffs2model pads whatever it receives.
    coeffsStorage["pca_coeffs"] >> coeffs;
}

// Fits the similarity first, brings the mesh back into the mean's frame, weights it like meanData
// and then projects the difference onto the components.
void PcaModel::model2coeffs(const std::vector<cv::Point3_<float>>& vertices,
                            const std::vector<cv::Vec<unsigned char, 4>>& colors, cv::Mat& coeffs) const {
    cv::Mat out(coeffsLenght, 1, CV_32F, cv::Scalar(0));
    std::vector<P3> points;
    if (existGeometry) {
        CHECK(vertices.size() == meanVertices.size());
        double scale = 1.0;
        PoseRT pose;
        computePoseAndScale(meanVertices, vertices, scale, pose);
        // Undoes p = R(s q) + t from the outside in: the pose goes first, the scale after. With s
        // = 2, t = 10 and no rotation, p = 16 gives 6 and then q = 3.
        project3dPoints(vertices, pose.inv(), points);
        const float inverse = float(1.0 / scale);
        // extractData applies no weights, so they go in here to make the points comparable with
        // the weighted meanData.
        for (size_t i = 0; i < points.size(); ++i) points[i] *= inverse * weights[i];
        const int k = componentsCount;
        const cv::Mat rvec = pose.getRvec(), tvec = pose.getTvec();
        out.at<float>(k) = float(scale);
        for (int c = 0; c < 3; ++c) {
            out.at<float>(k + 1 + c) = float(rvec.at<double>(c));
            out.at<float>(k + 4 + c) = float(tvec.at<double>(c));
        }
    }
    const cv::Mat data = extractData(existGeometry ? &points : nullptr, existTexture ? &colors : nullptr) - meanData;
    for (int j = 0; j < componentsCount; ++j) {
        const cv::Mat component = pcaModel.col(j);
        const double norm = cv::norm(component, cv::NORM_L2SQR);
        // Each coefficient is computed on its own, which equals the joint least-squares solution
        // only when the components are mutually orthogonal. A dot product of 6 with a squared norm
        // of 4 gives 1.5.
        out.at<float>(j) = norm > 0.0 ? float(component.dot(data) / norm) : 0.0f;
    }
    coeffs = out;
}

void PcaModel::model2coeffs(const std::string& modelPath, cv::Mat& coeffs) const {
    std::vector<P3> vertices;
    std::vector<cv::Vec<unsigned char, 4>> colors;
    morvane::loadModelFromBinPLY(modelPath, &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 existTexture ? &colors : nullptr, nullptr, nullptr, nullptr, false);
    model2coeffs(vertices, colors, coeffs);
}

void PcaModel::model2coeffs(const std::string& modelPath, const std::string& coeffsPath) const {
    cv::Mat coeffs;
    model2coeffs(modelPath, coeffs);
    cv::FileStorage coeffsStorage(coeffsPath, cv::FileStorage::WRITE);
    CHECK(coeffsStorage.isOpened());
    coeffsStorage << "pca_coeffs" << coeffs;
}

void PcaModel::getFaces(std::vector<std::vector<size_t>>& faces) const { faces = this->faces; }

int PcaModel::getComponentsCount() const { return componentsCount; }

int PcaModel::getCoeffsLenght() const { return coeffsLenght; }

void PcaModel::exportPcaModel(std::vector<cv::Point3_<float>>& meanVertices,
                              std::vector<std::vector<cv::Point3_<float>>>& components) const {
    CHECK(existGeometry) << "A colour-only PCA model has no geometry to export.";
    meanVertices = this->meanVertices;
    const int n = pcaModel.rows;
    components.assign(size_t(componentsCount), std::vector<P3>(size_t(n)));
    for (int i = 0; i < n; ++i) {
        const float* row = pcaModel.ptr<float>(i);
        for (int j = 0; j < componentsCount; ++j) {
            // Components lie side by side in a vertex's row, channelsCount floats apart: with six
            // channels, component 2 starts at float 12, and its Lab part at e[3] to e[5] is left
            // out.
            const float* e = row + j * channelsCount;
            components[size_t(j)][size_t(i)] = P3(e[0], e[1], e[2]);
        }
    }
}
