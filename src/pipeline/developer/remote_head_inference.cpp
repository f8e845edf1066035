/*
 * Sends a face crop to an inference server through a small HTTP/1.0 client and turns the JSON
 * answer into matrices. One exchange resolves and connects, sends header and form, then reads
 * until the server closes; a single deadline set at the start governs every send and receive. The
 * answer takes the path through the working folder: it is written as files first and the matrices
 * are loaded from those files, so the folder must exist and be writable. Failures of the client
 * come back as status codes, which the inference step turns into failed checks. Two further
 * functions dump network inputs and results as JSON and load a saved result folder.
 */
#include "pipeline/developer/remote_head_inference.h"

#include "foundation/check.h"
#include "foundation/codecs/base64.h"
#include "foundation/file_system.h"
#include "io/side_data_files.h"

#include <json/json.h>
#include <netdb.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Counts the whole response, status line and headers included, not the body alone.
constexpr size_t kMaxResponse = size_t(512) << 20;

struct HttpAddress {
    std::string host, port = "80", path;
};

bool parseAddress(const std::string& url, HttpAddress& address) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    const size_t hostStart = scheme.size(), pathStart = url.find('/', hostStart);
    const std::string authority = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    address.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    // With no colon, npos serves as the length below and the whole authority becomes the host.
    const size_t colon = authority.rfind(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string::npos) address.port = authority.substr(colon + 1);
    if (address.host.empty() || address.port.empty()) return false;
    for (char c : address.port)
        if (c < '0' || c > '9') return false;
    // The path is copied unescaped into the request line, where a space would end it and a line
    // break would start a new header.
    for (char c : address.path)
        if (c == '\r' || c == '\n' || c == ' ') return false;
    return true;
}

// Sole owner of a descriptor: copying is deleted because two owners would close the same number
// twice. A negative value is allowed and never closed, so the result of connectTo can be wrapped
// before it is tested.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Tries the resolved addresses, IPv4 or IPv6, in the resolver's order and returns the first
// connected descriptor, which the caller must close; -1 when the name does not resolve or no
// address accepts.
int connectTo(const HttpAddress& address, int timeoutSeconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        // Set before connect because on Linux the send timeout also bounds the connection attempt.
        const timeval timeout{timeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            // Back to -1, since the loop goes on to the next address only while no descriptor is
            // held.
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

using Deadline = std::chrono::steady_clock::time_point;

// Limits the socket's next reads and writes to the time left; false once none is left. A
// server that trickles its answer byte by byte thus cannot hold the exchange past the deadline.
bool limitToDeadline(int fd, Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // Must come before the socket options: a timeout of zero means waiting without limit there,
    // the opposite of no time left.
    if (left.count() <= 0) return false;
    // Split into whole seconds and the rest: 2500000 microseconds left become 2 s and 500000 us.
    const timeval timeout{time_t(left.count() / 1000000), suseconds_t(left.count() % 1000000)};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) == 0;
}

// One send may accept only part of the data, so the loop continues from the bytes already taken
// and renews the time limit before each attempt.
bool sendAll(int fd, const std::string& data, Deadline deadline) {
    for (size_t sent = 0; sent < data.size();) {
        if (!limitToDeadline(fd, deadline)) return false;
        // MSG_NOSIGNAL makes a connection closed by the server an error return; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

double secondsSince(int64_t start) { return double(cv::getTickCount() - start) / cv::getTickFrequency(); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    CHECK(out.good()) << "cannot write " << path;
}

// The five result files from the server's answer; 0 when every member is there.
int decodePrediction(const std::string& answer, const std::string& folder) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(answer);
    // The root must be an object, because looking up a member by name is an error on other JSON
    // values such as numbers or arrays.
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return 1;
    const char* const matrices[][2] = {{"geometry_bald", "/predicted_geometry_bald.csv"},
                                       {"blending_mask", "/predicted_blending_mask.csv"},
                                       {"hair_multipliers", "/predicted_hair_multipliers.csv"},
                                       {"geometry_full", "/predicted_geometry_full.csv"}};
    // Every member is tested before the first file is written, so an incomplete answer leaves no
    // partial set of results. A missing member reads as null and fails the test like one of a
    // wrong type.
    if (!root["texture_bald"].isString()) return 1;
    for (const auto& m : matrices)
        if (!root[m[0]].isString()) return 1;
    std::string jpeg;
    base64::decoder().decode(root["texture_bald"].asString(), jpeg);
    writeFile(folder + "/predicted_texture_bald.jpg", jpeg);
    for (const auto& m : matrices) writeFile(folder + m[1], root[m[0]].asString());
    return 0;
}

// The conversion rounds and saturates: with scale 255, 0.5 becomes 128, while negative values
// become 0 and values above 1 become 255.
void writeVisualisation(const std::string& path, const cv::Mat& image, double scale) {
    cv::Mat bytes;
    image.convertTo(bytes, CV_8U, scale);
    CHECK(cv::imwrite(path, bytes)) << "cannot write " << path;
}

}  // namespace

int httpPostFile(const std::string& url, const std::string& field, const std::string& fileName,
                 const std::string& contentType, const std::string& bytes, std::string& body, int timeoutSeconds) {
    HttpAddress address;
    if (!parseAddress(url, address)) return 1;
    // These texts go into the form's header lines, two of them between quotes; a quote or line
    // break would end the value early.
    for (const std::string* text : {&field, &fileName, &contentType})
        for (char c : *text)
            if (c == '"' || c == '\r' || c == '\n') return 1;
    // Taken before connecting, so the time spent there is missing from what sending and reading
    // may use.
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const Socket socket(connectTo(address, timeoutSeconds));
    if (socket.fd() < 0) return 2;
    const std::string boundary = "----plenmor-form-7f3a9c1e5b";
    // Each delimiter is the boundary after two extra hyphens, and the closing one has two more
    // behind it. The request header names the boundary without them.
    const std::string form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
                             fileName + "\"\r\nContent-Type: " + contentType + "\r\n\r\n" + bytes + "\r\n--" + boundary +
                             "--\r\n";
    // HTTP/1.0 with "Connection: close" lets the end of the connection mark the end of the body,
    // which the read loop relies on. A 1.1 request would permit a chunked answer, and nothing here
    // decodes chunks.
    const std::string request = "POST " + address.path + " HTTP/1.0\r\nHost: " + address.host +
                                "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                "\r\nContent-Length: " + std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n";
    if (!sendAll(socket.fd(), request, deadline) || !sendAll(socket.fd(), form, deadline)) return 2;
    std::string response;
    std::vector<char> buffer(65536);
    for (;;) {
        if (!limitToDeadline(socket.fd(), deadline)) return 2;
        const ssize_t n = recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 2;
        if (n == 0) break;
        // Tested before appending, so the buffer never grows past the limit.
        if (response.size() + size_t(n) > kMaxResponse) return 3;
        response.append(buffer.data(), size_t(n));
    }
    const size_t headerEnd = response.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return 2;
    // "HTTP/1.1 200 OK" splits into the version and 200; a status that is no number leaves the
    // code at 0 and ends as 3.
    std::istringstream status(response.substr(0, response.find("\r\n")));
    std::string version;
    int code = 0;
    status >> version >> code;
    if (version.compare(0, 5, "HTTP/") != 0) return 2;
    if (code != 200) return 3;
    // The only write to the caller's body, so it keeps its old content on every failure.
    body = response.substr(headerEnd + 4);
    return 0;
}

int runRemoteHeadInference(const cv::Mat& faceRoi, const cv::Size& geometryImageSize, const std::string& workingFolder,
                           const std::string& server, cv::Mat& baldTexture, cv::Mat& baldGeometry,
                           cv::Mat& fullGeometry, cv::Mat& blendingMask, cv::Mat& hairMultipliers) {
    LOG(INFO) << "using mxnet server for inference";
    CHECK(!workingFolder.empty()) << "remote inference needs a working folder: an empty one would put its files at "
                                     "the file-system root";
    std::vector<uchar> jpeg;
    CHECK(cv::imencode(".jpg", faceRoi, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100})) << "cannot encode the face crop";
    const std::string jpegBytes(jpeg.begin(), jpeg.end());
    // The stored crop holds exactly the bytes that are sent.
    writeFile(workingFolder + "/input_roi.jpg", jpegBytes);

    int64_t start = cv::getTickCount();
    std::string answer;
    int status = httpPostFile(server + "/head_pipeline_model/predict", "data", "input_roi.jpg", "image/jpeg",
                              jpegBytes, answer);
    LOG(INFO) << "curl time: " << secondsSince(start) << "s";
    CHECK(status == 0);
    // Kept before decoding, so an answer that fails to decode can still be inspected.
    writeFile(workingFolder + "/prediction.json", answer);

    start = cv::getTickCount();
    status = decodePrediction(answer, workingFolder);
    LOG(INFO) << "decoding time: " << secondsSince(start) << "s";
    CHECK(status == 0);

    baldTexture = cv::imread(workingFolder + "/predicted_texture_bald.jpg", cv::IMREAD_COLOR);
    CHECK(!baldTexture.empty()) << "the server's bald texture does not decode";
    // The network's textures have the crop's size; the mask and multiplier files are read at
    // the texture's, so a hostile size would allocate without bound.
    CHECK(baldTexture.size() == faceRoi.size()) << "the server's bald texture is " << baldTexture.cols << " x "
                                                << baldTexture.rows << ", not the crop's " << faceRoi.cols << " x "
                                                << faceRoi.rows;
    const cv::Size textureSize = baldTexture.size();
    // reshape to one channel keeps the rows and lays channels side by side: a 4 x 4 matrix of 3
    // channels would become 4 rows of 12 floats.
    baldGeometry = loadFloatMatFromCSV(workingFolder + "/predicted_geometry_bald.csv", geometryImageSize)
                       .reshape(1, geometryImageSize.height);
    fullGeometry = loadFloatMatFromCSV(workingFolder + "/predicted_geometry_full.csv", geometryImageSize)
                       .reshape(1, geometryImageSize.height);
    blendingMask =
        loadFloatMatFromCSV(workingFolder + "/predicted_blending_mask.csv", textureSize).reshape(1, textureSize.height);
    hairMultipliers = loadFloatMatFromCSV(workingFolder + "/predicted_hair_multipliers.csv", textureSize)
                          .reshape(1, textureSize.height);
    writeVisualisation(workingFolder + "/viz_blending_mask.png", blendingMask, 255.0);
    // Half the scale of the others, so that multipliers from 0 to 2 span the grey range and 1
    // lands in the middle at 128.
    writeVisualisation(workingFolder + "/viz_hair_multipliers.png", hairMultipliers, 127.5);
    writeVisualisation(workingFolder + "/viz_full_geometry.png", fullGeometry, 255.0);
    writeVisualisation(workingFolder + "/viz_bald_geometry.png", baldGeometry, 255.0);
    return 0;
}

void saveIOData(const cv::Mat& input, const cv::Mat& texture, const cv::Mat& geometry, const std::string& path) {
    const std::string name = getFilenameWithoutExtension(path) + ".json";
    // A folder left by an earlier call is accepted: mkdir then reports EEXIST.
    for (const char* folder : {"input_data", "output_data"})
        CHECK(mkdir(folder, 0755) == 0 || errno == EEXIST) << "cannot create " << folder;
    {
        // The block ends the storage's life, which completes this file before the second one is
        // opened.
        cv::FileStorage fs("input_data/" + name, cv::FileStorage::WRITE | cv::FileStorage::FORMAT_JSON);
        fs << "inputData" << input;
    }
    cv::FileStorage fs("output_data/" + name, cv::FileStorage::WRITE | cv::FileStorage::FORMAT_JSON);
    fs << "outputData" << "{" << "predictedTextureRaw" << texture << "predictedGeometryRaw" << geometry << "}";
}

void loadHeadPipelineInferenceData(const std::string& folder, cv::Mat& hairTexture, cv::Mat& fullGeometry,
                                   cv::Mat& baldTexture, cv::Mat& baldGeometry, cv::Mat& hairMask) {
    const auto image = [&](const char* name) {
        cv::Mat m = cv::imread(folder + "/" + name, cv::IMREAD_UNCHANGED);
        CHECK(!m.empty()) << "cannot read " << folder << "/" << name;
        return m;
    };
    hairTexture = image("full.png");
    baldTexture = image("bald.png");
    hairMask = image("hairmask.png");
    // The text files are read at the image sizes, so the images have to be loaded first.
    fullGeometry = loadFloatMatFromCSV(folder + "/full.csv", hairTexture.size());
    baldGeometry = loadFloatMatFromCSV(folder + "/bald.csv", baldTexture.size());
}
