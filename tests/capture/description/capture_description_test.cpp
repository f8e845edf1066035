/*
 * Tests the functions that read and write the JSON documents describing a capture. Most readers
 * take a folder and open client_info.json in it, while the writers take the path of the file
 * itself, with exportResultMeshEncrypted as an exception. Single-key writers load the existing
 * document, change one member and write it back, so they must refuse a document they cannot parse;
 * exportClientInfo, exportBundleInfo and exportResultInfo build theirs from the arguments. The
 * tests compare file text exactly, which also fixes the key order and the compact layout.
 */
#include "capture/description/capture_description.h"

#include "capture/description/json_document.h"
#include "foundation/file_system.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempDirTest;

namespace {

// Gives each test a temporary folder and a short way to fill it with a one-key client_info.json.
class Description : public TempDirTest {
protected:
    // Writes client_info.json holding {"<key>": <json>} and returns the folder.
    const std::string& client(const std::string& key, const std::string& json) {
        // The value is pasted in as raw JSON, so a string must bring its own quotes: "\"a\"" and
        // not "a". Each call replaces the whole file, dropping keys from earlier calls.
        tmp.write("client_info.json", "{\"" + key + "\": " + json + "}");
        return tmp.path();
    }
    std::string clientPath() const { return tmp.file("client_info.json"); }
};

}  // namespace

TEST_F(Description, MembersTakenOnlyWhenTheyConvertToTheDefaultsType) {
    struct Case {
        const char* json;
        bool onlineFace;  // default true
        int alignBodyType;  // default 0
        float number;  // default -1
        const char* text;  // default ""
    };
    // Each row feeds one JSON value to a boolean, an integer, a float and a string reader. A value
    // that cannot be converted gives the reader's default, but one that can be is converted even
    // across kinds: 2.7 is true, 2, 2.7 and a string of 17 digits.
    const Case cases[] = {
        {nullptr, true, 0, -1.0f, ""},       // missing
        {"null", false, 0, 0.0f, ""},        // null converts to every kind
        {"false", false, 0, 0.0f, "false"},  {"0", false, 0, 0.0f, "0"},
        {"2", true, 2, 2.0f, "2"},           {"2.7", true, 2, 2.7f, "2.7000000000000002"},
        {"\"2\"", true, 0, -1.0f, "2"},      // a string is no number, nor a boolean
        {"3e10", true, 0, 3e10f, "30000000000.0"},  // beyond int: the default
        {"[1]", true, 0, -1.0f, ""},         {"{\"a\": 1}", true, 0, -1.0f, ""},
    };
    for (const Case& c : cases) {
        const std::string json = c.json ? c.json : "missing";
        const std::string& folder = tmp.path();
        // The same value goes in under four keys at once, one for each reader called below.
        tmp.write("client_info.json", c.json ? "{\"onlineFace\": " + json + ", \"align_body_type\": " + json +
                                                   ", \"n\": " + json + ", \"haircut_id\": " + json + "}"
                                             : "{}");
        EXPECT_EQ(importUseOnlineFace(folder), c.onlineFace) << json;
        EXPECT_EQ(importAlignBodyType(folder), c.alignBodyType) << json;
        // 99 is neither the default nor an expected result, so it would show if the import left
        // the variable alone.
        float number = 99;
        importFromJson(clientPath(), "n", number, -1.0f);
        EXPECT_FLOAT_EQ(number, c.number) << json;
        EXPECT_EQ(importHairName(folder), c.text) << json;
    }
}

// "Empty" here means null or a container without elements. The string "" does not count and stays
// in the list, whereas ["a", null, "b"] ends after "a".
TEST_F(Description, StringListsStopAtTheFirstEmptyElement) {
    struct Case {
        const char* json;
        std::vector<std::string> list;
    };
    const Case cases[] = {{"[\"a\", \"\", \"b\"]", {"a", "", "b"}},
                          {"[\"a\", null, \"b\"]", {"a"}},
                          {"[\"a\", [], \"b\"]", {"a"}},
                          {"[1, true, 2.5]", {"1", "true", "2.5"}},
                          {"\"a\"", {}},
                          {"7", {}},
                          {"[]", {}}};
    for (const Case& c : cases) {
        // The old entry must vanish in every row, including those that produce an empty list.
        std::vector<std::string> list = {"old"};
        importAdditionalBundlesList(client("additional_bundles_list", c.json), list);
        EXPECT_EQ(list, c.list) << c.json;
    }
    std::vector<std::string> list = {"old"};
    importAdditionalBundlesList(client("other", "1"), list);
    EXPECT_TRUE(list.empty()) << "a missing key gives an empty list";
    list = {"kept"};
    // A key that is present but null fails a check, unlike a missing key or a plain string or
    // number, which give an empty list.
    EXPECT_CHECK_FAILURE(importAdditionalBundlesList(client("additional_bundles_list", "null"), list),
                         "Check failed: jsonValue.isArray()");
    // "a" converts before [1] throws, yet it does not show up in the list: the caller's list
    // changes only once all elements have been converted.
    EXPECT_THROW(importAdditionalBundlesList(client("additional_bundles_list", "[\"a\", [1]]"), list),
                 Json::LogicError);
    EXPECT_EQ(list, (std::vector<std::string>{"kept"})) << "a failure leaves the list";
    // An empty input still gives a JSON array, not null, so it is written as [].
    EXPECT_TRUE(jsonArrayOfStrings({}).isArray());
    EXPECT_EQ(jsonArrayOfStrings({}).size(), 0u);
}

TEST_F(Description, DerivedReaders) {
    // Exact enumeration names; lower-casing leaves bytes above 0x7F alone.
    tmp.write("client_info.json",
              "{\"startOrientation\": \"Portrait\", \"scanningType\": \"face_scanning\", \"deviceVersion\": "
              "\"iPad5,4\", \"haircut_color\": \"DarkBrown\\u00c9\", \"useOnlineMesh\": true, "
              "// comments are allowed\n \"body_id\": \"b\", \"appVersion\": \"3.1\"}");
    const std::string& folder = tmp.path();
    // The stored name is "Portrait" with a capital, and names are matched exactly, so it is not
    // recognised.
    EXPECT_EQ(importStartDeviceOrientation(folder), DEVICE_ORIENTATION_UNKNOWN);
    EXPECT_EQ(importScanningType(folder), SCANNING_TYPE_FACE);
    // Several device strings can share one enumeration value: "iPad5,4" maps to the same one as
    // its 5,3 sibling.
    EXPECT_EQ(importDeviceType(folder), DEVICE_TYPE_IPAD5_3);
    EXPECT_EQ(importHairColor(folder), "darkbrown\xc3\x89");
    EXPECT_EQ(importBodyName(folder), "b");
    EXPECT_EQ(importAppVersion(folder), "3.1");
    EXPECT_FALSE(importUseOnlineMesh(folder)) << "no onlineMesh.ply";
    // An empty file is enough, because the reader asks only whether the mesh exists. The key in
    // the document and the file are both needed.
    tmp.write("onlineMesh.ply", "");
    EXPECT_TRUE(importUseOnlineMesh(folder));
    EXPECT_FALSE(importIsFesko(folder));

    EXPECT_FALSE(importScanForEEG(folder)) << "no additional_server_info.json: false without reading";
    tmp.write("additional_server_info.json", "{\"scan_for_eeg\": true}");
    EXPECT_TRUE(importScanForEEG(folder));

    // This reader takes the path of the document, not a folder.
    EXPECT_EQ(importPipelineSubtype(tmp.write("p.json", "{\"pipeline_subtype\": \"bust\"}")), "bust");
}

TEST_F(Description, MissingAndMalformedDocumentsFailTheirChecks) {
    const std::string empty = tmp.file("none");
    EXPECT_CHECK_FAILURE(importUseOnlineFace(empty), "Check failed: fin.is_open() Cannot open the file " + empty +
                                                         "/client_info.json");
    EXPECT_CHECK_FAILURE(importHairName(""), "Cannot open the file /client_info.json");
    // Cut off in the middle of a literal, so the file opens but does not parse.
    tmp.write("client_info.json", "{\"onlineFace\": tru");
    EXPECT_CHECK_FAILURE(importUseOnlineFace(tmp.path()),
                         "Check failed: isParsingSuccessful Cannot parse " + clientPath() + "       error: ");
    // The brackets balance, so only the nesting depth of 5000 can make this fail. It must come out
    // as an ordinary parse failure with the same check message.
    tmp.write("client_info.json", std::string(5000, '[') + std::string(5000, ']'));
    EXPECT_CHECK_FAILURE(importUseOnlineFace(tmp.path()), "Cannot parse ");
    // Valid JSON, so the parse check passes; looking up a member in an array is what throws.
    tmp.write("client_info.json", "[1, 2]");
    EXPECT_THROW(importUseOnlineFace(tmp.path()), Json::LogicError);
}

TEST_F(Description, KeyWritesKeepTheOtherMembersAndNeverReplaceUnreadableDocuments) {
    const std::string path = tmp.file("doc.json");
    // The file does not exist yet, and the first write creates it.
    exportToJson(path, "a", 1);
    EXPECT_EQ(TempDir::read(path), "{\"a\":1}\n");
    exportToJson(path, "b", std::string("x"));
    exportToJson(path, "c", 0.5f);
    // Writing an existing key replaces its value and may change its type, here from 1 to true,
    // while b and c stay.
    exportToJson(path, "a", true);
    EXPECT_EQ(TempDir::read(path), "{\"a\":true,\"b\":\"x\",\"c\":0.5}\n");

    tmp.write("blank.json", " \n");
    // A file of nothing but white space counts as an empty document, not as a broken one.
    exportToJson(tmp.file("blank.json"), "k", 2);
    EXPECT_EQ(TempDir::read(tmp.file("blank.json")), "{\"k\":2}\n") << "nothing to keep in a blank file";

    const std::string broken = tmp.write("broken.json", "{\"keep\": 1, ");
    EXPECT_CHECK_FAILURE(exportToJson(broken, "k", 2), "Cannot parse " + broken);
    EXPECT_CHECK_FAILURE(exportEnvironmentInfo(broken, "os", "1", "f", "s", "d", 1.0), "Cannot parse " + broken);
    // Both writers stop before opening the file for output, so the damaged text is still there for
    // someone to repair.
    EXPECT_EQ(TempDir::read(broken), "{\"keep\": 1, ");

    const std::string array = tmp.write("array.json", "[1]");
    // An array parses but cannot take a member, so this throws, again before the file is touched.
    EXPECT_THROW(exportToJson(array, "k", 2), Json::LogicError);
    EXPECT_EQ(TempDir::read(array), "[1]");

    LogCapture log;
    // A missing parent folder is only logged: no exception is thrown, and callers cannot tell from
    // the return that nothing was written.
    exportToJson(tmp.file("no/such/doc.json"), "k", 1);
    EXPECT_TRUE(log.contains("Cannot open the file for writing: " + tmp.file("no/such/doc.json"), google::GLOG_ERROR));
}

TEST_F(Description, WholeDocumentWriters) {
    const std::string path = tmp.file("client_info.json");
    // The third flag, is_scan_partial, is false here, so neither it nor remove_arms is written
    // although the last argument is true. The readers below see missing keys and answer false.
    exportClientInfo(path, "face_scanning", "portrait", "iPad5,4", false, true, false, true, 2, true);
    EXPECT_EQ(TempDir::read(path),
              "{\"align_body_type\":2,\"deviceVersion\":\"iPad5,4\",\"onlineFace\":false,\"onlineMeshEncrypted\":true,"
              "\"scanningType\":\"face_scanning\",\"startOrientation\":\"portrait\",\"useOnlineMesh\":true}\n")
        << "remove_arms needs is_scan_partial";
    EXPECT_FALSE(importIsScanPartial(tmp.path()));
    EXPECT_FALSE(importRemoveArms(tmp.path()));
    // The same call with the third flag set: now both keys are written and read back as true.
    exportClientInfo(path, "face_scanning", "portrait", "iPad5,4", false, true, true, true, 2, true);
    EXPECT_TRUE(importIsScanPartial(tmp.path()));
    EXPECT_TRUE(importRemoveArms(tmp.path()));
    EXPECT_TRUE(importOnlineMeshEncrypted(tmp.path()));
    EXPECT_EQ(importAlignBodyType(tmp.path()), 2);

    exportEnvironmentInfo(path, "os 1", "3.1", "fw", "sn", "2024", 1.5);
    // The keys are merged into the document already there, so the members written by
    // exportClientInfo remain readable.
    EXPECT_EQ(importAppVersion(tmp.path()), "3.1");
    EXPECT_TRUE(importRemoveArms(tmp.path())) << "environment keys are added";
    {
        LogCapture log;
        // Unlike exportToJson, this writer needs an existing document: it logs an error and
        // creates nothing.
        exportEnvironmentInfo(tmp.file("missing.json"), "os", "1", "f", "s", "d", 1.0);
        EXPECT_TRUE(log.contains("Cannot open the file " + tmp.file("missing.json"), google::GLOG_ERROR));
        EXPECT_FALSE(doesFileExist(tmp.file("missing.json")));
    }

    const float u = 0.5f;
    const cv::Point3f size(1, 2, 3);
    // The scales and the size are passed as pointers, and a null one leaves its key out instead of
    // writing a zero. The encryption flag is stored as the number 1 or 0.
    exportBundleInfo(tmp.file("bundle_info.json"), PIPELINE_TYPE_FACE, true, 1.75f, &u, nullptr, &size);
    EXPECT_EQ(TempDir::read(tmp.file("bundle_info.json")),
              "{\"modelHeight\":1.75,\"modelSize\":[1.0,2.0,3.0],\"needEncryption\":1,\"pipelineType\":"
              "\"face_pipeline\",\"uScale\":0.5}\n");
    EXPECT_TRUE(importResultMeshEncrypted(tmp.path()));
    // Changes the flag inside the bundle_info.json of the folder, which the reader then sees as
    // false.
    exportResultMeshEncrypted(tmp.path(), false);
    EXPECT_FALSE(importResultMeshEncrypted(tmp.path()));
    EXPECT_NE(TempDir::read(tmp.file("bundle_info.json")).find("\"needEncryption\":0"), std::string::npos);

    LogCapture log;
    // Errors go into the document and also into the log.
    exportResultInfo(tmp.file("result.json"), {"e1", "e2"}, {{"s", "ok"}}, 1.5f, size);
    EXPECT_EQ(TempDir::read(tmp.file("result.json")),
              "{\"Errors\":[\"e1\",\"e2\"],\"States\":[{\"s\":\"ok\"}],\"modelHeight\":1.5,\"modelSize\":[1.0,2.0,3.0]}"
              "\n");
    EXPECT_TRUE(log.contains("e2", google::GLOG_ERROR));
    // Empty lists leave out their keys, and nothing of the earlier result remains, so this writer
    // replaces the file and does not merge.
    exportResultInfo(tmp.file("result.json"), {}, {}, 1.5f, size);
    EXPECT_EQ(TempDir::read(tmp.file("result.json")), "{\"modelHeight\":1.5,\"modelSize\":[1.0,2.0,3.0]}\n");
}

TEST_F(Description, MiscellaneousDataAndEnumerationWriters) {
    const std::string path = tmp.write("misc.json", "{\"other\": 1}");
    MiscellaneousData data(true, 1.8f, 0.25f, cv::Point3f(1, 2, 3));
    EXPECT_TRUE(exportMiscellaneousData(path, data));
    // Failure to open the file is reported through the return value here.
    EXPECT_FALSE(exportMiscellaneousData(tmp.file("no/such/misc.json"), data));
    const MiscellaneousData read = importMiscellaneousData(path);
    EXPECT_TRUE(read.useBaseFace);
    EXPECT_FLOAT_EQ(read.modelHeight, 1.8f);
    EXPECT_FLOAT_EQ(read.colorTemperatureScale, 0.25f);
    // The point 1, 2, 3 passed to the export is not restored by the import.
    EXPECT_EQ(read.extraPoint, cv::Point3f(0, 0, 0));
    EXPECT_NE(TempDir::read(path).find("\"other\":1"), std::string::npos);
    const MiscellaneousData defaults = importMiscellaneousData(tmp.write("empty.json", "{}"));
    EXPECT_FALSE(defaults.useBaseFace);
    EXPECT_EQ(defaults.modelHeight, 0.0f);
    // The default scale is -1, not 0, so a document without the key can be told from one that
    // stores zero.
    EXPECT_EQ(defaults.colorTemperatureScale, -1.0f);

    const std::string client = tmp.file("client_info.json");
    // Three writers in turn add their key to one file, which the first creates. Reading all three
    // back shows that none drops the others' keys and that the names written are the ones the
    // readers recognise.
    exportStartDeviceOrientation(client, DEVICE_ORIENTATION_LANDSCAPE_LEFT);
    exportDeviceType(client, DEVICE_TYPE_INTEL_REALSENSE_D415);
    exportScanningType(client, SCANNING_TYPE_FULL_BODY);
    EXPECT_EQ(importStartDeviceOrientation(tmp.path()), DEVICE_ORIENTATION_LANDSCAPE_LEFT);
    EXPECT_EQ(importDeviceType(tmp.path()), DEVICE_TYPE_INTEL_REALSENSE_D415);
    EXPECT_EQ(importScanningType(tmp.path()), SCANNING_TYPE_FULL_BODY);
}

TEST(JsonDocument, CompactFormIsTheFastWritersOutput) {
    Json::Value document;
    // Collects the values most likely to be formatted differently: exponents, an escaped letter
    // and newline, empty containers, and the largest unsigned and smallest signed 64-bit integers.
    // The \n after the comment ends it; without it the rest of the text would be swallowed.
    std::istringstream text(
        "{\"b\": [1, 2.5, -3e-7, \"t\\u00e9\\n\", null, true, {}], // note\n \"a\": {\"x\": [], \"y\": 1e300},"
        " \"c\": 18446744073709551615, \"d\": -9223372036854775808}");
    std::string errors;
    ASSERT_TRUE(parseJsonText(text, document, errors)) << errors;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // FastWriter is deprecated in JsonCpp, hence the silenced warning. It serves only as the
    // reference that writeCompactJson must match byte for byte.
    Json::FastWriter fastWriter;
    const std::string reference = fastWriter.write(document);
#pragma GCC diagnostic pop
    EXPECT_EQ(writeCompactJson(document), reference);
}
