// Non-negative fit of a stored shape basis with a similarity pose, alternating the pose and
// the damped least-squares coefficients.
#include "fitting/deformation_data/shape_decomposition.h"

#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation/deformation_transfer.h"
#include "fitting/deformation_data/bounded_reading.h"
#include "foundation/check.h"

#include <cstdlib>
#include <fstream>

namespace {

using P3 = cv::Point3_<float>;

// `names` and `components` run in parallel, one entry per component. `samples`, `mean` and each
// component share a second order: their entry s belongs to template vertex samples[s].
struct Decomposition {
    std::vector<std::string> names;
    std::vector<int32_t> samples;
    std::vector<P3> mean;
    std::vector<std::vector<P3>> components;
};

// atoi stops at the first character that is not a digit, so a trailing carriage return does no
// harm, and a line without a leading number counts as 0.
int readCountLine(std::istream& stream, const char* what) {
    std::string line;
    CHECK(std::getline(stream, line)) << "Decomposition data ends before its " << what << " count.";
    const int count = std::atoi(line.c_str());
    CHECK(count >= 0) << "Decomposition data: " << count << " " << what << "s.";
    return count;
}

// Points are stored as consecutive x, y, z floats; `points` is left alone when the stream is too
// short.
bool readPoints(std::istream& stream, size_t count, std::vector<P3>& points) {
    std::vector<float> values;
    if (!fitting_detail::readBounded(stream, 3 * count, values)) return false;
    points.resize(count);
    for (size_t i = 0; i < count; ++i) points[i] = P3(values[3 * i], values[3 * i + 1], values[3 * i + 2]);
    return true;
}

// The stream starts as text, two count lines and one line per name, and goes on in binary with the
// sample indices, the mean and the components. getline consumes the last line break, so the binary
// part is read from the byte right after it.
void readDecomposition(std::istream& stream, size_t templateCount, Decomposition& d) {
    const size_t n = size_t(readCountLine(stream, "component"));
    const size_t m = size_t(readCountLine(stream, "sample"));
    // The dense system is n x n: bounded by the components' own size in the stream.
    CHECK(n <= 3 * m) << "Decomposition data: " << n << " components over " << m << " samples.";
    for (size_t a = 0; a < n; ++a) {
        std::string name;
        CHECK(std::getline(stream, name)) << "Decomposition data ends inside its component names.";
        d.names.push_back(name);
    }
    CHECK(fitting_detail::readBounded(stream, m, d.samples)) << "Decomposition data ends inside its sample indices.";
    // applyDecomposition indexes both full meshes with these values and relies on this range.
    for (const int32_t s : d.samples) {
        CHECK(s >= 0 && size_t(s) < templateCount)
            << "Decomposition data: sample index " << s << " of a template of " << templateCount << " vertices.";
    }
    CHECK(readPoints(stream, m, d.mean)) << "Decomposition data ends inside its mean shape.";
    d.components.resize(n);
    for (size_t a = 0; a < n; ++a) {
        CHECK(readPoints(stream, m, d.components[a])) << "Decomposition data ends inside component " << a << ".";
    }
}

// Computed in double because the results are summed over all samples.
double dot(const P3& a, const P3& b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }

}  // namespace

// Alternates two fits: the target samples are aligned to the current shape, then the coefficients
// are solved against them. Aligning the target rather than the shape keeps the work in the basis's
// own frame, so G depends on no pose and is built once. `fullVertices` is the target on entry and
// the deformed template on return.
void applyDecomposition(std::istream& stream, const std::vector<cv::Point3_<float>>& templateFullVertices,
                        std::vector<cv::Point3_<float>>& fullVertices,
                        const std::vector<std::vector<size_t>>& templateFaces, Json::Value& result,
                        size_t iterations, double regularization) {
    CHECK(templateFullVertices.size() == fullVertices.size());
    Decomposition d;
    readDecomposition(stream, templateFullVertices.size(), d);
    const size_t n = d.names.size(), m = d.samples.size();
    // The target samples are copied out here because `fullVertices` is overwritten near the end.
    std::vector<P3> templateSamples(m), targetSamples(m);
    for (size_t s = 0; s < m; ++s) {
        templateSamples[s] = templateFullVertices[size_t(d.samples[s])];
        targetSamples[s] = fullVertices[size_t(d.samples[s])];
    }

    cv::Mat G(static_cast<int>(n), static_cast<int>(n), CV_64F);
    for (size_t a = 0; a < n; ++a) {
        for (size_t b = 0; b < n; ++b) {
            double sum = 0.0;
            for (size_t s = 0; s < m; ++s) sum += dot(d.components[a][s], d.components[b][s]);
            // The damping on the diagonal draws coefficients towards zero: a single component with
            // squared length 4, regularization 1 and right-hand side 10 gets 10 / 5 = 2 instead of
            // 2.5.
            G.at<double>(int(a), int(b)) = sum + (a == b ? regularization : 0.0);
        }
    }
    std::vector<double> c(n, 0.0);
    std::vector<P3> shape(m);
    double scale = 1.0;
    PoseRT pose;
    // The exit sits between rebuilding the shape and the next fit, so the final shape includes the
    // last coefficients. With iterations 0 it is the plain mean and the coefficients are all 0.
    for (size_t pass = 0;; ++pass) {
        for (size_t s = 0; s < m; ++s) {
            P3 p = d.mean[s];
            for (size_t a = 0; a < n; ++a) {
                const P3& q = d.components[a][s];
                p += P3(float(c[a] * q.x), float(c[a] * q.y), float(c[a] * q.z));
            }
            shape[s] = p;
        }
        if (pass == iterations) break;
        // Starts from the original samples on each pass, so the alignments do not pile up.
        std::vector<P3> aligned = targetSamples;
        computePoseAndScale(aligned, shape, scale, pose);
        applyTransform(aligned, float(scale), pose);
        cv::Mat g(int(n), 1, CV_64F), x;
        for (size_t a = 0; a < n; ++a) {
            double sum = 0.0;
            // The mean is subtracted because the components describe offsets from it.
            for (size_t s = 0; s < m; ++s) sum += dot(d.components[a][s], aligned[s] - d.mean[s]);
            g.at<double>(int(a)) = sum;
        }
        CHECK(cv::solve(G, g, x, cv::DECOMP_LU));
        for (size_t a = 0; a < n; ++a) {
            const double xa = x.at<double>(int(a));
            // A NaN solution fails this test too and is dropped like a negative one. The other
            // coefficients keep the values solved together with the dropped one until the next
            // pass solves without it.
            if (xa >= 0.0) {
                c[a] = xa;
                continue;
            }
            // Dropped for good: its row and column become the identity's.
            c[a] = 0.0;
            G.row(int(a)).setTo(0.0);
            G.col(int(a)).setTo(0.0);
            G.at<double>(int(a), int(a)) = 1.0;
            // A zeroed component makes its right-hand side 0 in later passes, so the identity row
            // yields 0 again, and it adds nothing to the shape.
            for (P3& q : d.components[a]) q = P3(0, 0, 0);
        }
    }
    // Now in the other direction, from the basis's frame to the target's. This overwrites the
    // scale and pose of the alternation, and these are the values reported below.
    computePoseAndScale(shape, targetSamples, scale, pose);
    applyTransform(shape, float(scale), pose);
    // The deformation starts from the template, whose samples are paired with their fitted places;
    // apart from the samples, nothing of the incoming vertices carries over.
    fullVertices = templateFullVertices;
    transferTransform(templateSamples, shape, fullVertices, templateFaces, true, 0.00001f, 0.001f, 0.000001f, 0.0f,
                      0.0f);

    // Components that share a name share one entry, which ends up with the last one's coefficient.
    // The fixed keys are written afterwards and replace a component of the same name.
    for (size_t a = 0; a < n; ++a) result[d.names[a]] = c[a];
    result["scale"] = scale;
    const cv::Mat rvec = pose.getRvec(), tvec = pose.getTvec();
    result["rigidPoseRvecX"] = rvec.at<double>(0);
    result["rigidPoseRvecY"] = rvec.at<double>(1);
    result["rigidPoseRvecZ"] = rvec.at<double>(2);
    result["rigidPoseTvecX"] = tvec.at<double>(0);
    result["rigidPoseTvecY"] = tvec.at<double>(1);
    result["rigidPoseTvecZ"] = tvec.at<double>(2);
}

void applyDecomposition(const std::string& path, const std::vector<cv::Point3_<float>>& templateFullVertices,
                        std::vector<cv::Point3_<float>>& fullVertices,
                        const std::vector<std::vector<size_t>>& templateFaces, Json::Value& result,
                        size_t iterations, double regularization) {
    // Binary mode matters although the stream begins with text lines: newline translation on some
    // platforms would alter the numbers that follow.
    std::ifstream dataStream(path, std::ios::binary);
    CHECK(dataStream.is_open()) << path;
    applyDecomposition(dataStream, templateFullVertices, fullVertices, templateFaces, result, iterations,
                       regularization);
}
