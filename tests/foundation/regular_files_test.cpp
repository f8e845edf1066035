#include "foundation/regular_files.h"

#include "foundation/file_system.h"
#include "foundation/storage_nesting.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::TempDir;
using testing_support::TempDirTest;

using RegularFiles = TempDirTest;

TEST_F(RegularFiles, OnlyRegularFilesOpen) {
    const std::string yml = tmp.write("a.yml", "%YAML:1.0\n---\nv: 3\n");
    const std::string png = tmp.file("a.png");
    ASSERT_TRUE(cv::imwrite(png, cv::Mat(2, 3, CV_8UC1, cv::Scalar(7))));
    ASSERT_EQ(symlink(yml.c_str(), tmp.file("link.yml").c_str()), 0);
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);  // opening it would wait for a writer
    makeDirectory(tmp.file("folder"));

    EXPECT_EQ(static_cast<int>(openStorageForReading(yml)["v"]), 3);
    EXPECT_TRUE(openStorageForReading(tmp.file("link.yml")).isOpened()) << "links are followed";
    EXPECT_EQ(readImageFile(png, cv::IMREAD_UNCHANGED).size(), cv::Size(3, 2));
    for (const char* name : {"fifo", "folder", "missing"}) {
        EXPECT_FALSE(isRegularFile(tmp.file(name))) << name;
        EXPECT_FALSE(openStorageForReading(tmp.file(name)).isOpened()) << name;
        EXPECT_TRUE(readImageFile(tmp.file(name), cv::IMREAD_UNCHANGED).empty()) << name;
    }
    EXPECT_TRUE(isRegularFile(yml));
}

TEST_F(RegularFiles, ParserFailuresAreOpenCvParseErrors) {
    // OpenCV's YAML parser raises std::length_error on this text, its own parse error on others.
    EXPECT_CV_ERROR(openStorageForReading(tmp.write("odd.yml", "%YAML:1.0\n a:s\n :")), cv::Error::StsParseError);
    EXPECT_CV_ERROR(openStorageForReading(tmp.write("cut.yml", "%YAML:1.0\n---\nv: [1, 2")), cv::Error::StsParseError);
}

TEST_F(RegularFiles, TextWithANulByteIsRefusedBeforeOpenCvReadsIt) {
    // OpenCV's YAML parser never returns from the first text; its JSON reader stops at the byte.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"loop.yml", std::string("%YAML:1.\n t:d\n@\0\n---\n", 21)},
        {"value.yml", std::string("%YAML:1.0\na: 1\nb: \0x\n", 21)},
        {"value.json", std::string("{\"a\": 1, \"b\": \"\0\"}", 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.text.find('\0'), std::string::npos);
        EXPECT_CV_ERROR(openStorageForReading(tmp.write(c.name, c.text)), cv::Error::StsParseError);
    }
    // Compressed, the byte is found in the text the file unpacks to.
    const std::string gz = tmp.file("loop.yml.gz");
    gzFile out = gzopen(gz.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, cases[0].text.data(), static_cast<unsigned>(cases[0].text.size())),
              static_cast<int>(cases[0].text.size()));
    gzclose(out);
    EXPECT_CV_ERROR(openStorageForReading(gz), cv::Error::StsParseError);
}

TEST_F(RegularFiles, TextAfterTheTopLevelCollectionIsRefusedBeforeOpenCvReadsIt) {
    // After its top-level collection OpenCV's YAML parser skips three characters and waits for
    // "---": the first texts leave it at a "-" it never gets past.
    const struct {
        const char* name;
        std::string text;
        bool refused;
    } cases[] = {
        {"loop.yml", "%YAML:1.\n   t:f\nncv-\n", true},
        {"indented.yml", "%YAML:1.0\n---\n  a: 1\n b-c: 2\n", true},
        {"flow.yml", "%YAML:1.0\n{a: 1}\nabc-x\n", true},
        {"carriage return.yml", "%YAML:1.0\n\r--ws: 1\n   c: 4\n  ncv-matrix\n", true},
        {"flow.json", "{\"a\": \"}\", \"b\": [1, 2]} xyz-\n", true},
        {"marker.yml", "%YAML:1.0\n---\n  a: 1\n  b: [1, {c: \"]\"}]\n...\n", false},
        {"comments.yml", "%YAML:1.0\n---\n# note\na: 1\n  # more\nb: 2\n", false},
        {"multi-line flow.json", "{\n  \"a\": [1,\n    2],\n  \"b\": \"x\"\n}\n", false},
        // "..." as indented as the first key ends the collection too, and the three skipped
        // characters may be a marker with the '-' after it.
        {"ended by dots.yml", "%YAML:1.0\na: 1\n...-\n", true},
        {"dots then dash.yml", "%YAML:1.0\na: 1\n... -\n", true},
        {"indented dots.yml", "%YAML:1.0\n   a: 1\n   ...-\n", true},
        {"empty document.yml", "%YAML:1.0\n---\n...\n-x\n", true},
        // A further document is read like the first one.
        {"second document.yml", "%YAML:1.0\n   a: 1\n...\n---\n   b: 1\nncv-\n", true},
        {"two markers.yml", "%YAML:1.0\n   a: 1\n---\n---\n   b: 1\nncv-\n", true},
        {"documents.yml", "%YAML:1.0\na: 1\n...\n---\nb: [1, {c: d}]\n", false},
        // In a flow, quotes start strings and '#' comments only where a value may start; a key
        // is any text up to ':'.
        {"comment in a flow string.yml", "%YAML:1.0\n---\n[b #]\nncv-\n", true},
        {"quote in a flow string.yml", "%YAML:1.0\n---\n[a'b]\nncv-\n", true},
        {"brackets in a key.yml", "%YAML:1.0\n---\n{[[[: 1}\nncv-\n", true},
        {"quote in a key.yml", "%YAML:1.0\n---\n{\"a: 1}\nncv-\n", true},
        {"flow root.yml", "%YAML:1.0\n---\n[1, [2, \"x]\"], {a: 1 #]\n }, 'y''z', -1.5e3, 0x1f]\n", false},
        // UTF-8 text is printable to OpenCV.
        {"utf-8 in a flow.yml", "%YAML:1.0\n---\nv: [ \"h\xC3\xA9\", a\xC3\xA9, { k\xC3\xA9: 1 } ]\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.write(c.name, c.text);
        if (c.refused) {
            EXPECT_CV_ERROR(openStorageForReading(path), cv::Error::StsParseError);
        } else {
            EXPECT_TRUE(openStorageForReading(path).isOpened());
        }
    }
}

TEST_F(RegularFiles, Base64DataWithoutAnElementTypeIsRefusedBeforeOpenCvReadsIt) {
    // OpenCV reads base64 data element by element with the types its header names: a header of
    // no type ("AAAA..." is all zero bytes) makes it loop forever.
    const std::string zeros(44, 'A');
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"zeros.yml", "%YAML:1.0\nt: !!binary |\n   " + zeros + "\n"},
        {"zeros.json", "{\"a\": \"$base64$" + zeros + "\"}"},
        {"zeros.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<a type_id=\"binary\">\n  " + zeros +
                          "</a>\n</opencv_storage>\n"},
        // "NSAg..." is "5" and spaces: a count of no type.
        {"count only.yml", "%YAML:1.0\nt: !!binary |\n   NSAgICAgICAgICAgICAgICAgICAgICAg" + zeros + "\n"},
        // OpenCV reads these tags as "!!binary" too.
        {"caret tag.yml", "%YAML:1.0\nt: !^binary |\n   " + zeros + "\n"},
        {"long tag.yml", "%YAML:1.0\nt: !<tag:yaml.org,2002:binary> |\n   " + zeros + "\n"},
        {"long tag and bar.yml", "%YAML:1.0\nt: !<tag:yaml.org,2002:binary>|\n   " + zeros + "\n"},
        // The data starts after the tag's end, not after a '>' in an attribute value.
        {"closing in an attribute.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<a type_id=\"binary\" b=\">"
                                         "MWYgICAgICAgICAgICAgICAgICAgICAg\">\n  " + zeros + "</a>\n</opencv_storage>\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_CV_ERROR(openStorageForReading(tmp.write(c.name, c.text)), cv::Error::StsParseError);
    }
    // OpenCV's own base64 storages still read.
    const cv::Mat m = (cv::Mat_<float>(2, 3) << 1, -2, 3, 4, 5.5f, 6);
    for (const char* name : {"written.yml", "written.json", "written.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.file(name);
        {
            cv::FileStorage fs(path, cv::FileStorage::WRITE | cv::FileStorage::BASE64);
            fs << "m" << m << "points" << std::vector<cv::Point2f>(20, cv::Point2f(1, 2));
        }
        cv::Mat read;
        openStorageForReading(path)["m"] >> read;
        EXPECT_EQ(cv::norm(read, m, cv::NORM_INF), 0);
    }
}

TEST_F(RegularFiles, CutXmlStoragesAreParseErrorsNotCrashes) {
    // OpenCV's XML parser follows a null line pointer when a file ends inside a tag.
    const std::string whole =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<K type_id=\"opencv-matrix\">\n  <rows>1</rows>\n  <cols>1</cols>\n"
        "  <dt>d</dt>\n  <data>2.5</data></K>\n<n>4</n>\n</opencv_storage>\n";
    for (const size_t cut : {whole.find('=') + 1, whole.find("type_id=") + 8, whole.find("type_id=") + 5}) {
        const std::string text = whole.substr(0, cut) + "\n";
        SCOPED_TRACE(text);
        EXPECT_CV_ERROR(openStorageForReading(tmp.write("cut.xml", text)), cv::Error::StsParseError);
    }
    EXPECT_CV_ERROR(openStorageForReading(tmp.write("nul.xml", whole.substr(0, 40) + '\0' + whole.substr(40))),
                    cv::Error::StsParseError);

    // Whole documents read as before, also compressed, with a comment after the root, or a BOM.
    const std::string gz = tmp.file("whole.xml.gz");
    {
        cv::FileStorage out(gz, cv::FileStorage::WRITE);
        out << "n" << 4;
    }
    for (const std::string& path : {tmp.write("whole.xml", whole), tmp.write("tail.xml", whole + "<!-- end -->\n"),
                                    tmp.write("bom.xml", "\xEF\xBB\xBF" + whole), gz}) {
        const cv::FileStorage fs = openStorageForReading(path);
        ASSERT_TRUE(fs.isOpened()) << path;
        EXPECT_EQ(static_cast<int>(fs["n"]), 4) << path;
    }
    EXPECT_EQ(openStorageForReading(tmp.file("whole.xml"))["K"].mat().at<double>(0, 0), 2.5);

    // A compressed file cut short reads as one that does not open.
    const std::string bytes = TempDir::read(gz);
    for (const size_t keep : {bytes.size() / 2, size_t(12)}) {
        const std::string cut = tmp.write("cut.xml.gz", bytes.substr(0, keep));
        bool refused = false;
        try {
            refused = !openStorageForReading(cut).isOpened();
        } catch (const cv::Exception&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << keep;
    }
}

static std::string repeated(const std::string& unit, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += unit;
    return text;
}

TEST_F(RegularFiles, StoragesNestedTooDeepAreParseErrorsNotStackOverflows) {
    // OpenCV's parsers recurse once per level and overflow the stack near 30,000-60,000 levels.
    const size_t deep = 60000;
    const std::string xmlHead = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
    std::string xml = xmlHead;
    for (size_t i = 0; i < deep; ++i) xml += "<a>";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"flow.yml", "%YAML:1.0\n---\nv: " + std::string(deep, '[')},
        {"dash.yml", "%YAML:1.0\n---\nv:\n" + [&] {
             std::string lines;
             for (size_t i = 0; i < deep; ++i) lines += "- ";
             return lines + "1\n";
         }()},
        {"deep.json", "{\"v\": " + std::string(deep, '[')},
        {"deep.xml", xml},
        // A quote inside a plain string starts no string, nor does '#' there start a comment.
        {"quote in a plain string.yml", "%YAML:1.0\n---\nv: [b', " + std::string(deep, '[')},
        {"hash in a plain string.yml", "%YAML:1.0\n---\nv: [b #, " + std::string(deep, '[')},
        // Brackets in a flow key (any text up to ':') close nothing, nor does an escaped quote
        // end a string.
        {"brackets in keys.yml", "%YAML:1.0\n---\nv: " + repeated("{k]: ", deep) + "1\n"},
        {"escaped quotes.json", "{\"v\": " + repeated("[\"\\\"]\", ", deep) + "1\n"},
        // JSON's comments and tabs are spaces: a bracket in a comment, or after a carriage
        // return (OpenCV reads nothing after one on its line), closes nothing, and a string
        // after a tab or comment still starts.
        {"brackets in comments.json", "{\"v\": " + repeated("[/*]*/", deep / 2) + repeated("[//]\n", deep / 2) + "1\n"},
        {"brackets after a carriage return.json", "{\"v\": " + repeated("[\r]\n", deep) + "1\n"},
        {"strings after tabs and comments.json", "{\"v\": " + repeated("[\t\"]\", [/**/\"]\", ", deep / 2) + "1\n"},
        // Outside flows every key and every '-' where a value starts opens a block level, on
        // one line as well.
        {"keys on one line.yml", "%YAML:1.0\n---\n" + repeated("a: ", deep) + "1\n"},
        {"dashes after a key.yml", "%YAML:1.0\n---\nv: " + std::string(deep, '-') + "1\n"},
        {"entries after a key.yml", "%YAML:1.0\n---\nv: " + repeated("- ", deep) + "1\n"},
        {"tagged entries.yml", "%YAML:1.0\n---\nv: " + repeated("!!seq -", deep) + "1\n"},
        {"quoted key.yml", "%YAML:1.0\n---\nv: 1\n'w: " + repeated("a: ", deep) + "1\n"},
        // What closes a tag means nothing in an attribute value or a comment.
        {"closings in attributes.xml", xmlHead + repeated("<a t=\"/>\" u='</'>", deep)},
        {"closings in comments.xml", xmlHead + repeated("<a><!-- /> </a> -->", deep)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CV_ERROR(openStorageForReading(tmp.write(c.name, c.text)), cv::Error::StsParseError);
    }
    // The nesting of real files passes untouched.
    std::string nested = "%YAML:1.0\n---\nv: ";
    const size_t shallow = kMaxStorageNesting / 2;
    nested += std::string(shallow, '[') + "1" + std::string(shallow, ']') + "\n";
    EXPECT_TRUE(openStorageForReading(tmp.write("shallow.yml", nested)).isOpened());
}
