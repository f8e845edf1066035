// The developer builds' remote mode against a fake local inference server, and the dumps of
// network inputs and results.
#include "pipeline/developer/remote_head_inference.h"
#include "pipeline/head_network/head_network_inference.h"

#include "foundation/codecs/base64.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using testing_support::TempDir;

// Answers one request on a loopback port with `response`, keeping what it was sent; with a
// pause, the answer goes out one byte per pause.
class FakeServer {
public:
    // The socket is already listening when the constructor returns, so a client may connect to
    // url() at once; the thread waits in accept until one does.
    explicit FakeServer(std::string response, std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : response_(std::move(response)), pause_(pause) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // The address was bound with port 0, which lets the kernel pick a free port; getsockname
        // reads the chosen one back, so tests running side by side do not collide.
        socklen_t length = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        EXPECT_EQ(listen(fd_, 1), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer() {
        // On Linux, shutting down the listening socket wakes a serve() still blocked in accept, so
        // the join ends even when no client ever connected. The descriptor is closed only after
        // the join, because the thread may still be using it.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request once the server has answered it.
    std::string request() {
        // The join waits until a client has been served and makes the thread's writes to request_
        // visible here. A joined thread cannot be joined again, yet the destructor will do so,
        // hence the empty thread put in its place.
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

private:
    void serve() {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[65536];
        // npos is the largest size_t, so the loop keeps receiving until the headers have told the
        // real total; without a Content-Length it reads until the client closes or an error
        // occurs.
        size_t wanted = std::string::npos;
        while (request_.size() < wanted) {
            const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            request_.append(buffer, size_t(n));
            const size_t end = request_.find("\r\n\r\n");
            const size_t field = request_.find("Content-Length: ");
            // The field counts only if it stands before the blank line, so the same text in the
            // body is ignored. Skipping its 16 characters leads to the number: headers ending at
            // 200 with a length of 1000 give 200 + 4 + 1000 = 1204 bytes.
            if (end != std::string::npos && field != std::string::npos && field < end)
                wanted = end + 4 + std::strtoull(request_.c_str() + field + 16, nullptr, 10);
        }
        if (pause_.count() == 0) {
            // With MSG_NOSIGNAL a client that has already hung up causes an error return; the
            // default SIGPIPE would end the whole test process.
            send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
        } else {
            for (size_t i = 0; i < response_.size(); ++i) {
                std::this_thread::sleep_for(pause_);
                // Once the client has given up, sending soon fails and the loop stops, so the
                // destructor's join need not wait for the rest of the response.
                if (send(client, response_.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            }
        }
        close(client);
    }

    // The server thread fills request_ without a lock, so it may be read only after that thread
    // has been joined.
    std::string response_, request_;
    std::chrono::milliseconds pause_;
    int fd_ = -1, port_ = 0;
    std::thread thread_;
};

std::string matrixText(int rows, int cols, float value) {
    std::ostringstream out;
    // The last value of a row is followed by a newline and the others by a space: with 3 columns,
    // indices 2 and 5 end their rows.
    for (int i = 0; i < rows * cols; ++i) out << value << (i % cols == cols - 1 ? "\n" : " ");
    return out.str();
}

// There is no Content-Length, so the end of the body is marked by serve() closing the connection,
// as HTTP/1.0 allows.
std::string answer(const std::string& body, const char* status = "200 OK") {
    return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: application/json\r\n\r\n" + body;
}

// A prediction of 64 x 64 textures (a bald texture of `baldSide`) and 32 x 32 geometry: grey
// bald texture, mask 0.5, multipliers 0.5, bald 0.2 and full 0.25.
std::string prediction(int baldSide = 64) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", cv::Mat(baldSide, baldSide, CV_8UC3, cv::Scalar(128, 128, 128)), jpeg);
    return "{\"texture_bald\": \"" + korvilan::base64Encode(jpeg.data(), jpeg.size()) + "\", \"geometry_bald\": \"" +
           matrixText(32, 32, 0.2f) + "\", \"geometry_full\": \"" + matrixText(32, 32, 0.25f) +
           "\", \"blending_mask\": \"" + matrixText(64, 64, 0.5f) + "\", \"hair_multipliers\": \"" +
           matrixText(64, 64, 0.5f) + "\"}";
}

struct Outputs {
    cv::Mat hairTexture, full, baldTexture, bald, mask;
};

// The crop has the prediction's texture size.
int inferRemotely(Outputs& o, const std::string& folder, const std::string& server) {
    const cv::Mat roi(64, 64, CV_8UC3, cv::Scalar(90, 120, 150));
    return runHeadPipelineInference(roi, cv::Scalar(200, 100, 50), o.hairTexture, o.full, o.baldTexture, o.bald,
                                    o.mask, cv::Size(32, 32), folder, server);
}

TEST(RemoteHeadInference, SendsTheCropAndPostProcessesTheServersImages) {
    FakeServer server(answer(prediction()));
    const TempDir folder;
    Outputs o;
    ASSERT_EQ(inferRemotely(o, folder.path(), server.url()), 0);
    const std::string request = server.request();
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(request.rfind("POST /head_pipeline_model/predict HTTP/1.0\r\n", 0), 0u) << request.substr(0, 200);
    EXPECT_NE(request.find("Content-Disposition: form-data; name=\"data\"; filename=\"input_roi.jpg\""),
              std::string::npos);
    EXPECT_NE(request.find("\xff\xd8\xff"), std::string::npos) << "a JPEG in the form";
    for (const char* name : {"input_roi.jpg", "prediction.json", "predicted_texture_bald.jpg",
                             "predicted_geometry_bald.csv", "predicted_blending_mask.csv",
                             "predicted_hair_multipliers.csv", "predicted_geometry_full.csv", "viz_blending_mask.png",
                             "viz_hair_multipliers.png", "viz_full_geometry.png", "viz_bald_geometry.png"})
        EXPECT_FALSE(TempDir::read(folder.file(name)).empty()) << name;
    ASSERT_EQ(o.bald.size(), cv::Size(32, 32));
    EXPECT_FLOAT_EQ(o.bald.at<float>(3, 4), 0.2f);
    EXPECT_FLOAT_EQ(o.full.at<float>(3, 4), 0.25f);
    ASSERT_EQ(o.mask.size(), cv::Size(64, 64));
    // The mask was sent as 0.5 and comes back as 0.525, 1.05 times as much, while its last row is
    // zero.
    EXPECT_NEAR(o.mask.at<float>(10, 10), 0.525f, 1e-6);
    EXPECT_EQ(cv::countNonZero(o.mask.row(63)), 0);
    // The bald texture travels as a JPEG, which is lossy, so the grey of 128 may come back
    // slightly changed.
    EXPECT_NEAR(o.baldTexture.at<cv::Vec3b>(5, 5)[0], 128, 2);
    // The multiplier 0.5 is scaled by the sent mask over the returned one: 0.5 * 0.5 / 0.525 is
    // about 0.476. Applied to the colour (200, 100, 50) passed by inferRemotely and rounded, it
    // gives (95, 48, 24).
    const double m = 0.5f * (0.5f / 0.525f);
    EXPECT_EQ(o.hairTexture.at<cv::Vec3b>(10, 10),
              cv::Vec3b(uint8_t(std::nearbyint(m * 200)), uint8_t(std::nearbyint(m * 100)), uint8_t(std::nearbyint(m * 50))));
}

TEST(RemoteHeadInference, RefusesAnEmptyWorkingFolderAndFailedExchanges) {
    Outputs o;
    // The files would land at the file-system root.
    EXPECT_CHECK_FAILURE(inferRemotely(o, "", "http://127.0.0.1:1"), "remote inference needs a working folder");
    const struct {
        const char* name;
        std::string response;
    } failures[] = {
        {"server error", answer("{}", "500 Internal Server Error")},
        {"not JSON", answer("<html>")},
        {"a member missing", answer("{\"texture_bald\": \"\"}")},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // A FakeServer answers a single request, so each case needs its own.
        FakeServer server(c.response);
        const TempDir folder;
        EXPECT_CHECK_FAILURE(inferRemotely(o, folder.path(), server.url()), "Check failed: status == 0");
        // The same Outputs goes through all the refusals, so this also shows that no earlier case
        // left a partial result in it.
        EXPECT_TRUE(o.mask.empty() && o.hairTexture.empty());
    }
    {
        // Mask and multipliers are read at the bald texture's size: a larger one is refused
        // before they are.
        FakeServer server(answer(prediction(96)));
        const TempDir folder;
        EXPECT_CHECK_FAILURE(inferRemotely(o, folder.path(), server.url()),
                             "the server's bald texture is 96 x 96, not the crop's 64 x 64");
    }
    std::string body;
    // A result of 1 marks a URL that is refused, here for its scheme and below for the space in
    // its path, which would split the HTTP request line. A result of 2 marks a failed exchange,
    // such as the connection to port 1 or the timeout in the next test.
    EXPECT_EQ(httpPostFile("ftp://host/x", "data", "a.jpg", "image/jpeg", "x", body), 1);
    EXPECT_EQ(httpPostFile("http://127.0.0.1:1/x", "data", "a.jpg", "image/jpeg", "x", body), 2);
    EXPECT_EQ(httpPostFile("http://127.0.0.1:80/x y", "data", "a.jpg", "image/jpeg", "x", body), 1);
}

TEST(RemoteHeadInference, ATricklingServerRunsOutOfTimeForTheWholeExchange) {
    // Each byte comes well within the timeout, the whole answer only after about 4 s.
    FakeServer server(answer("{}"), std::chrono::milliseconds(100));
    std::string body;
    const auto start = std::chrono::steady_clock::now();
    // The final 1 is the timeout in seconds. A limit on each single receive would start anew with
    // every byte, 100 ms apart, and never expire; only a deadline over the whole exchange gives 2
    // within the time checked below.
    EXPECT_EQ(httpPostFile(server.url() + "/x", "data", "a.jpg", "image/jpeg", "x", body, 1), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the timeout bounds the exchange";
    EXPECT_TRUE(body.empty());
}

TEST(HeadInferenceFiles, DumpsAndSavedResultsReadBack) {
    const TempDir folder;
    // saveIOData takes no folder and writes to input_data and output_data under the working
    // directory, so the test moves into the temporary folder and remembers where it was.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    const cv::Mat input(4, 5, CV_8UC3, cv::Scalar(1, 2, 3)), texture(4, 5, CV_32FC1, cv::Scalar(0.5f)),
        geometry(2, 3, CV_32FC1, cv::Scalar(0.25f));
    // Only the stem of the image path names the dumps: some/where/photo_01.jpg becomes
    // photo_01.json.
    saveIOData(input, texture, geometry, "some/where/photo_01.jpg");
    cv::FileStorage in("input_data/photo_01.json", cv::FileStorage::READ);
    cv::Mat read;
    in["inputData"] >> read;
    EXPECT_EQ(cv::norm(read, input, cv::NORM_INF), 0.0);
    cv::FileStorage out("output_data/photo_01.json", cv::FileStorage::READ);
    out["outputData"]["predictedGeometryRaw"] >> read;
    EXPECT_EQ(cv::norm(read, geometry, cv::NORM_INF), 0.0);
    // The working directory belongs to the whole process, so it is restored before the temporary
    // folder goes away and other tests run.
    ASSERT_EQ(chdir(previous), 0);

    // Hair data is 6 x 8 and bald data 4 x 5, so a mix-up of the two would show in the sizes; PNG
    // is lossless, which allows the exact comparisons below.
    const cv::Mat hair(6, 8, CV_8UC3, cv::Scalar(10, 20, 30)), bald(4, 5, CV_8UC3, cv::Scalar(40, 50, 60)),
        mask(6, 8, CV_8UC1, cv::Scalar(200));
    cv::imwrite(folder.file("full.png"), hair);
    cv::imwrite(folder.file("bald.png"), bald);
    cv::imwrite(folder.file("hairmask.png"), mask);
    folder.write("full.csv", matrixText(6, 8, 0.125f));
    folder.write("bald.csv", matrixText(4, 5, 0.375f));
    cv::Mat h, f, b, g, m;
    loadHeadPipelineInferenceData(folder.path(), h, f, b, g, m);
    EXPECT_EQ(cv::norm(h, hair, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(b, bald, cv::NORM_INF), 0.0);
    EXPECT_EQ(m.type(), CV_8UC1);
    // cv::Size takes width first, so 6 rows of 8 columns are Size(8, 6), and (5, 7) is the last
    // element.
    EXPECT_EQ(f.size(), cv::Size(8, 6));
    EXPECT_FLOAT_EQ(f.at<float>(5, 7), 0.125f);
    EXPECT_FLOAT_EQ(g.at<float>(3, 4), 0.375f);
    EXPECT_CHECK_FAILURE(loadHeadPipelineInferenceData(folder.file("none"), h, f, b, g, m), "cannot read");
}

}  // namespace
