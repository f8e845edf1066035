// Developer builds only: the head network run by a remote inference server instead of the CPU
// engine, over our own small HTTP client, and the dumps of network inputs and results.
#pragma once

#include <opencv2/core.hpp>

#include <string>

// POSTs `bytes` to the http:// address `url` as a multipart form with one file field `field`
// (file name `fileName`, type `contentType`); `body` receives the response body. 0 on a 200
// answer; 1 for an address that is not http://host[:port][/path], 2 when the server cannot be
// reached or the exchange fails or outlasts `timeoutSeconds` (connecting, sending and reading
// together), 3 for
// another status or a response above 512 MB.
int httpPostFile(const std::string& url, const std::string& field, const std::string& fileName,
                 const std::string& contentType, const std::string& bytes, std::string& body, int timeoutSeconds = 120);

// The remote mode of runHeadPipelineInference: writes the crop to <workingFolder>/input_roi.jpg,
// POSTs it to <server>/head_pipeline_model/predict (field "data"), keeps the answer in
// prediction.json and decodes it into the five result files, which it reads back (geometry at
// `geometryImageSize`, mask and multipliers at the bald texture's size) and visualises.
// The answer is a JSON object: "texture_bald" the base64 of a JPEG, "geometry_bald",
// "blending_mask", "hair_multipliers" and "geometry_full" float matrix texts. An empty working
// folder (it would write at the file-system root), a failed request or decoding ("status == 0"),
// a bald texture of another size than the crop and unreadable result files are failed checks.
// Returns 0.
int runRemoteHeadInference(const cv::Mat& faceRoi, const cv::Size& geometryImageSize, const std::string& workingFolder,
                           const std::string& server, cv::Mat& baldTexture, cv::Mat& baldGeometry,
                           cv::Mat& fullGeometry, cv::Mat& blendingMask, cv::Mat& hairMultipliers);

// Writes input_data/<name>.json ("inputData": the input) and output_data/<name>.json
// ("outputData": "predictedTextureRaw" and "predictedGeometryRaw") below the current folder,
// <name> the file name of `path` without its extension.
void saveIOData(const cv::Mat& input, const cv::Mat& texture, const cv::Mat& geometry, const std::string& path);

// Reads a saved result folder: full.png, bald.png and hairmask.png unchanged, full.csv and
// bald.csv at the sizes of full.png and bald.png. A missing image is a failed check.
void loadHeadPipelineInferenceData(const std::string& folder, cv::Mat& hairTexture, cv::Mat& fullGeometry,
                                   cv::Mat& baldTexture, cv::Mat& baldGeometry, cv::Mat& hairMask);
